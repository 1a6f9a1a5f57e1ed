/*
 * Helpers for starting and reaping a child process. ChildEnvironment copies the parent's
 * environment, drops the names in `unset` and overrides those in `set`. NullTerminated turns such
 * strings into the null-ended pointer array that exec-style calls take. DecodeWaitStatus reads a
 * wait status into an exit code or a signal number.
 */
#include "platform/linux/child_setup.hpp"

#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace kavrolab::platform::detail {
namespace {

bool named(const std::string& entry, const std::string& name) {
  // A name matches only when '=' follows it at once, so "PATH" matches "PATH=/bin" but not
  // "PATHEXT=x" or an entry that is just "PATH".
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    out.emplace_back(*entry);
  }
  // Removals run before the overrides, so a name given in both lists ends up set.
  for (const auto& name : unset) {
    std::erase_if(out, [&](const std::string& entry) { return named(entry, name); });
  }
  for (const auto& [name, value] : set) {
    // Every earlier entry of the name is erased before the new one is appended, leaving exactly
    // one entry per overridden name, at the end of the list.
    std::erase_if(out, [&name = name](const std::string& entry) { return named(entry, name); });
    out.push_back(name + "=" + value);
  }
  return out;
}

// The pointers point into `items` itself, so the array is valid only while `items` lives and none
// of its strings is changed or reallocated.
std::vector<char*> NullTerminated(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) {
    out.push_back(item.data());
  }
  out.push_back(nullptr);
  return out;
}

ExitStatus DecodeWaitStatus(int status) {
  // A status that is neither an exit nor a signal, such as a stopped child, leaves both fields at
  // their defaults.
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace kavrolab::platform::detail
