// Asking whatever listens on the agent's port who it is: a GET of
// "/v1/status" over plain HTTP, then HTTPS, read for the name and version
// of the agent that answers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kavrolab::instance {

inline constexpr std::chrono::milliseconds kProbeLimit{3000};
inline constexpr std::size_t kProbeBodyLimit = 1'048'576;

struct ProbeResult {
  std::string Name;
  std::string Version;
  bool Found = false;
};

// Tries "http" and then "https" on 127.0.0.1:`port`, each request within
// `limit`, without a proxy. Every failure (refused, time-out, not JSON,
// neither name nor version) means no answer on that scheme; Found is false
// when neither scheme answered. Never fails as a whole.
[[nodiscard]] ProbeResult Probe(int port, std::chrono::milliseconds limit = kProbeLimit);

// The name and version a status body names: "name" and "version" at the top
// level, else the version inside an "agent" object. Nothing when the body is
// not such an object or names neither.
[[nodiscard]] std::optional<ProbeResult> decodeStatus(std::string_view body);

}  // namespace kavrolab::instance
