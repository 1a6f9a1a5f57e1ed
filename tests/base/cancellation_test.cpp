// Cancellation tokens: reasons, waiting, callbacks, derived tokens and
// deadlines, and the lifetime rules of sources and registrations.
#include "base/cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace kavrolab::base {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 10s;  // only reached when the code under test is broken

// A default-constructed token has no source, so nothing can end it. A callback registered on it
// never runs, and WaitFor just times out.
TEST(CancellationTest, DefaultTokenNeverEnds) {
  const CancellationToken token;
  bool ran = false;
  const CancelRegistration registration = token.OnCancel([&] { ran = true; });
  EXPECT_FALSE(token.Done());
  EXPECT_TRUE(token.Err().ok());
  EXPECT_FALSE(token.Deadline().has_value());
  EXPECT_FALSE(token.WaitFor(1ms));
  EXPECT_FALSE(ran);
}

TEST(CancellationTest, CancelEndsTokenOnceAndRunsCallbacks) {
  const CancellationSource source;
  const CancellationToken token = source.Token();
  int calls = 0;
  const CancelRegistration registration = token.OnCancel([&] { ++calls; });
  EXPECT_FALSE(token.Done());
  EXPECT_TRUE(token.Err().ok());

  // The second Cancel changes nothing. The reason stays kCancelled and the callback runs only
  // once.
  source.Cancel();
  source.Cancel();
  EXPECT_TRUE(token.Done());
  EXPECT_EQ(token.Reason(), CancelReason::kCancelled);
  ASSERT_FALSE(token.Err().ok());
  EXPECT_EQ(token.Err().error().Text(), "cancelled");
  // Once the token has ended, WaitFor returns true even with a zero timeout.
  EXPECT_TRUE(token.WaitFor(0ms));
  EXPECT_EQ(calls, 1);

  // Registering on an ended token runs the callback at once.
  bool late = false;
  const CancelRegistration after = token.OnCancel([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(CancellationTest, WaitForWakesWhenAnotherThreadCancels) {
  const CancellationSource source;
  const CancellationToken token = source.Token();
  // The canceller may run before or after WaitFor starts. Either way WaitFor must return true well
  // before kLong.
  std::thread canceller([&] { source.Cancel(); });
  EXPECT_TRUE(token.WaitFor(kLong));
  canceller.join();
}

TEST(CancellationTest, DestroyedRegistrationIsNotCalled) {
  const CancellationSource source;
  bool ran = false;
  {
    // The registration is destroyed before Cancel, so its callback is dropped.
    const CancelRegistration registration = source.Token().OnCancel([&] { ran = true; });
  }
  source.Cancel();
  EXPECT_FALSE(ran);
}

TEST(CancellationTest, DestroyingSourceCancelsTokenThatOutlivesIt) {
  CancellationToken token;
  bool ran = false;
  CancelRegistration registration;
  {
    // The token keeps its state after the source is gone, and destroying the source cancels that
    // state. That runs the callback held by the outer registration.
    const CancellationSource source;
    token = source.Token();
    registration = token.OnCancel([&] { ran = true; });
  }
  EXPECT_TRUE(token.Done());
  EXPECT_EQ(token.Reason(), CancelReason::kCancelled);
  EXPECT_TRUE(ran);
}

TEST(CancellationTest, DeadlineEndsTokenWithDeadlineExceeded) {
  // Long enough that the callback is registered before the deadline even
  // under a sanitizer on a busy machine; a late one would run inline.
  const CancellationSource source(CancellationToken(), 300ms);
  const CancellationToken token = source.Token();
  std::promise<std::thread::id> calledOn;
  const CancelRegistration registration =
      token.OnCancel([&] { calledOn.set_value(std::this_thread::get_id()); });
  ASSERT_TRUE(token.Deadline().has_value());
  EXPECT_TRUE(token.WaitFor(kLong));
  EXPECT_EQ(token.Reason(), CancelReason::kDeadlineExceeded);
  EXPECT_EQ(token.Err().error().Text(), "deadline exceeded");
  auto called = calledOn.get_future();
  ASSERT_EQ(called.wait_for(kLong), std::future_status::ready);
  EXPECT_NE(called.get(), std::this_thread::get_id());  // the timer ran it
}

TEST(CancellationTest, CancelBeforeDeadlineKeepsReasonCancelled) {
  const CancellationSource source(CancellationToken(), kLong);
  source.Cancel();
  EXPECT_EQ(source.Token().Reason(), CancelReason::kCancelled);
  // Destroying the source here must not wait for the far deadline.
}

TEST(CancellationTest, DerivedTokenFollowsParentWithItsReason) {
  struct Case {
    const char* name;
    // A parentTimeout above zero gives the parent a deadline, so the child should report
    // kDeadlineExceeded.
    std::chrono::milliseconds parentTimeout;  // 0: cancelled by hand
    CancelReason want;
  };
  const Case cases[] = {
      {"parent cancelled", 0ms, CancelReason::kCancelled},
      {"parent deadline", 10ms, CancelReason::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parent = c.parentTimeout > 0ms
                            ? CancellationSource(CancellationToken(), c.parentTimeout)
                            : CancellationSource();
    const CancellationSource child(parent.Token());
    if (c.parentTimeout == 0ms) {
      parent.Cancel();
    }
    // The child has no deadline or cancel of its own, so only the parent ending can end it, and it
    // takes the parent's reason.
    ASSERT_TRUE(child.Token().WaitFor(kLong));
    EXPECT_EQ(child.Token().Reason(), c.want);
  }
}

TEST(CancellationTest, CancellingChildLeavesParentRunning) {
  const CancellationSource parent;
  // The child gets a deadline of its own, yet cancelling it must not reach the parent.
  const CancellationSource child(parent.Token(), kLong);
  child.Cancel();
  EXPECT_TRUE(child.Token().Done());
  EXPECT_FALSE(parent.Token().Done());
}

TEST(CancellationTest, ChildOfEndedParentStartsEnded) {
  const CancellationSource parent;
  parent.Cancel();
  const CancellationSource child(parent.Token());
  EXPECT_EQ(child.Token().Reason(), CancelReason::kCancelled);
}

TEST(CancellationTest, DeadlineIsTheEarlierOfChildAndParent) {
  // With a parent deadline of 1h, a child asking for 2h keeps the parent's 1h, and a child asking
  // for 1min gets the earlier deadline. A child with no timeout reports the parent's deadline.
  const CancellationSource parent(CancellationToken(), 1h);
  const CancellationSource later(parent.Token(), 2h);
  const CancellationSource sooner(parent.Token(), 1min);
  EXPECT_EQ(later.Token().Deadline(), parent.Token().Deadline());
  EXPECT_LT(*sooner.Token().Deadline(), *parent.Token().Deadline());
  const CancellationSource plain(parent.Token());
  EXPECT_EQ(plain.Token().Deadline(), parent.Token().Deadline());
}

TEST(CancellationTest, UnregisteringWaitsForCallbackRunningElsewhere) {
  const CancellationSource source;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  // The callback signals that it started, then blocks until the test releases it, so the test can
  // destroy the registration while the callback is still running on the canceller thread.
  auto registration = std::make_unique<CancelRegistration>(source.Token().OnCancel([&] {
    started.set_value();
    release.get_future().wait();
    finished = true;
  }));
  std::thread canceller([&] { source.Cancel(); });
  started.get_future().wait();

  std::promise<bool> sawFinished;
  auto destroyed = sawFinished.get_future();
  std::thread destroyer([&] {
    registration.reset();
    sawFinished.set_value(finished.load());
  });
  // The destroyer must still be blocked while the callback runs.
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  // The destroyer saw `finished` as true, which shows that reset returned only after the callback
  // had completed.
  EXPECT_TRUE(destroyed.get());
  destroyer.join();
  canceller.join();
}

// The callback runs on the timer thread and destroys the very source whose deadline fired. That
// has to finish without deadlock, and the token has to keep its reason afterwards.
TEST(CancellationTest, DeadlineCallbackMayDestroyItsOwnSource) {
  auto source = std::make_unique<CancellationSource>(CancellationToken(), 5ms);
  const CancellationToken token = source->Token();
  std::promise<void> done;
  const CancelRegistration registration = token.OnCancel([&] {
    source.reset();
    done.set_value();
  });
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kLong), std::future_status::ready);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(token.Reason(), CancelReason::kDeadlineExceeded);
}

}  // namespace
}  // namespace kavrolab::base
