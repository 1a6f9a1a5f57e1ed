#include "platform/heap.hpp"

#include <malloc.h>

namespace kavrolab::platform {

void ReleaseFreeHeap() {
  // With no padding glibc also gives back the free pages inside each arena,
  // not only those at its top.
  (void)malloc_trim(0);
}

}  // namespace kavrolab::platform
