// The agent's entry point: parses the command line, prepares the data folder
// and the log, and runs the selected mode.
#pragma once

namespace kavrolab::app {

// Returns the process exit code.
int Main(int argc, char** argv);

}  // namespace kavrolab::app
