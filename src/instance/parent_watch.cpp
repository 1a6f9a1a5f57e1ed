// The parent watch over the platform's process watch.
#include "instance/parent_watch.hpp"

namespace kavrolab::instance {

ParentWatch WatchParent(int pid, std::function<void()> callback) {
  return platform::ProcessWatch::Start(pid, std::move(callback));
}

}  // namespace kavrolab::instance
