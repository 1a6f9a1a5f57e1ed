// Session tokens signed with HMAC-SHA-256, and the local control token.
#include "http/sessions.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <random>
#include <span>
#include <utility>

#include "base/file_read.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/private_file.hpp"
#include "base/text.hpp"
#include "platform/random.hpp"
#include "server/http_types.hpp"

namespace kavrolab::http {

namespace {

namespace bj = boost::json;

// The 64 base64url characters, indexed by 6-bit value; alphabetIndex is its inverse.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '-') {
    return 62;
  }
  if (c == '_') {
    return 63;
  }
  // Everything else, including the padding "=" and ".", is refused by the decoder.
  return -1;
}

std::int64_t unixSeconds(TimePoint t) {
  // floor keeps whole seconds, so 1000.7 s after the epoch becomes 1000.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string encodeClaims(const SessionClaims& claims) {
  // boost::json::object keeps insertion order, giving the documented member order; the signature
  // covers the base64url of this text, and verify checks it over the text as received, never
  // serializing again.
  bj::object obj;
  obj["exp"] = claims.Exp;
  obj["iat"] = claims.Iat;
  if (!claims.Origin.empty()) {
    obj["o"] = claims.Origin;
  }
  obj["n"] = claims.Nonce;
  return base::json::Serialize(obj);
}

// Claims from their JSON text; a member of the wrong type fails the whole
// token, as there is nothing sensible to accept in its place.
bool decodeClaims(std::string_view text, SessionClaims& claims) {
  boost::system::error_code ec;
  const bj::value parsed = bj::parse(text, ec);
  if (ec || !parsed.is_object()) {
    return false;
  }
  const bj::object& obj = parsed.get_object();
  for (const auto& [key, value] : obj) {
    // A null member keeps its default, 0 or empty; an empty origin then fails verify. Unknown
    // members are ignored.
    if (value.is_null()) {
      continue;
    }
    if (key == "exp" || key == "iat") {
      if (!value.is_int64()) {
        return false;
      }
      (key == "exp" ? claims.Exp : claims.Iat) = value.get_int64();
    } else if (key == "o" || key == "n") {
      if (!value.is_string()) {
        return false;
      }
      (key == "o" ? claims.Origin : claims.Nonce) = std::string(value.get_string());
    }
  }
  return true;
}

