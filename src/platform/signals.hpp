// Interrupt and terminate signals, received synchronously by a waiting
// thread instead of an asynchronous handler.
#pragma once

namespace kavrolab::platform {

// Blocks the interrupt and terminate signals in the calling thread and in
// every thread it starts afterwards. Call first thing in main.
void BlockTerminationSignals();

// Waits until the process receives an interrupt or terminate signal.
void WaitForTerminationSignal();

}  // namespace kavrolab::platform
