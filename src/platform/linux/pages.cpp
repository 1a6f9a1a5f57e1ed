/*
 * Maps and unmaps private anonymous read-write pages, which the kernel hands out zero-filled; a
 * failed mapping is reported as null.
 */
#include "platform/pages.hpp"

#include <sys/mman.h>

namespace kavrolab::platform {

void* MapPages(std::size_t bytes) {
  void* address =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

void UnmapPages(void* address, std::size_t bytes) {
  if (address != nullptr) {
    ::munmap(address, bytes);
  }
}

}  // namespace kavrolab::platform
