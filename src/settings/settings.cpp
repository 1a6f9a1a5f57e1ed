// Loading the settings, the origin and index URL allow-lists, and the
// remembered state in "state.json" and "config.json".
#include "settings/settings.hpp"

#include <algorithm>
#include <cctype>

#include "base/file_read.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/private_file.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "settings/settings_defaults.hpp"

namespace kavrolab::settings {

namespace {

namespace bj = boost::json;

// The file's JSON object, or an empty one when the file is missing,
// unreadable or not a JSON object.
bj::object readObject(const std::filesystem::path& path) {
  const auto content = base::ReadWholeFile(path);
  if (!content.ok()) {
    return {};
  }
  boost::system::error_code ec;
  bj::value parsed = bj::parse(*content, ec);
  if (ec || !parsed.is_object()) {
    return {};
  }
  return std::move(parsed.get_object());
}

// Members of the wrong type are skipped, as are list entries that are not
// strings.
void readString(const bj::object& obj, std::string_view key, std::string& out) {
  // if_contains gives null for an absent key; a missing or wrongly typed member leaves `out` as it
  // was, so the caller's default survives.
  if (const auto* v = obj.if_contains(key); v != nullptr && v->is_string()) {
    out = std::string(v->get_string());
  }
}

void readStrings(const bj::object& obj, std::string_view key, std::vector<std::string>& out) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr || !v->is_array()) {
    return;
  }
  for (const auto& item : v->get_array()) {
    if (item.is_string()) {
      // Entries are appended to `out`, not replacing it; decodeConfig passes empty vectors, so the
      // result holds just the file's string entries, duplicates included.
      out.emplace_back(item.get_string());
    }
  }
}

void putString(bj::object& obj, std::string_view key, const std::string& value) {
  // An empty value is left out rather than written as "", which reads back as the same empty
  // default, so a save and load round-trips.
  if (!value.empty()) {
    obj[key] = value;
  }
}

void putStrings(bj::object& obj, std::string_view key, const std::vector<std::string>& values) {
  // An empty list is omitted; reading an absent key back leaves an empty vector, so the round trip
  // holds.
  if (values.empty()) {
    return;
  }
  bj::array arr;
  for (const auto& v : values) {
    arr.emplace_back(v);
  }
  obj[key] = std::move(arr);
}

FileConfig decodeConfig(const bj::object& obj) {
  FileConfig cfg;
  readStrings(obj, "extra_origins", cfg.ExtraOrigins);
  readStrings(obj, "additional_urls", cfg.AdditionalURLs);
  readString(obj, "web_url", cfg.WebURL);
  readString(obj, "cli_base_url", cfg.CLIBaseURL);
  return cfg;
}

StateFile decodeState(const bj::object& obj) {
  StateFile state;
  readString(obj, "trust_offered_at", state.TrustOfferedAt);
  readString(obj, "first_run_done_at", state.FirstRunDoneAt);
  readString(obj, "last_version", state.LastVersion);
  return state;
}

std::string_view trimTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a prefix longer than the text compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// A configured origin in its kept form, or "" when it is not accepted:
// only HTTPS origins and plain-HTTP loopback development origins.
std::string acceptedOrigin(std::string_view candidate) {
  const std::string_view origin = trimTrailingSlashes(base::TrimSpace(candidate));
  if (origin.empty() || origin == "null" || origin == "*") {
    return {};
  }
  if (startsWith(origin, "https://") || startsWith(origin, "http://127.0.0.1") ||
      startsWith(origin, "http://localhost")) {
    return std::string(origin);
  }
  return {};
}

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Parts are not trimmed and may be empty ("a,,b" gives "a", "", "b"; "a," ends with "");
    // acceptedOrigin trims each and drops the empty ones.
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) {
      return parts;
    }
    // Skips past the comma so the next find starts after it.
    text.remove_prefix(comma + 1);
  }
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether a configured release location may replace the built-in one: any
// "https://" address, or plain HTTP only to this machine (a local mirror),
// so that the downloaded executable cannot be swapped on the way.
bool acceptedCLIBaseURL(std::string_view url) {
  if (startsWith(url, "https://")) {
    return url.size() > std::string_view("https://").size();
  }
  constexpr std::string_view kHTTP = "http://";
  if (!startsWith(url, kHTTP)) {
    return false;
  }
  const std::string_view rest = url.substr(kHTTP.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t colon = authority.find(':');
  const std::string host = base::ToLower(authority.substr(0, colon));
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  const bool portOK =
      std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  return (host == "127.0.0.1" || host == "localhost") && portOK;
}

}  // namespace

