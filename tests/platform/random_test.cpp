#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kavrolab::platform {
namespace {

// A buffer larger than one page, and a second draw: a generator that fills
// only a prefix, or repeats itself, is caught.
TEST(FillRandomTest, FillsTheWholeBufferWithFreshBytes) {
  std::vector<std::byte> first(64 * 1024, std::byte{0});
  std::vector<std::byte> second(first.size(), std::byte{0});
  ASSERT_TRUE(FillRandom(first));
  ASSERT_TRUE(FillRandom(second));
  EXPECT_NE(first, second);
  // The last 32 bytes of each are not left as they were.
  const auto tail = [](const std::vector<std::byte>& bytes) {
    return std::all_of(bytes.end() - 32, bytes.end(),
                       [](std::byte b) { return b == std::byte{0}; });
  };
  EXPECT_FALSE(tail(first));
  EXPECT_FALSE(tail(second));
}

TEST(FillRandomTest, AnEmptyBufferIsFilled) {
  EXPECT_TRUE(FillRandom({}));
}

}  // namespace
}  // namespace kavrolab::platform
