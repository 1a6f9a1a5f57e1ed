// The agent's configuration and the little it remembers between runs.
// Configuration comes from built-in defaults, "config.json" in the data root
// and KAVROLAB_AGENT_EXTRA_ORIGINS; remembered state lives in "state.json".
// Neither file can stop the agent: missing or broken files mean defaults, and
// failed writes are silent (the in-memory state still changes).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/layout.hpp"
#include "platform/environment.hpp"
#include "settings/toolchain_settings.hpp"

namespace kavrolab::settings {

inline constexpr std::string_view kExtraOriginsVariable = "KAVROLAB_AGENT_EXTRA_ORIGINS";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kStateFileName = "state.json";

// "config.json"; members are left out of the file when empty.
struct FileConfig {
  std::vector<std::string> ExtraOrigins;    // "extra_origins"
  std::vector<std::string> AdditionalURLs;  // "additional_urls"; also remembered index URLs
  std::string WebURL;                       // "web_url"
  // "cli_base_url": where the Arduino CLI releases are downloaded from;
  // only "https://" addresses and "http://" ones on the loopback host count.
  std::string CLIBaseURL;
};

// "state.json"; members are left out of the file when empty. Times are UTC,
// RFC 3339 with whole seconds.
struct StateFile {
  std::string TrustOfferedAt;  // "trust_offered_at"
  std::string FirstRunDoneAt;  // "first_run_done_at"
  std::string LastVersion;     // "last_version": carried through, never set
};

using base::Clock;

// One per process, made by LoadSettings. The origins, web address and
// toolchain part are fixed after loading and read without locking; the two
// files' contents are guarded by the settings' own mutex, which is also held
// over each file write so concurrent writers never interleave.
class Settings {
 public:
  Settings(Settings&&) noexcept = default;
  Settings& operator=(Settings&&) noexcept = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  [[nodiscard]] const base::Layout& layout() const { return layout_; }
  [[nodiscard]] const std::vector<std::string>& allowedOrigins() const { return allowedOrigins_; }
  [[nodiscard]] const std::string& webURL() const { return webURL_; }
  [[nodiscard]] const settings::ToolchainSettings& toolchain() const { return toolchain_; }

  // True when `origin`, without trailing "/", equals an allowed origin
  // ignoring letter case.
  [[nodiscard]] bool OriginAllowed(std::string_view origin) const;

  // True until trust of the CA has been offered once in this data folder.
  [[nodiscard]] bool ShouldOfferTrust() const;
  // Records now as the time trust was offered and saves "state.json".
  void MarkTrustOffered();

  // True exactly once per data folder (as long as "state.json" can be
  // written): records now as the first-run time and saves "state.json".
  [[nodiscard]] bool FirstRun();

  // Adds `url` to the remembered index URLs of "config.json" unless already
  // there, and rewrites the file either way. The toolchain's own list is not
  // changed; the caller updates the toolchain separately.
  void RememberIndexURL(std::string_view url);

  // Copies of the current file contents, taken under the mutex.
  [[nodiscard]] StateFile state() const;
  [[nodiscard]] FileConfig config() const;

 private:
  friend Settings LoadSettings(const base::Layout& layout, const platform::EnvLookup& env,
                               Clock clock);

  // The part that changes after loading, behind a pointer so Settings can
  // be moved while it is still being built.
  struct Persisted {
    mutable std::mutex mu;
    StateFile state;
    FileConfig cfg;
  };

  Settings(base::Layout layout, Clock clock);
  // Both write with the mutex held; errors are ignored.
  void saveState() const;
  void saveConfig() const;
  [[nodiscard]] std::string nowText() const;

  base::Layout layout_;
  std::vector<std::string> allowedOrigins_;
  std::string webURL_;
  settings::ToolchainSettings toolchain_;
  Clock clock_;
  std::unique_ptr<Persisted> persisted_;
};

// Builds the settings from the defaults, "config.json" and "state.json" in
// the layout's root, and KAVROLAB_AGENT_EXTRA_ORIGINS read through `env`.
// Never fails. `clock` (system time when empty) stamps the state file.
[[nodiscard]] Settings LoadSettings(const base::Layout& layout, const platform::EnvLookup& env,
                                    Clock clock = {});

// Whether a board-manager index URL may be used: one of the known index
// URLs, or an "https://" URL on a known index host whose lower-case form ends
// in "_index.json" and that holds no blank, quote or shell character.
[[nodiscard]] bool allowedIndexURL(std::string_view url);

// The settings' defaults for the toolchain part.
[[nodiscard]] settings::ToolchainSettings DefaultToolchainSettings();

}  // namespace kavrolab::settings
