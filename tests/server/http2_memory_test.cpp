// The HTTP/2 allocator: blocks from the heap and from their own pages keep
// their contents across reallocation in either direction, and zeroed
// blocks are zero.
#include "server/http2_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kavrolab::server {
namespace {

void fill(void* block, std::size_t size, char seed) {
  auto* bytes = static_cast<char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  }
}

bool holds(const void* block, std::size_t size, char seed) {
  const auto* bytes = static_cast<const char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<char>(seed + static_cast<char>(i % 251))) {
      return false;
    }
  }
  return true;
}

TEST(Http2Memory, ReallocationKeepsContentsAcrossTheMappedSize) {
  nghttp2_mem* mem = Http2Memory();
  // Heap to heap, heap to pages, pages to pages, pages back to heap.
  const std::size_t sizes[] = {100, 4000, 16 * 1024 + 9, 40 * 1024, 64};
  void* block = mem->malloc(sizes[0], mem->mem_user_data);
  ASSERT_NE(block, nullptr);
  fill(block, sizes[0], 7);
  std::size_t kept = sizes[0];
  for (std::size_t k = 1; k < std::size(sizes); ++k) {
    SCOPED_TRACE(sizes[k]);
    block = mem->realloc(block, sizes[k], mem->mem_user_data);
    ASSERT_NE(block, nullptr);
    const std::size_t common = std::min(kept, sizes[k]);
    EXPECT_TRUE(holds(block, common, 7));
    fill(block, sizes[k], 7);
    kept = sizes[k];
  }
  mem->free(block, mem->mem_user_data);
  mem->free(nullptr, mem->mem_user_data);
}

TEST(Http2Memory, ZeroedBlocksOfEitherKind) {
  nghttp2_mem* mem = Http2Memory();
  for (const std::size_t count : {3u, 5000u}) {
    SCOPED_TRACE(count);
    // A reused heap block is dirty unless the allocator clears it.
    void* dirty = mem->malloc(count * 4, mem->mem_user_data);
    std::memset(dirty, 0xAB, count * 4);
    mem->free(dirty, mem->mem_user_data);
    auto* block = static_cast<unsigned char*>(mem->calloc(count, 4, mem->mem_user_data));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + count * 4, [](unsigned char b) { return b == 0; }));
    mem->free(block, mem->mem_user_data);
  }
  EXPECT_EQ(mem->calloc(static_cast<std::size_t>(-1) / 2, 4, mem->mem_user_data), nullptr)
      << "an overflowing size is refused";
}

}  // namespace
}  // namespace kavrolab::server
