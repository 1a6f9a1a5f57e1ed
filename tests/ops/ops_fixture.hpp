// A registry on a settable clock, and helpers that await an operation's end
// without polling: the registry fires an operation's token only after it has
// recorded the final state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "ops/registry.hpp"
#include "support/settable_clock.hpp"

namespace kavrolab::opstest {

using namespace std::chrono_literals;

inline constexpr auto kLong = std::chrono::seconds(10);  // reached only when broken

using testing::SettableClock;

// Opens when the test says so; work functions wait on it.
class Gate {
 public:
  void Open() { opened_.set_value(); }
  void Wait() const { (void)opened_future_.wait_for(kLong); }

 private:
  std::promise<void> opened_;
  std::shared_future<void> opened_future_ = opened_.get_future().share();
};

struct OpsFixture : ::testing::Test {
  // Starts `work` and returns once its token has fired, which for an
  // operation nobody cancelled means it has ended.
  // `meanwhile` runs with the operation's identifier once its work started.
  ops::Snapshot RunToEnd(ops::Work work, bool canCancel = true,
                         const std::function<void(const std::string&)>& meanwhile = {}) {
    auto token = std::make_shared<std::promise<base::CancellationToken>>();
    auto handed = token->get_future();
    const auto op = registry.Start("test", "t_", canCancel,
                                   [token, work](const base::CancellationToken& t, ops::Op& o) {
                                     token->set_value(t);
                                     return work(t, o);
                                   });
    EXPECT_EQ(handed.wait_for(kLong), std::future_status::ready);
    if (meanwhile) {
      meanwhile(op->ID());
    }
    EXPECT_TRUE(handed.get().WaitFor(kLong));
    return *registry.Get(op->ID());
  }

  SettableClock clock;
  ops::Registry registry{clock.clock()};
};

}  // namespace kavrolab::opstest
