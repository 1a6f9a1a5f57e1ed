// What the tray shows: a one-line summary of the agent's state, whether it
// needs the user's attention, whether the local CA is trusted, and the
// addresses its menu items open. StatusService fills the first four fields; the
// agent lifecycle adds the log folder and the two addresses.
#pragma once

#include <string>

namespace kavrolab::status {

struct Status {
  bool Ready = false;    // false shows the warning icon
  bool Warning = false;  // something needs attention; true shows the warning icon
  std::string Line;      // the status line of the menu and the tooltip
  bool Trusted = false;  // the system trusts the local CA
  std::string LogDir;    // the agent's log folder
  std::string WebURL;    // the web application
  std::string LocalURL;  // the agent's own home page, https when trusted
};

}  // namespace kavrolab::status
