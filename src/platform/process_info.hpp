// Facts about the running process and the machine it runs on.
#pragma once

#include <filesystem>
#include <string>

namespace kavrolab::platform {

int CurrentProcessId();

// The running executable with symbolic links resolved; when that fails, the
// unresolved path; empty when neither is known.
std::filesystem::path ExecutablePath();

// The operating system and architecture in the words the web application
// knows ("linux", "amd64", "arm64").
std::string OperatingSystemName();
std::string ArchitectureName();

// The user's home folder, or empty when it cannot be told.
std::filesystem::path HomeDirectory();

}  // namespace kavrolab::platform
