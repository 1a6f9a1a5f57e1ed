// Session token verification on arbitrary input: the first line is the
// token, the rest the origin. Tokens signed by the fuzzer's own key also
// reach the claims decoding, so the seeds include well-signed ones.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/sessions.hpp"

namespace {

using namespace kavrolab::http;

const Sessions& signer() {
  static const Sessions sessions(std::string(kSessionKeyBytes, 'k'));
  return sessions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string_view token = input.substr(0, newline);
  const std::string_view origin =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const TimePoint now{std::chrono::seconds(1'700'000'000)};
  (void)signer().verify(token, origin, now);

  // Re-sign the payload so that arbitrary claims get past the signature.
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view payload = token.substr(first + 1, second - first - 1);
    const std::string resigned = "kla." + std::string(payload) + "." + signer().sign(payload);
    (void)signer().verify(resigned, origin, now);
  }
  (void)Base64URLDecode(token);
  return 0;
}
