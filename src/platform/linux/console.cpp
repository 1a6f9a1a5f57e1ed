#include "platform/console.hpp"

namespace kavrolab::platform {

void AttachParentConsole() {
  // Standard output and error are already the parent's terminal or pipes.
}

}  // namespace kavrolab::platform
