// The small HTML page at "/" for a person who opens the agent's address in
// a browser: the status document as a table, with no scripts and no
// resources beyond one inline style sheet.
#pragma once

#include <string>
#include <string_view>

#include "status/status.hpp"

namespace kavrolab::status {

// The only style allowed: the page's own inline sheet.
inline constexpr std::string_view kHomePageCSP = "default-src 'none'; style-src 'unsafe-inline'";

// The text with &, ', <, > and " replaced by character references.
[[nodiscard]] std::string htmlEscape(std::string_view text);

// The whole page for `status`, the listening `port` and the data root.
[[nodiscard]] std::string homePageHTML(const StatusResponse& status, int port,
                                       std::string_view dataRoot);

}  // namespace kavrolab::status
