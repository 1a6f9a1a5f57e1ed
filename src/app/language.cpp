/*
 * Decides once whether desktop texts are Indonesian: the locale variables are read first, and only
 * when all four are empty does the interface language id decide.
 */
#include "app/language.hpp"

#include <cctype>
#include <string>

namespace kavrolab::app {
namespace {

constexpr unsigned kLangIndonesian = 0x21;
constexpr unsigned kPrimaryLanguageMask = 0x3FF;

bool startsWithIndonesian(const std::string& value) {
  // Shorter values, such as "i", never match.
  if (value.size() < 2) {
    return false;
  }
  const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
  const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(value[1])));
  return a == 'i' && (b == 'd' || b == 'n');
}

}  // namespace

bool DetectIndonesian(const platform::EnvLookup& env, std::optional<unsigned> uiLanguageId) {
  // The first non-empty variable settles it, even when it names another language: LANG=en_US with
  // LANGUAGE=id gives English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    if (const std::string value = env(name); !value.empty()) {
      return startsWithIndonesian(value);
    }
  }
  if (!uiLanguageId) {
    return false;
  }
  return *uiLanguageId == 0 || (*uiLanguageId & kPrimaryLanguageMask) == kLangIndonesian;
}

}  // namespace kavrolab::app
