#include "app/desktop.hpp"

#include <cstdlib>

#include "app/build_info.hpp"
#include "base/log.hpp"
#include "platform/message_box.hpp"

namespace kavrolab::app {

void Desktop::Message(const std::string& title, const std::string& text, bool warning) const {
  base::log::Line(warning ? base::log::kWarn : base::log::kInfo, "pesan: %s: %s", title, text);
  platform::ShowMessageBox(title, text, warning);
}

void Desktop::Fatal(const std::string& message) const {
  base::log::Errorf("%s", message);
  // Already logged as ERROR above, so the box is shown without a second line.
  platform::ShowMessageBox(std::string(kDisplayName), message, /*warning=*/true);
  std::exit(1);
}

}  // namespace kavrolab::app
