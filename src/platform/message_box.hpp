// A modal message for the desktop user, owned by no window.
#pragma once

#include <string>

namespace kavrolab::platform {

// Shows the message and returns when the user has closed it. Without a
// graphical session (or a dialog program) the text goes to standard error.
void ShowMessageBox(const std::string& title, const std::string& text, bool warning);

}  // namespace kavrolab::platform
