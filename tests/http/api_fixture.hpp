// A real API object over a temporary data folder, with one extra allowed
// origin and a settable clock, for tests that go through API::Handler().
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/layout.hpp"
#include "http/api.hpp"
#include "settings/settings.hpp"
#include "settings/settings_defaults.hpp"
#include "support/settable_clock.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::apitest {

inline constexpr std::string_view kAllowedOrigin = "http://localhost:5173";
inline constexpr std::string_view kOtherAllowedOrigin = settings::defaults::kWebOrigin;

using testing::SettableClock;

inline std::shared_ptr<settings::Settings> TestSettings(const base::Layout& layout) {
  auto env = [](std::string_view name) {
    return name == settings::kExtraOriginsVariable ? std::string(kAllowedOrigin) : std::string();
  };
  return std::make_shared<settings::Settings>(settings::LoadSettings(layout, env));
}

// The HTTP layer's API over a temporary data folder, on a settable clock.
struct ApiFixture {
  explicit ApiFixture(http::Deps extra = {}) : layout(base::ComputeLayout(dir.path())) {
    extra.Layout = layout;
    extra.Settings = TestSettings(layout);
    if (!extra.Now) {
      extra.Now = clock.clock();
    }
    api = std::make_unique<http::API>(std::move(extra));
  }

  testing::TempDir dir;
  base::Layout layout;
  SettableClock clock;
  std::unique_ptr<http::API> api;
};

}  // namespace kavrolab::apitest
