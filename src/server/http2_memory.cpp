#include "server/http2_memory.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/pages.hpp"

namespace kavrolab::server {
namespace {

// From this size on a block is mapped rather than taken from the heap.
constexpr std::size_t kMappedFrom = 8 * 1024;

// Each block starts with its size, so freeing knows where it came from.
struct alignas(std::max_align_t) Header {
  std::size_t size;
};

void* allocate(std::size_t size, void* /*user*/) {
  const std::size_t total = sizeof(Header) + size;
  void* block = size >= kMappedFrom ? platform::MapPages(total) : std::malloc(total);
  if (block == nullptr) {
    return nullptr;
  }
  static_cast<Header*>(block)->size = size;
  return static_cast<Header*>(block) + 1;
}

void release(void* pointer, void* /*user*/) {
  if (pointer == nullptr) {
    return;
  }
  Header* header = static_cast<Header*>(pointer) - 1;
  if (header->size >= kMappedFrom) {
    platform::UnmapPages(header, sizeof(Header) + header->size);
  } else {
    std::free(header);
  }
}

void* allocateZeroed(std::size_t count, std::size_t size, void* user) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    return nullptr;
  }
  void* block = allocate(count * size, user);
  // Mapped pages arrive zeroed already.
  if (block != nullptr && count * size < kMappedFrom) {
    std::memset(block, 0, count * size);
  }
  return block;
}

void* reallocate(void* pointer, std::size_t size, void* user) {
  if (pointer == nullptr) {
    return allocate(size, user);
  }
  const std::size_t old = (static_cast<Header*>(pointer) - 1)->size;
  void* moved = allocate(size, user);
  if (moved == nullptr) {
    return nullptr;
  }
  std::memcpy(moved, pointer, old < size ? old : size);
  release(pointer, user);
  return moved;
}

}  // namespace

nghttp2_mem* Http2Memory() {
  // nghttp2 takes a non-const pointer but never writes through it.
  static nghttp2_mem memory{nullptr, allocate, release, allocateZeroed, reallocate};
  return &memory;
}

}  // namespace kavrolab::server
