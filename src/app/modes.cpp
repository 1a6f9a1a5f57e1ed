/*
 * Pure mappings from parsed options to a run mode, its console flag, the agent's owner and the
 * mode's printed name.
 */
#include "app/modes.hpp"

namespace kavrolab::app {

// Order breaks ties: with both version and install set, the version is printed.
Mode SelectMode(const Options& options) {
  if (options.version) {
    return Mode::kPrintVersion;
  }
  if (options.install) {
    return Mode::kInstall;
  }
  if (options.uninstall) {
    return Mode::kUninstall;
  }
  if (options.stop) {
    return Mode::kStop;
  }
  if (options.trustCert) {
    return Mode::kTrustCert;
  }
  if (options.selfTest) {
    return Mode::kSelfTest;
  }
  return Mode::kAgent;
}

// The same six flags that make SelectMode return anything but kAgent.
bool IsConsoleMode(const Options& options) {
  return options.version || options.install || options.uninstall || options.trustCert ||
         options.selfTest || options.stop;
}

std::string_view OwnerFor(const Options& options) {
  // A parent process id wins over no-tray.
  if (options.parentPid >= 1) {
    return "browser";
  }
  return options.noTray ? "headless" : "tray";
}

std::string_view ModeName(Mode mode) {
  switch (mode) {
    case Mode::kPrintVersion:
      return "version";
    case Mode::kInstall:
      return "install";
    case Mode::kUninstall:
      return "uninstall";
    case Mode::kStop:
      return "stop";
    case Mode::kTrustCert:
      return "trust-cert";
    case Mode::kSelfTest:
      return "self-test";
    case Mode::kAgent:
      return "agent";
  }
  // Reached only for a value outside the enumerators.
  return "agent";
}

}  // namespace kavrolab::app
