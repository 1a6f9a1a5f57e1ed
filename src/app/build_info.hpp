// The agent's fixed identity under the names the app code uses; the
// constants live in base so that the API's status document can report them.
#pragma once

#include "base/build_info.hpp"

namespace kavrolab::app {

using base::kCommit;
using base::kDisplayName;
using base::kServiceName;
using base::kVersion;

}  // namespace kavrolab::app
