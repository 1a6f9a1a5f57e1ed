// Memory straight from the system in whole pages. A page is resident only
// once it is written, and goes back to the system when unmapped, which the
// general-purpose heap does not promise for blocks of a few kilobytes.
#pragma once

#include <cstddef>

namespace kavrolab::platform {

// `bytes` of zeroed memory rounded up to whole pages, or nullptr.
[[nodiscard]] void* MapPages(std::size_t bytes);

// Gives back memory from MapPages; `bytes` as asked for then.
void UnmapPages(void* address, std::size_t bytes);

}  // namespace kavrolab::platform
