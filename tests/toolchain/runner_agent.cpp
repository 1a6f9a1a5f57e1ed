// Stands in for the agent in the test that kills the agent: streams one CLI
// run (the program given as the only argument) and waits for it forever.
#include "toolchain/runner.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  kavrolab::toolchain::Invocation invocation;
  invocation.program = argv[1];
  invocation.args = {"compile"};
  const auto run = kavrolab::toolchain::RunStreamed({}, invocation, nullptr);
  return run.status.ok() ? 0 : 1;
}
