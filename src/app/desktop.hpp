// What the desktop user sees outside the web page: message boxes, in
// Indonesian or English, and the one way start-up gives up (Fatal).
#pragma once

#include <string>
#include <string_view>

namespace kavrolab::app {

class Desktop {
 public:
  explicit Desktop(bool indonesian) : indonesian_(indonesian) {}

  [[nodiscard]] bool indonesian() const { return indonesian_; }

  // The Indonesian text when the user reads Indonesian, else the English one.
  [[nodiscard]] std::string_view T(std::string_view indonesian, std::string_view english) const {
    return indonesian_ ? indonesian : english;
  }

  // Logs the message, then shows it (a dialog with a display, else standard
  // error) and returns when the user has closed it.
  void Message(const std::string& title, const std::string& text, bool warning) const;

  // Logs `message` as ERROR, shows it with a warning and ends the process
  // with exit code 1.
  [[noreturn]] void Fatal(const std::string& message) const;

 private:
  bool indonesian_;
};

}  // namespace kavrolab::app