settings::ToolchainSettings DefaultToolchainSettings() {
  settings::ToolchainSettings s;
  s.CLIVersion = defaults::kCLIVersion;
  s.CLIBaseURL = defaults::kCLIBaseURL;
  s.ESP32CoreVersion = defaults::kESP32CoreVersion;
  s.AdditionalURLs = {std::string(defaults::kESP32Index), std::string(defaults::kESP8266Index)};
  // Maps the ESP32 index to its raw copy.
  s.Mirrors.emplace(defaults::kESP32Index, defaults::kESP32IndexRaw);
  return s;
}

bool allowedIndexURL(std::string_view url) {
  if (url.empty()) {
    return false;
  }
  // Known URLs match exactly and case-sensitively, skipping every check below.
  if (std::find(defaults::kKnownIndexURLs.begin(), defaults::kKnownIndexURLs.end(), url) !=
      defaults::kKnownIndexURLs.end()) {
    return true;
  }
  constexpr std::string_view kScheme = "https://";
  constexpr std::string_view kSuffix = "_index.json";
  constexpr std::string_view kForbidden = " \t\r\n\"'`$;|&<>";
  if (!startsWith(url, kScheme)) {
    return false;
  }
  const std::string lowered = base::ToLower(url);
  // The suffix is tested on the lower-cased copy, so "..._INDEX.JSON" passes; the forbidden
  // characters are then tested on the URL as given.
  if (lowered.size() < kSuffix.size() ||
      lowered.compare(lowered.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  if (url.find_first_of(kForbidden) != std::string_view::npos) {
    return false;
  }
  const std::string_view rest = std::string_view(lowered).substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find('/'));
  return std::find(defaults::kKnownIndexHosts.begin(), defaults::kKnownIndexHosts.end(), host) !=
         defaults::kKnownIndexHosts.end();
}

// The two built-in origins always come first; loading only appends to them.
Settings::Settings(base::Layout layout, Clock clock)
    : layout_(std::move(layout)),
      allowedOrigins_{std::string(defaults::kWebOrigin), std::string(defaults::kWebOriginWWW)},
      webURL_(defaults::kWebURL),
      toolchain_(DefaultToolchainSettings()),
      clock_(std::move(clock)),
      persisted_(std::make_unique<Persisted>()) {}

Settings LoadSettings(const base::Layout& layout, const platform::EnvLookup& env, Clock clock) {
  Settings s(layout, std::move(clock));
  // persisted_ keeps the files' raw contents, including entries rejected below, so a later
  // saveConfig writes them back unchanged.
  s.persisted_->cfg = decodeConfig(readObject(layout.ConfigFile()));
  s.persisted_->state = decodeState(readObject(layout.StateFile()));
  const FileConfig& cfg = s.persisted_->cfg;

  std::vector<std::string> candidates = cfg.ExtraOrigins;
  // An empty `env` means no environment origins; config origins come before environment ones.
  if (const std::string extra = env ? env(kExtraOriginsVariable) : std::string(); !extra.empty()) {
    for (auto& part : splitCommas(extra)) {
      candidates.push_back(std::move(part));
    }
  }
  for (const auto& candidate : candidates) {
    // Duplicates are not removed here; OriginAllowed only asks whether any entry matches.
    if (std::string origin = acceptedOrigin(candidate); !origin.empty()) {
      s.allowedOrigins_.push_back(std::move(origin));
    }
  }

  if (!cfg.WebURL.empty()) {
    // The web address from the file replaces the default without any check.
    s.webURL_ = cfg.WebURL;
  }
  if (!cfg.CLIBaseURL.empty()) {
    if (acceptedCLIBaseURL(cfg.CLIBaseURL)) {
      s.toolchain_.CLIBaseURL = cfg.CLIBaseURL;
    } else {
      // A rejected address keeps the built-in release location.
      base::log::Warnf(
          "cli_base_url %q diabaikan: hanya https:// atau http:// ke 127.0.0.1/localhost",
          cfg.CLIBaseURL);
    }
  }
  for (const auto& url : cfg.AdditionalURLs) {
    // The defaults stay first; file URLs follow in file order, each added only if allowed and not
    // already listed.
    if (allowedIndexURL(url) && !contains(s.toolchain_.AdditionalURLs, url)) {
      s.toolchain_.AdditionalURLs.push_back(url);
    }
  }
  return s;
}

bool Settings::OriginAllowed(std::string_view origin) const {
  // Only trailing slashes are removed from the request's origin, not spaces.
  const std::string_view trimmed = trimTrailingSlashes(origin);
  return std::any_of(allowedOrigins_.begin(), allowedOrigins_.end(),
                     [&](const std::string& o) { return base::EqualsIgnoreCase(o, trimmed); });
}

bool Settings::ShouldOfferTrust() const {
  const std::lock_guard lock(persisted_->mu);
  return persisted_->state.TrustOfferedAt.empty();
}

void Settings::MarkTrustOffered() {
  const std::lock_guard lock(persisted_->mu);
  persisted_->state.TrustOfferedAt = nowText();
  saveState();
}

bool Settings::FirstRun() {
  const std::lock_guard lock(persisted_->mu);
  // The check and the stamp happen under one lock, so among concurrent callers just one sees true.
  if (!persisted_->state.FirstRunDoneAt.empty()) {
    return false;
  }
  persisted_->state.FirstRunDoneAt = nowText();
  saveState();
  return true;
}

void Settings::RememberIndexURL(std::string_view url) {
  const std::lock_guard lock(persisted_->mu);
  if (!contains(persisted_->cfg.AdditionalURLs, url)) {
    persisted_->cfg.AdditionalURLs.emplace_back(url);
  }
  // Written even when the URL was already present.
  saveConfig();
}

StateFile Settings::state() const {
  const std::lock_guard lock(persisted_->mu);
  return persisted_->state;
}

FileConfig Settings::config() const {
  const std::lock_guard lock(persisted_->mu);
  return persisted_->cfg;
}

std::string Settings::nowText() const {
  return base::FormatUTCSeconds(base::Now(clock_));
}

void Settings::saveState() const {
  // The caller holds persisted_->mu; the whole file is rebuilt from memory each time.
  const StateFile& state = persisted_->state;
  bj::object obj;
  putString(obj, "trust_offered_at", state.TrustOfferedAt);
  putString(obj, "first_run_done_at", state.FirstRunDoneAt);
  putString(obj, "last_version", state.LastVersion);
  (void)base::WritePrivateFile(layout_.StateFile(), base::json::SerializeIndented(obj));
}

void Settings::saveConfig() const {
  // Writes the remembered file contents, not the accepted toolchain values, with the mutex held by
  // the caller.
  const FileConfig& cfg = persisted_->cfg;
  bj::object obj;
  putStrings(obj, "extra_origins", cfg.ExtraOrigins);
  putStrings(obj, "additional_urls", cfg.AdditionalURLs);
  putString(obj, "web_url", cfg.WebURL);
  putString(obj, "cli_base_url", cfg.CLIBaseURL);
  (void)base::WritePrivateFile(layout_.ConfigFile(), base::json::SerializeIndented(obj));
}

}  // namespace kavrolab::settings
