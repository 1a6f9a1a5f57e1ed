#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kavrolab::platform {

bool FillRandom(std::span<std::byte> out) {
  // getrandom returns at most 32 MiB per call and may be interrupted.
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace kavrolab::platform
