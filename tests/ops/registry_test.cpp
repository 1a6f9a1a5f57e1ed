// The operation registry: lifecycle, progress and log rules, failures and
// crashes, cancellation, the hourly purge, identifiers, and many threads
// starting, reading and cancelling at once.
#include "ops/registry.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ops/op_json.hpp"
#include "ops_fixture.hpp"

namespace kavrolab::opstest {
namespace {

using ops::Op;
using ops::Outcome;
using ops::Snapshot;

// The snapshot is read while the work is held at the gate, so its state may be queued or running
// depending on whether the worker has picked it up. Every other member is fixed.
TEST_F(OpsFixture, NewOperationIsQueuedOrRunningWithEmptyLog) {
  Gate gate;
  const auto op = registry.Start("toolchain", "tc_", true, [&](const auto&, Op&) -> Outcome {
    gate.Wait();
    return boost::json::object{{"ok", true}};
  });
  const Snapshot snapshot = *registry.Get(op->ID());
  const boost::json::object json = ops::opJSON(snapshot);
  EXPECT_TRUE(snapshot.State == "queued" || snapshot.State == "running") << snapshot.State;
  EXPECT_EQ(json.at("progress"), 0);
  EXPECT_TRUE(json.at("finished_at").is_null());
  EXPECT_EQ(json.at("log"), boost::json::array());
  EXPECT_FALSE(json.contains("error_code"));
  EXPECT_FALSE(json.contains("result"));
  // The settable clock has not been advanced, so started_at is exactly the clock's starting
  // instant.
  EXPECT_EQ(json.at("started_at"), "2025-03-01T07:05:09.000Z");
  EXPECT_EQ(registry.Active("toolchain")->ID, op->ID());
  EXPECT_FALSE(registry.Active("toolchain-other").has_value());
  gate.Open();
  // Shutdown waits for the worker, so the gate on this stack frame outlives every use of it.
  registry.Shutdown();  // the worker is done with the gate before it goes
}

TEST_F(OpsFixture, ProgressNeverFallsAndCompletionGivesHundred) {
  std::vector<Snapshot> seen;
  const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
    op.SetStep("download", "a", 150);
    seen.push_back(op.Get());
    op.SetStep("extract", "b", 40);
    seen.push_back(op.Get());
    op.SetStep("verify", "c", -1);
    seen.push_back(op.Get());
    return boost::json::object{{"arduino_cli", "1.5.1"}};
  });
  ASSERT_EQ(seen.size(), 3u);
  // While running, progress is capped at 99 and never falls. The 150 becomes 99, and the later 40
  // and -1 leave it there, though step and message still change.
  EXPECT_EQ(seen[0].Progress, 99);
  EXPECT_EQ(seen[1].Progress, 99);
  EXPECT_EQ(seen[1].Step, "extract");
  EXPECT_EQ(seen[1].Message, "b");
  EXPECT_EQ(seen[2].Progress, 99);
  EXPECT_EQ(seen[2].Step, "verify");

  const boost::json::object json = ops::opJSON(end);
  EXPECT_EQ(json.at("state"), "completed");
  EXPECT_EQ(json.at("progress"), 100);
  // Completion replaces the step with "completed" and the progress with 100, but keeps the last
  // message "c".
  EXPECT_EQ(json.at("step"), "completed");
  EXPECT_EQ(json.at("message"), "c");
  EXPECT_EQ(json.at("result"), (boost::json::object{{"arduino_cli", "1.5.1"}}));
  EXPECT_FALSE(json.at("finished_at").is_null());
}

TEST_F(OpsFixture, SetStepRaisesProgressStepByStep) {
  const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
    op.SetStep("a", "a", 5);
    op.SetStep("b", "b", 5);
    op.SetStep("c", "c", 37);
    op.SetStep("d", "d", 12);
    return base::Error("stop here");
  });
  // Progress keeps the highest value passed, 37, although the last SetStep gave 12. The step is
  // still the latest one, "d", and the returned error does not reset either.
  EXPECT_EQ(end.Progress, 37);
  EXPECT_EQ(end.Step, "d");
}

TEST_F(OpsFixture, LogTrimsLineBreaksDropsEmptyAndKeepsNewest400) {
  const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
    op.Log("abc\r\n\r\n");
    op.Log("\r\n\n");
    op.Log("");
    op.Log("  spaced \n");
    return {};
  });
  // Trailing CR and LF characters are stripped, lines left empty are dropped, and leading and
  // inner spaces are kept.
  EXPECT_EQ(end.Logs, (std::vector<std::string>{"abc", "  spaced "}));

  const Snapshot full = RunToEnd([&](const auto&, Op& op) -> Outcome {
    for (int i = 1; i <= 401; ++i) {
      op.Log("line " + std::to_string(i));
    }
    return {};
  });
  // Only the newest 400 lines are kept, so after 401 lines the first one is gone.
  ASSERT_EQ(full.Logs.size(), 400u);
  EXPECT_EQ(full.Logs.front(), "line 2");
  EXPECT_EQ(full.Logs.back(), "line 401");
}

