// Which of the run modes a command line asks for.
#pragma once

#include <string_view>

#include "app/options.hpp"

namespace kavrolab::app {

enum class Mode { kPrintVersion, kInstall, kUninstall, kStop, kTrustCert, kSelfTest, kAgent };

// The first that applies wins: version, install, uninstall, stop, trust-cert,
// self-test, otherwise the agent.
Mode SelectMode(const Options& options);

// The one-shot modes that print to the console.
bool IsConsoleMode(const Options& options);

// The agent's owner: "browser" with a parent process id of 1 or more, else
// "headless" with no-tray, else "tray". "background" does not change it.
std::string_view OwnerFor(const Options& options);

std::string_view ModeName(Mode mode);

}  // namespace kavrolab::app
