// UTF-8 decoding, strict in the way JSON writers are:
// overlong forms, surrogates and values past U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavrolab::base {

// Decodes the sequence at text[at] into `rune` and returns its length in
// bytes, or 0 when the bytes there are not valid UTF-8.
[[nodiscard]] std::size_t DecodeUTF8(std::string_view text, std::size_t at, char32_t& rune);

}  // namespace kavrolab::base
