/*
 * Decodes one UTF-8 sequence and rejects the forms a strict JSON writer rejects. The caller must
 * pass `at` below the text size, since the first byte is read before any bounds check.
 */
#include "base/utf8.hpp"

namespace kavrolab::base {

std::size_t DecodeUTF8(std::string_view text, std::size_t at, char32_t& rune) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + len > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    rune = (rune << 6) | (b & 0x3F);
  }
  // Example: C0 80 decodes to 0, which is below the two-byte minimum 0x80, so the overlong form is
  // rejected.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    return 0;
  }
  return len;
}

}  // namespace kavrolab::base
