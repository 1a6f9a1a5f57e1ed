// The parent watch: a callback when the process that started the agent ends.
#pragma once

#include <functional>

#include "platform/process_watch.hpp"

namespace kavrolab::instance {

using ParentWatch = platform::ProcessWatch;

// Calls `callback` once, on the watch's own thread, when process `pid` ends;
// at once when it cannot be watched (already gone). Destroying the returned
// watch stops the wait and joins its thread.
[[nodiscard]] ParentWatch WatchParent(int pid, std::function<void()> callback);

}  // namespace kavrolab::instance
