// Session tokens and the local control token.
//
// A session token lets a page of an allowed origin call the protected routes:
//   "kla." + base64url(compact JSON claims) + "." + base64url(HMAC-SHA-256)
// where the HMAC covers the middle part's text under a per-installation key
// kept in "session.key". Tokens live 900 seconds and are accepted until 30
// seconds after expiry, only with the origin they were issued for.
//
// The control token lets local programs (never web pages) stop the agent: a
// fresh random text written to "control.token" at every start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/layout.hpp"

namespace kavrolab::http {

inline constexpr std::size_t kSessionKeyBytes = 32;
inline constexpr std::chrono::seconds kSessionLifetime{900};
inline constexpr std::chrono::seconds kSessionGrace{30};
inline constexpr std::string_view kSessionTokenPrefix = "kla";
inline constexpr std::string_view kSessionInvalidMessage = "sesi tidak valid";
inline constexpr std::string_view kSessionKeyFileName = "session.key";
inline constexpr std::size_t kNonceBytes = 9;

inline constexpr std::size_t kControlTokenBytes = 24;
inline constexpr std::string_view kControlTokenFileName = "control.token";
inline constexpr std::string_view kControlHeader = "X-KavroLab-Local-Control";

using base::Clock;
using base::TimePoint;

// The signed content of a session token; JSON members in this order:
// "exp", "iat", "o" (left out when empty), "n".
struct SessionClaims {
  std::int64_t Exp = 0;  // seconds since the Unix epoch
  std::int64_t Iat = 0;
  std::string Origin;
  std::string Nonce;  // 9 random bytes, base64url without padding
};

struct IssuedSession {
  std::string token;
  TimePoint expiry;  // whole seconds
};

// The signer. Immutable after construction, so issue and verify may run on
// any number of threads.
class Sessions {
 public:
  // `key` must hold exactly 32 bytes.
  explicit Sessions(std::string key);

  // 32 fresh random bytes held only in memory, for when the key file cannot
  // be used: tokens then stop verifying when the process ends.
  [[nodiscard]] static Sessions Ephemeral();

  // A token for `origin` issued at `now`, and its expiry (now + 900 s,
  // whole seconds). Fails only when the random source fails.
  [[nodiscard]] base::Result<IssuedSession> issue(std::string_view origin, TimePoint now) const;

  // No error when `token` is well formed, signed with this key, not expired
  // by more than 30 seconds at `now`, and bound to `origin` (ignoring letter
  // case). Every failure is the one error "sesi tidak valid".
  [[nodiscard]] base::Status verify(std::string_view token, std::string_view origin,
                                    TimePoint now) const;

  // HMAC-SHA-256 of `bytes` under the key, base64url without padding.
  [[nodiscard]] std::string sign(std::string_view bytes) const;

 private:
  std::string key_;
};

// The signer with the key in "session.key" under `root`: its first 32 bytes
// when the file holds at least that many; otherwise a new random key that
// replaces the file's content (mode 0600). Fails when drawing or writing
// the new key fails.
[[nodiscard]] base::Result<Sessions> loadSessionKey(const std::filesystem::path& root);

// loadSessionKey, or, when that fails, logs ERROR "kunci sesi: %v" and
// returns an ephemeral signer.
[[nodiscard]] Sessions OpenSessions(const std::filesystem::path& root);

// A new control token (24 random bytes, base64url: 32 characters), written to
// "control.token" under `root` with mode 0600. A failed write is ignored and
// the token still returned; an empty text only when the random source fails,
// which leaves quitting over the API impossible.
[[nodiscard]] std::string writeControlToken(const std::filesystem::path& root);

// The content of "control.token" in the layout's root with surrounding white
// space trimmed, or "" when it cannot be read.
[[nodiscard]] std::string ReadControlToken(const base::Layout& layout);

// Whether `presented` equals the agent's control token `expected`: false
// when `expected` is empty; the time taken does not depend on where the
// texts differ.
[[nodiscard]] bool ControlTokenMatches(std::string_view expected, std::string_view presented);

// Equal lengths, then a comparison whose duration does not depend on where
// the texts differ.
[[nodiscard]] bool ConstantTimeEquals(std::string_view a, std::string_view b);

// base64url without padding, as tokens use it. Decoding refuses padding,
// characters outside the alphabet and impossible lengths.
[[nodiscard]] std::string Base64URLEncode(std::string_view bytes);
[[nodiscard]] base::Result<std::string> Base64URLDecode(std::string_view text);

// `n` bytes from the cryptographic random source.
[[nodiscard]] base::Result<std::string> RandomBytes(std::size_t n);

}  // namespace kavrolab::http