TEST_F(OpsFixture, SnapshotDoesNotSeeLaterLines) {
  Snapshot early;
  const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
    op.Log("one");
    // A snapshot taken mid-run keeps the log as it was then; the second line never reaches it.
    early = op.Get();
    op.Log("two");
    return {};
  });
  EXPECT_EQ(early.Logs, std::vector<std::string>{"one"});
  EXPECT_EQ(end.Logs.size(), 2u);
}

// Anything thrown from the work becomes a failure with code INTERNAL_ERROR and a fixed message.
// Its detail is taken from the thrown value with surrounding whitespace trimmed. A base::Error
// gives "message: detail", or the message alone when there is no detail. A value of any other type
// gives "panic".
TEST_F(OpsFixture, CrashBecomesInternalErrorAtItsStep) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    std::string detail;
  };
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("  disk exploded \n"); }, "disk exploded"},
      {"string", [] { throw std::string("\tplain text "); }, "plain text"},
      {"literal", [] { throw "literal"; }, "literal"},
      {"base error", [] { throw base::Error::Coded("X", "msg", "det"); }, "msg: det"},
      {"coded error without detail", [] { throw base::Error::Coded("Y", "ops msg"); }, "ops msg"},
      {"other value", [] { throw 42; }, "panic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
      op.SetStep("install_core", "Memasang…", 40);
      c.crash();
      return {};
    });
    const boost::json::object json = ops::opJSON(end);
    EXPECT_EQ(json.at("state"), "failed");
    EXPECT_EQ(json.at("error_code"), "INTERNAL_ERROR");
    EXPECT_EQ(json.at("message"), "Terjadi kesalahan internal agent.");
    EXPECT_EQ(json.at("detail"), boost::json::value(c.detail));
    // The failure keeps the step and progress reached before the throw, here install_core at 40.
    EXPECT_EQ(json.at("step"), "install_core");
    EXPECT_EQ(json.at("progress"), 40);
  }
  // The registry keeps working after the crashes.
  EXPECT_EQ(RunToEnd([](const auto&, Op&) -> Outcome { return {}; }).State, "completed");
}

TEST_F(OpsFixture, ReturnedErrorsBecomeFailures) {
  struct Case {
    const char* name;
    Outcome outcome;
    base::Error want;
  };
  using base::Error;
  // Only an outcome made by ops::Failed keeps its code. Its arguments run code, message, step,
  // detail, so step and detail swap places against Error::Coded. Any other error, whether plain,
  // coded or inside a Status, becomes OPERATION_FAILED with its detail folded into the message. A
  // missing step is filled from the operation's current step, here verify.
  const Case cases[] = {
      {"own failure, no step: takes the current one",
       ops::Failed("TC_CHECKSUM_MISMATCH", "rusak", {}, "diharapkan a"),
       Error::Coded("TC_CHECKSUM_MISMATCH", "rusak", "diharapkan a", "verify")},
      {"own failure with its own step", ops::Failed("CORE_NOT_FOUND", "m", "install_core"),
       Error::Coded("CORE_NOT_FOUND", "m", "", "install_core")},
      {"plain error", Error("network down"),
       Error::Coded("OPERATION_FAILED", "network down", "", "verify")},
      {"a coded error that is not the operation's own failure",
       Error::Coded("TC_X", "pesan", "rincian"),
       Error::Coded("OPERATION_FAILED", "pesan: rincian", "", "verify")},
      {"failed status", base::Status(Error("st")),
       Error::Coded("OPERATION_FAILED", "st", "", "verify")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
      op.SetStep("verify", "Memverifikasi…", 34);
      return c.outcome;
    });
    EXPECT_EQ(end.State, "failed");
    ASSERT_TRUE(end.Err.has_value());
    EXPECT_EQ(*end.Err, c.want);
    // The snapshot's own message takes the error's message.
    EXPECT_EQ(end.Message, c.want.message());
    EXPECT_NE(end.FinishedAt, base::kZeroTime);
    const boost::json::object json = ops::opJSON(end);
    EXPECT_EQ(json.at("step"), boost::json::value(c.want.step()));
    // detail appears in the document only when the error carries one.
    EXPECT_EQ(json.contains("detail"), !c.want.detail().empty());
  }
}

