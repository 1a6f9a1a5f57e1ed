// What both process launchers prepare before a fork or spawn: the child's
// environment, the null-terminated arrays exec takes, and the reading of a
// wait status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.hpp"

namespace kavrolab::platform::detail {

// The agent's environment without the `unset` names, then the `set` entries;
// a set entry replaces an inherited one of the same name.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset = {});

// Pointers into `items` followed by a null pointer, as execve takes them;
// valid while `items` is neither changed nor destroyed.
std::vector<char*> NullTerminated(std::vector<std::string>& items);

// The exit code or the signal of a status from waitpid.
ExitStatus DecodeWaitStatus(int status);

}  // namespace kavrolab::platform::detail
