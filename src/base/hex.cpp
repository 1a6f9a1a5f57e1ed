/*
 * Writes a byte span as lower-case hex text, reserving twice its length first; an empty span gives
 * an empty string.
 */
#include "base/hex.hpp"

namespace kavrolab::base {

std::string HexLower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace kavrolab::base
