// A real API object over a temporary data folder, with one extra allowed
// origin and a settable clock, for tests that go through API::Handler().
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/settings.hpp"
#include "api/settings_defaults.hpp"
#include "base/layout.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::apitest {

inline constexpr std::string_view kAllowedOrigin = "http://localhost:5173";
inline constexpr std::string_view kOtherAllowedOrigin = api::defaults::kWebOrigin;

// A clock the test moves by hand; readable from any thread.
class SettableClock {
 public:
  explicit SettableClock(std::int64_t unixSeconds) : seconds_(unixSeconds) {}
  [[nodiscard]] api::TimePoint now() const {
    return api::TimePoint(std::chrono::seconds(seconds_.load()));
  }
  void advance(std::chrono::seconds by) { seconds_ += by.count(); }
  [[nodiscard]] api::Clock clock() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<std::int64_t> seconds_;
};

inline std::shared_ptr<api::Settings> TestSettings(const base::Layout& layout) {
  auto env = [](std::string_view name) {
    return name == api::kExtraOriginsVariable ? std::string(kAllowedOrigin) : std::string();
  };
  return std::make_shared<api::Settings>(api::LoadSettings(layout, env));
}

struct ApiFixture {
  explicit ApiFixture(api::Deps extra = {})
      : layout(base::ComputeLayout(dir.path())), clock(1'740'812'709) {
    extra.Layout = layout;
    extra.Settings = TestSettings(layout);
    extra.Owner = "headless";
    extra.Port = 8991;
    if (!extra.Now) {
      extra.Now = clock.clock();
    }
    api = api::API::New(std::move(extra));
  }

  testing::TempDir dir;
  base::Layout layout;
  SettableClock clock;
  std::unique_ptr<api::API> api;
};

}  // namespace kavrolab::apitest
