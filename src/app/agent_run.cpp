#include "app/agent_run.hpp"

#include "app/build_info.hpp"
#include "base/log.hpp"
#include "platform/process_info.hpp"
#include "platform/signals.hpp"

namespace kavrolab::app {

int RunAgent(const AgentArgs& args, const Desktop& /*desktop*/) {
  base::log::Infof("%s %s (%s) mulai: os=%s/%s owner=%s pid=%d data=%s", kDisplayName, kVersion,
                   kCommit, platform::OperatingSystemName(), platform::ArchitectureName(),
                   args.owner, platform::CurrentProcessId(), args.layout.Root.string());
  platform::WaitForTerminationSignal();
  base::log::Infof("berhenti: %s", "sinyal sistem");
  return 0;
}

}  // namespace kavrolab::app
