// The heap allocator keeps memory freed by the program for later reuse; an
// agent that idles for hours beside the browser should not hold on to what a
// burst of work needed at its peak.
#pragma once

namespace kavrolab::platform {

// Returns the whole free pages the allocator keeps, in every thread's heap,
// to the system. Costs little when there is nothing to return; memory used
// again afterwards is faulted back in.
void ReleaseFreeHeap();

}  // namespace kavrolab::platform
