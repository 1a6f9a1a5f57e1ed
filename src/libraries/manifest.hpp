// The library manifest ("MANIFEST.sha256"): one "<sha256> <path>" per line.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kavrolab::libraries {

// Path (with "/", without the "./" prefix) → digest in lower case.
using Manifest = std::map<std::string, std::string>;

// Lines are split at white space; only lines with exactly two fields count
// (digest, then path), others are ignored. A leading "./" is removed from
// the path, the digest is lower-cased, and a later line for the same path
// replaces an earlier one. Lines end with "\n" or "\r\n".
[[nodiscard]] Manifest parseManifest(std::string_view text);

}  // namespace kavrolab::libraries
