// Console attachment for the one-shot modes. A Windows program built for the
// graphical subsystem must attach to its parent's console to print; on Linux
// the process already writes to the terminal it was started from.
#pragma once

namespace kavrolab::platform {

void AttachParentConsole();

}  // namespace kavrolab::platform
