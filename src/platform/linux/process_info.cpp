/*
 * Reports facts about the running process and its host: its pid, its executable as read from
 * /proc/self/exe, a fixed OS name, the CPU architecture and the user's home directory.
 */
#include "platform/process_info.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace kavrolab::platform {

int CurrentProcessId() {
  return static_cast<int>(::getpid());
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return {};
  }
  // When canonical fails, the unresolved link target is returned instead of nothing.
  std::filesystem::path resolved = std::filesystem::canonical(self, ec);
  return ec ? self : resolved;
}

std::string OperatingSystemName() {
  return "linux";
}

std::string ArchitectureName() {
  struct utsname info {};
  if (::uname(&info) != 0) {
    return "unknown";
  }
  const std::string machine = info.machine;
  // uname machine names become short labels, for example x86_64 becomes amd64 and armv7l, matching
  // the "arm" prefix test, becomes arm; an unknown name such as riscv64 is returned unchanged.
  if (machine == "x86_64") {
    return "amd64";
  }
  if (machine == "aarch64" || machine == "arm64") {
    return "arm64";
  }
  if (machine == "i386" || machine == "i686") {
    return "386";
  }
  if (machine.rfind("arm", 0) == 0) {
    return "arm";
  }
  return machine;
}

std::filesystem::path HomeDirectory() {
  // An empty HOME counts as unset, and the password database is tried next.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace kavrolab::platform
