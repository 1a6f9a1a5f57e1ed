// Bytes written as hexadecimal text: digests, random identifiers.
#pragma once

#include <span>
#include <string>

namespace kavrolab::base {

// Two lower-case hex digits per byte, the high nibble first.
[[nodiscard]] std::string HexLower(std::span<const unsigned char> bytes);

}  // namespace kavrolab::base
