// Small helpers of the toolchain: the order of dotted version texts and the
// decimal text of an integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrolab::toolchain {

// Whether version `a` orders before `b`. Both are split at "."; a missing
// piece counts as empty, and pieces of digits only (the empty piece being 0)
// compare as numbers, any other pair of pieces as byte strings. So 1.2 is
// before 1.10 and 1.2.1, and 1.2 equals 1.2.0.
[[nodiscard]] bool versionLess(std::string_view a, std::string_view b);

}  // namespace kavrolab::toolchain
