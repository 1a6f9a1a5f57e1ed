/*
 * Runs real programs to check RunToCompletion and Subprocess: captured streams and exit code,
 * argument passing, environment and working folder, deadlines, signals and a missing program. The
 * run helper moves argv into the options and fails the test if the run itself reports an error.
 * Each test then inspects only the Completed result.
 */
#include "platform/subprocess.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::platform {
namespace {

using namespace std::chrono_literals;

Completed run(std::vector<std::string> argv, std::chrono::milliseconds timeout = 10s,
              SpawnOptions options = {}) {
  options.argv = std::move(argv);
  std::error_code ec;
  Completed done = RunToCompletion(options, timeout, ec);
  EXPECT_FALSE(ec) << ec.message();
  return done;
}

TEST(SubprocessTest, CapturesBothStreamsAndTheExitCode) {
  const auto done = run({"sh", "-c", "printf out; printf err >&2; exit 7"});
  EXPECT_EQ(done.out, "out");
  EXPECT_EQ(done.err, "err");
  EXPECT_EQ(done.status.code, 7);
  EXPECT_TRUE(done.status.Exited());
  EXPECT_FALSE(done.timedOut);
}

TEST(SubprocessTest, ArgumentsReachTheProgramUnchanged) {
  // Each argument arrives as one word with no expansion: spaces, a dollar sign and quotes pass
  // through literally.
  const auto done = run({"printf", "%s|", "a b", "$HOME", "'; rm -rf /'"});
  EXPECT_EQ(done.out, "a b|$HOME|'; rm -rf /'|");
}

TEST(SubprocessTest, EnvironmentAndWorkingFolderCanBeSet) {
  testing::TempDir tmp;
  SpawnOptions options;
  options.setEnv = {{"KAVROLAB_TEST_VALUE", "x=1"}};
  options.unsetEnv = {"HOME"};
  options.workingDirectory = tmp.path();
  const auto done =
      run({"sh", "-c", "echo \"$KAVROLAB_TEST_VALUE|${HOME-unset}|$(pwd)\""}, 10s, options);
  EXPECT_EQ(done.out, "x=1|unset|" + tmp.path().string() + "\n");
}

TEST(SubprocessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Three million bytes on each stream is far more than a pipe buffer holds, so both pipes must be
  // drained while the child runs.
  const auto done = run({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  EXPECT_EQ(done.out.size(), 3000000u);
  EXPECT_EQ(done.err.size(), 3000000u);
}

TEST(SubprocessTest, DeadlineKillsAHangingChild) {
  const auto started = std::chrono::steady_clock::now();
  const auto done = run({"sleep", "30"}, 200ms);
  EXPECT_TRUE(done.timedOut);
  // A child killed at the deadline reports signal 9, and the whole run must end long before the
  // child's 30 seconds would.
  EXPECT_EQ(done.status.signal, 9);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SubprocessTest, SignalsEndTheChild) {
  SpawnOptions options;
  options.argv = {"sleep", "30"};
  std::error_code ec;
  auto child = Subprocess::Spawn(options, ec);
  ASSERT_FALSE(ec);
  // WaitFor returns no status while the child still runs; kTerminate is expected to arrive as
  // signal 15.
  EXPECT_FALSE(child.WaitFor(10ms).has_value());
  child.Send(Signal::kTerminate);
  const auto status = child.WaitFor(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, 15);
}

TEST(SubprocessTest, MissingProgramIsAnError) {
  SpawnOptions options;
  options.argv = {"kavrolab-no-such-program"};
  std::error_code ec;
  (void)Subprocess::Spawn(options, ec);
  // Spawn reports a missing program through ec. FindInPath is expected to find sh but not the
  // missing program.
  EXPECT_TRUE(ec);
  EXPECT_FALSE(FindInPath("kavrolab-no-such-program"));
  EXPECT_TRUE(FindInPath("sh"));
}

}  // namespace
}  // namespace kavrolab::platform
