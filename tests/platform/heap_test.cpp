#include "platform/heap.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVROLAB_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVROLAB_OWN_ALLOCATOR 1
#endif
#endif

namespace kavrolab::platform {
namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// Eight MiB freed below a block still in use cannot leave through the top
// of the heap, the way the allocator trims by itself; only a release gives
// those pages back.
TEST(ReleaseFreeHeapTest, FreedPagesBelowLiveBlocksLeaveTheProcess) {
#ifdef KAVROLAB_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
  constexpr std::size_t kBlock = 4000;  // past the per-thread caches' sizes
  std::vector<char*> blocks(2048);
  for (char*& block : blocks) {
    block = new char[kBlock];
    std::memset(block, 0x5a, kBlock);
  }
  char* const pin = new char[kBlock];
  std::memset(pin, 0x5a, kBlock);
  for (char* block : blocks) {
    delete[] block;
  }
  const long before = residentKiB();

  ReleaseFreeHeap();

  const long after = residentKiB();
  delete[] pin;
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 4 * 1024) << "resident before " << before << " KiB";
}

}  // namespace
}  // namespace kavrolab::platform
