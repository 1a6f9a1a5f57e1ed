/*
 * Shows a message in a zenity dialog when a graphical display is set and zenity is on PATH. When
 * either is missing, or the dialog cannot be run, the text goes to standard error as "title:
 * text".
 */
#include "platform/message_box.hpp"

#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/subprocess.hpp"

namespace kavrolab::platform {
namespace {

bool hasDisplay() {
  return !GetEnv("DISPLAY").empty() || !GetEnv("WAYLAND_DISPLAY").empty();
}

}  // namespace

void ShowMessageBox(const std::string& title, const std::string& text, bool warning) {
  if (hasDisplay() && FindInPath("zenity")) {
    SpawnOptions options;
    // --no-markup: the text is shown as written, never read as Pango markup.
    options.argv = {"zenity", warning ? "--warning" : "--info", "--no-markup", "--title=" + title,
                    "--text=" + text};
    std::error_code ec;
    const Completed done = RunToCompletion(options, std::chrono::hours(24), ec);
    // Exit codes 0 and 1 both count as shown; a spawn error, a signal or any other code falls back
    // to standard error.
    if (!ec && done.status.Exited() && (done.status.code == 0 || done.status.code == 1)) {
      return;
    }
  }
  WriteStandardError(title + ": " + text + "\n");
}

}  // namespace kavrolab::platform
