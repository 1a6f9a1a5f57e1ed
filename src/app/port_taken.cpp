/*
 * Decides how the agent leaves when its port is taken, based on a probe of the program holding it.
 * LooksLikeAgent treats the holder as an agent when the probe found it and it reports the service
 * name, no name at all, or any version. HandlePortTaken returns 0 or kExitAnotherAgent for an
 * agent and kExitPortHeld otherwise. It shows a dialog through Desktop except when a parent
 * process id is set or, for an agent, the run is in the background or the owner is "headless".
 */
#include "app/port_taken.hpp"

#include "app/build_info.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace kavrolab::app {

bool LooksLikeAgent(const instance::ProbeResult& probe) {
  return probe.Found &&
         (probe.Name == kServiceName || probe.Name.empty() || !probe.Version.empty());
}

int HandlePortTaken(const PortTakenContext& context, const instance::ProbeResult& probe,
                    const base::Error& startError, const Desktop& desktop) {
  const std::string title(kDisplayName);
  if (LooksLikeAgent(probe)) {
    base::log::Infof("agent lain sudah berjalan di port %d (%s %s); keluar", context.port,
                     probe.Name, probe.Version);
    // A background start that finds an agent already running counts as success, with exit code 0
    // and no dialog.
    if (context.background) {
      return 0;
    }
    if (context.parentPid != 0 || context.owner == "headless") {
      return kExitAnotherAgent;
    }
    const std::string text =
        desktop.indonesian() ? "Kavro Lab Local Agent sudah berjalan (versi " + probe.Version +
                                   "). Ikonnya ada di area notifikasi, dekat jam."
                             : "Kavro Lab Local Agent is already running (version " +
                                   probe.Version + "). Look for its icon in the notification area.";
    desktop.Message(title, text, /*warning=*/false);
    return kExitAnotherAgent;
  }
  base::log::Errorf("port %d dipakai program lain: %v", context.port, startError);
  // With a parent process id set, no dialog is shown in either branch; only the exit code reports
  // the cause.
  if (context.parentPid != 0) {
    return kExitPortHeld;
  }
  // Shown even in the background: nothing else tells the user why the
  // agent did not start.
  const std::string text = base::Format(
      desktop.T("Port %d sudah dipakai program lain, jadi agent tidak dapat berjalan. Tutup "
                "program tersebut (mis. agent versi lama) lalu jalankan agent lagi.",
                "Port %d is used by another program. Close it (e.g. an old agent) and start the "
                "agent again."),
      context.port);
  desktop.Message(title, text, /*warning=*/true);
  return kExitPortHeld;
}

}  // namespace kavrolab::app
