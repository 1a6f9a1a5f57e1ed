#include "platform/ui_language.hpp"

namespace kavrolab::platform {

std::optional<unsigned> UserInterfaceLanguageId() {
  // Linux desktops express the language only through LANG and friends.
  return std::nullopt;
}

}  // namespace kavrolab::platform