TEST_F(OpsFixture, FailOnOpRecordsErrorAndSuccessfulReturnStillCompletes) {
  // Fail called by the work itself; a later successful return completes it.
  const Snapshot end = RunToEnd([&](const auto&, Op& op) -> Outcome {
    op.Fail(base::Error("first"));
    EXPECT_EQ(op.Get().State, "failed");
    return {};
  });
  // Fail records a failed state but does not end the operation, so the later successful return
  // still completes it. There is no result because the returned outcome was empty.
  EXPECT_EQ(end.State, "completed");
  EXPECT_FALSE(end.Result.has_value());
}

TEST_F(OpsFixture, CancelRunningOperation) {
  Gate started;
  const auto op = registry.Start("board-core:esp32:esp32", "bm_", true,
                                 [&](const base::CancellationToken& token, Op& o) -> Outcome {
                                   o.SetStep("install_core", "Mengunduh…", 55);
                                   started.Open();
                                   token.WaitFor(kLong);
                                   // The work blocks on its token, so only a cancel lets it return
                                   // the token's error.
                                   return token.Err();
                                 });
  started.Wait();
  // Advancing five seconds before cancelling shows that Cancel stamps updated_at with the current
  // time, five seconds after started_at.
  clock.advance(5s);
  const auto cancelling = registry.Cancel(op->ID());
  ASSERT_TRUE(cancelling.has_value());
  EXPECT_EQ(cancelling->State, "cancelling");
  EXPECT_EQ(ops::opJSON(*cancelling).at("updated_at"), "2025-03-01T07:05:14.000Z");

  registry.Shutdown();  // joins the worker
  const Snapshot end = *registry.Get(op->ID());
  // Work that returns its token's error after a cancel ends as cancelled, with a fixed message and
  // no error. It keeps its step and progress, and it no longer counts as the active operation of
  // its kind.
  EXPECT_EQ(end.State, "cancelled");
  EXPECT_EQ(end.Message, "Dibatalkan.");
  EXPECT_EQ(end.Step, "install_core");
  EXPECT_EQ(end.Progress, 55);
  EXPECT_FALSE(end.Err.has_value());
  EXPECT_FALSE(registry.Active("board-core:esp32:esp32").has_value());
}

TEST_F(OpsFixture, CancelLeavesEndedAndUncancellableOperationsAlone) {
  const Snapshot done = RunToEnd([](const auto&, Op&) -> Outcome { return {}; });
  const auto again = registry.Cancel(done.ID);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->State, "completed");
  // Cancelling an ended operation returns it unchanged, without touching updated_at.
  EXPECT_EQ(again->UpdatedAt, done.UpdatedAt);

  // An unknown identifier gives no snapshot from either Cancel or Get.
  EXPECT_FALSE(registry.Cancel("tc_unknown").has_value());
  EXPECT_FALSE(registry.Get("tc_unknown").has_value());

  Gate gate;
  std::promise<bool> tokenFired;
  const Snapshot fixed = RunToEnd(
      [&](const base::CancellationToken& token, Op&) -> Outcome {
        gate.Wait();
        tokenFired.set_value(token.Done());
        return {};
      },
      /*canCancel=*/false,
      [&](const std::string& id) {
        // For an operation started with canCancel false, Cancel still returns a snapshot, but it
        // does not move to cancelling. The token is not fired either, which the work checks once
        // the gate opens.
        const auto unchanged = registry.Cancel(id);
        ASSERT_TRUE(unchanged.has_value());
        EXPECT_NE(unchanged->State, "cancelling");
        gate.Open();
      });
  EXPECT_FALSE(tokenFired.get_future().get());
  EXPECT_EQ(fixed.State, "completed");
}

TEST_F(OpsFixture, IgnoredCancellationStillCompletes) {
  Gate started;
  Gate release;
  const auto op = registry.Start("k", "k_", true, [&](const auto&, Op&) -> Outcome {
    started.Open();
    release.Wait();
    return boost::json::object{{"done", true}};
  });
  started.Wait();
  // Cancelling only asks. Work that ignores its token and returns a result still completes, with
  // progress 100.
  EXPECT_EQ(registry.Cancel(op->ID())->State, "cancelling");
  release.Open();
  registry.Shutdown();
  EXPECT_EQ(registry.Get(op->ID())->State, "completed");
  EXPECT_EQ(registry.Get(op->ID())->Progress, 100);
}