base::Error invalidSession() {
  return base::Error(std::string(kSessionInvalidMessage));
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  // The exact unpadded length, ceil(4n/3): 9 nonce bytes give 12 characters, a 32-byte HMAC 43, a
  // 24-byte control token 32.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each three bytes make 24 bits, written as four 6-bit characters.
    const unsigned v = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One remaining byte needs two characters (12 bits, the last 4 zero); two bytes need three.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = byteAt(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (byteAt(i) << 16) | (byteAt(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

base::Result<std::string> Base64URLDecode(std::string_view text) {
  // A length of 4k+1 leaves 6 bits over, too few for a byte, so no encoder output has it.
  if (text.size() % 4 == 1) {
    return base::Error("illegal base64 data: bad length");
  }
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = alphabetIndex(c);
    if (v < 0) {
      return base::Error("illegal base64 data: bad character");
    }
    // Unsigned wrap of acc is harmless: at most its low 13 bits are ever read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Each full 8 bits yield a byte; fewer than 8 left at the end are dropped, so "QQ" gives one
    // byte from its 12 bits.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

base::Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!platform::FillRandom(std::as_writable_bytes(std::span(out)))) {
    return base::Error("random source failed");
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Lengths are compared openly first; the empty case returns before CRYPTO_memcmp, which then
  // only sees non-empty buffers.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ControlTokenMatches(std::string_view expected, std::string_view presented) {
  // An empty expected token would equal an empty presented one, so it refuses everything; that
  // happens when no token could be drawn.
  return !expected.empty() && ConstantTimeEquals(expected, presented);
}

Sessions::Sessions(std::string key) : key_(std::move(key)) {}

Sessions Sessions::Ephemeral() {
  if (auto key = RandomBytes(kSessionKeyBytes); key.ok()) {
    return Sessions(std::move(*key));
  }
  // OpenSSL's generator is unusable; the standard library's device is the
  // operating system's random source as well.
  std::random_device device;
  std::string key(kSessionKeyBytes, '\0');
  for (char& c : key) {
    // Only the low byte of each draw is kept, one draw per key byte.
    c = static_cast<char>(device() & 0xFF);
  }
  return Sessions(std::move(key));
}

std::string Sessions::sign(std::string_view bytes) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  // With SHA-256, len comes back as 32, so the signature is 43 characters.
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac.data(), &len);
  return Base64URLEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

base::Result<IssuedSession> Sessions::issue(std::string_view origin, TimePoint now) const {
  auto nonce = RandomBytes(kNonceBytes);
  if (!nonce.ok()) {
    return std::move(nonce).error();
  }
  const std::int64_t iat = unixSeconds(now);
  // Example: now at 1000.7 s gives iat 1000 and exp 1900.
  const SessionClaims claims{.Exp = iat + kSessionLifetime.count(),
                             .Iat = iat,
                             .Origin = std::string(origin),
                             .Nonce = Base64URLEncode(*nonce)};
  const std::string payload = Base64URLEncode(encodeClaims(claims));
  IssuedSession issued;
  // Prefix, payload and signature joined by "."; as the base64url alphabet has no ".", verify can
  // split the token by the dots' positions.
  issued.token = std::string(kSessionTokenPrefix) + "." + payload + "." + sign(payload);
  issued.expiry = TimePoint(std::chrono::seconds(claims.Exp));
  return issued;
}

base::Status Sessions::verify(std::string_view token, std::string_view origin,
                              TimePoint now) const {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) {
    return invalidSession();
  }
  const std::size_t second = token.find('.', first + 1);
  // Exactly two dots are accepted.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return invalidSession();
  }
  if (token.substr(0, first) != kSessionTokenPrefix) {
    return invalidSession();
  }
  const std::string_view payload = token.substr(first + 1, second - first - 1);
  // The signature is checked before decoding, so unsigned content never reaches the JSON parser;
  // ConstantTimeEquals hides where a forged signature first differs.
  if (!ConstantTimeEquals(sign(payload), token.substr(second + 1))) {
    return invalidSession();
  }
  const auto json = Base64URLDecode(payload);
  SessionClaims claims;
  if (!json.ok() || !decodeClaims(*json, claims)) {
    return invalidSession();
  }
  // Written as a subtraction so a huge "exp" cannot overflow.
  if (unixSeconds(now) - kSessionGrace.count() > claims.Exp) {
    return invalidSession();
  }
  // A token issued without an origin never verifies, whatever origin is presented.
  if (claims.Origin.empty() || !base::EqualsIgnoreCase(claims.Origin, origin)) {
    return invalidSession();
  }
  return base::Ok();
}

base::Result<Sessions> loadSessionKey(const std::filesystem::path& root) {
  const auto path = root / kSessionKeyFileName;
  // A longer file contributes its first 32 bytes; a shorter or unreadable one is replaced.
  if (auto content = base::ReadWholeFile(path);
      content.ok() && content->size() >= kSessionKeyBytes) {
    return Sessions(content->substr(0, kSessionKeyBytes));
  }
  auto key = RandomBytes(kSessionKeyBytes);
  if (!key.ok()) {
    return std::move(key).error();
  }
  // When the write fails the drawn key is dropped with the error, so OpenSessions falls back to an
  // ephemeral one.
  KAVROLAB_RETURN_IF_ERROR(base::WritePrivateFile(path, *key));
  return Sessions(std::move(*key));
}

Sessions OpenSessions(const std::filesystem::path& root) {
  auto loaded = loadSessionKey(root);
  if (loaded.ok()) {
    return std::move(*loaded);
  }
  // The agent keeps serving; tokens issued in this run stop verifying once the process ends.
  base::log::Errorf("kunci sesi: %v", loaded.error());
  return Sessions::Ephemeral();
}

std::string writeControlToken(const std::filesystem::path& root) {
  auto bytes = RandomBytes(kControlTokenBytes);
  if (!bytes.ok()) {
    // Empty makes ControlTokenMatches refuse every request.
    return {};
  }
  std::string token = Base64URLEncode(*bytes);
  // The token stays in use even when it cannot be written: only the stop
  // and uninstall modes need the file.
  (void)base::WritePrivateFile(root / kControlTokenFileName, token);
  return token;
}

std::string ReadControlToken(const base::Layout& layout) {
  auto content = base::ReadWholeFile(layout.ControlTokenFile());
  if (!content.ok()) {
    return {};
  }
  // Trimming drops, for example, a trailing newline added to the file.
  return std::string(base::TrimSpace(*content));
}

}  // namespace kavrolab::http
