// Query string values.
#include "http/query.hpp"

#include "base/percent.hpp"

namespace kavrolab::http {

std::string QueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    // After the last pair the rest becomes empty, which ends the loop.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) {
      continue;
    }
    const auto eq = pair.find('=');
    // Name and value are decoded before comparing, so "a+b=1" or "a%20b=1" matches the key "a b";
    // a failed decode of either skips the pair.
    const auto name = base::PercentDecode(pair.substr(0, eq), base::Plus::kSpace);
    const auto value =
        base::PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                            base::Plus::kSpace);
    // Only the first match counts: "k=1&k=2" gives "1".
    if (name && value && *name == key) {
      return *value;
    }
  }
  return {};
}

}  // namespace kavrolab::http