TEST_F(OpsFixture, PurgeRemovesOperationsEndedMoreThanAnHourAgo) {
  const Snapshot old = RunToEnd([](const auto&, Op&) -> Outcome { return {}; });
  Gate gate;
  const auto running = registry.Start("long", "l_", true, [&](const auto&, Op&) -> Outcome {
    gate.Wait();
    return {};
  });
  // The purge is only observed after a later operation runs, so each check follows a RunToEnd. The
  // old operation has ended 59 and then 61 minutes before those checks.
  clock.advance(59min);
  const Snapshot recent = RunToEnd([](const auto&, Op&) -> Outcome { return {}; });
  EXPECT_TRUE(registry.Get(old.ID).has_value()) << "ended 59 minutes ago";

  clock.advance(2min);
  (void)RunToEnd([](const auto&, Op&) -> Outcome { return {}; });
  EXPECT_FALSE(registry.Get(old.ID).has_value()) << "ended 61 minutes ago";
  EXPECT_TRUE(registry.Get(recent.ID).has_value()) << "ended 2 minutes ago";
  // The operation still held at the gate stays listed although more than an hour has passed since
  // it started.
  EXPECT_TRUE(registry.Get(running->ID()).has_value()) << "running ones stay";
  gate.Open();
  registry.Shutdown();
}

TEST_F(OpsFixture, ShutdownCancelsRunningWorkAndLaterStartsRunNothing) {
  Gate started;
  const auto op =
      registry.Start("k", "k_", false, [&](const base::CancellationToken& token, Op&) -> Outcome {
        started.Open();
        token.WaitFor(kLong);
        return token.Err();
      });
  started.Wait();
  // Shutdown fires the token even of an operation started with canCancel false, so this work ends
  // cancelled.
  registry.Shutdown();
  EXPECT_EQ(registry.Get(op->ID())->State, "cancelled");

  bool ran = false;
  // A start after Shutdown still returns an operation, but its work never runs and it is recorded
  // as cancelled.
  const auto late = registry.Start("k", "k_", true, [&](const auto&, Op&) -> Outcome {
    ran = true;
    return {};
  });
  // A second Shutdown must be accepted; after it returns, ran can be read with no worker left that
  // could set it.
  registry.Shutdown();
  EXPECT_FALSE(ran);
  EXPECT_EQ(registry.Get(late->ID())->State, "cancelled");
}

TEST(NewIDTest, PrefixAndTwentyHexDigits) {
  const std::string a = ops::NewID("tc_");
  const std::string b = ops::NewID("tc_");
  EXPECT_NE(a, b);
  const std::regex form("tc_[0-9a-f]{20}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  // The prefix is kept as given, an empty one included, and is followed by exactly twenty
  // lowercase hex digits.
  EXPECT_TRUE(std::regex_match(ops::NewID(""), std::regex("[0-9a-f]{20}")));
}

// Many requests for the same kind at once: at most one operation of the kind
// is ever active, while starts, reads and cancels race.
TEST_F(OpsFixture, OneActiveOperationPerKindUnderConcurrency) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  // inside counts the toolchain works running at that moment; a non-zero value on entry means two
  // of them overlapped.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> started{0};
  // Each work holds its kind for about 200 microseconds, or less if cancelled, so the other
  // threads' starts keep colliding with a live one.
  const ops::Work work = [&](const base::CancellationToken& token, Op& op) -> Outcome {
    if (inside.fetch_add(1) != 0) {
      overlapped = true;
    }
    op.SetStep("work", "working", 10);
    op.Log("line");
    token.WaitFor(200us);
    inside.fetch_sub(1);
    return token.Err();
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // StartUnlessActive either starts a new operation or hands back the active one, with
        // started telling which. admission.op is used below in both cases.
        const auto admission = registry.StartUnlessActive("toolchain", "tc_", true, work);
        if (admission.started) {
          ++started;
        }
        // About every third round cancels, and adding t staggers those rounds across the threads.
        if ((i + t) % 3 == 0) {
          (void)registry.Cancel(admission.op->ID());
        }
        if (const auto active = registry.Active("toolchain")) {
          (void)ops::opJSON(*active);
        }
        (void)registry.Get(admission.op->ID());
        // Other kinds start freely beside it.
        (void)registry.Start("board-core:v:" + std::to_string(t), "bm_", true,
                             [](const auto&, Op&) -> Outcome { return {}; });
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Shutdown joins every worker, so the atomics read below are final.
  registry.Shutdown();
  EXPECT_FALSE(overlapped.load());
  EXPECT_GE(started.load(), 1);
  // With every worker joined, no toolchain operation is left active.
  EXPECT_FALSE(registry.Active("toolchain").has_value());
}

}  // namespace
}  // namespace kavrolab::opstest
