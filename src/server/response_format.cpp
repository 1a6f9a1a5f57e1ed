/*
 * Builds HTTP/1.1 response bytes and holds the formatting rules shared with HTTP/2: status
 * clamping, body permission, header filtering, the Content-Length choice and the Date value.
 * SerializeHttp1Response clamps the status first, so every later check sees the wire value. It
 * copies only handler fields that pass IsSafeField and are not server-owned, then adds Date,
 * Content-Length and Connection itself.
 */
#include "server/response_format.hpp"

#include <array>
#include <boost/beast/http/status.hpp>

#include "base/text.hpp"

namespace kavrolab::server {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool hasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end the view at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss time{secs - day};
  // c_encoding maps Sunday to 0, matching the order of kWeekdays; months count from 1, hence the
  // minus one below.
  const std::string_view weekdayName = kWeekdays[weekday{day}.c_encoding()];
  const std::string_view monthName = kMonths[static_cast<unsigned>(date.month()) - 1];
  std::string text;
  // 29 is the length of the fixed format, e.g. "Sun, 06 Nov 1994 08:49:37 GMT", for four-digit
  // years.
  text.reserve(29);
  text += weekdayName;
  text += ", ";
  base::AppendZeroPadded(text, static_cast<int>(static_cast<unsigned>(date.day())), 2);
  text += ' ';
  text += monthName;
  text += ' ';
  base::AppendZeroPadded(text, static_cast<int>(date.year()), 4);
  text += ' ';
  base::AppendZeroPadded(text, static_cast<int>(time.hours().count()), 2);
  text += ':';
  base::AppendZeroPadded(text, static_cast<int>(time.minutes().count()), 2);
  text += ':';
  base::AppendZeroPadded(text, static_cast<int>(time.seconds().count()), 2);
  text += " GMT";
  return text;
}

bool StatusAllowsBody(int status) {
  return status >= 200 && status != 204 && status != 304;
}

int WireStatus(int status) {
  return (status >= 100 && status <= 999) ? status : 500;
}

bool IsServerOwnedField(std::string_view name) {
  for (const std::string_view owned :
       {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Proxy-Connection",
        "Upgrade", "TE", "Trailer"}) {
    if (EqualsIgnoreCase(name, owned)) {
      return true;
    }
  }
  return false;
}

bool IsSafeField(std::string_view name, std::string_view value) {
  return !name.empty() && name.find(':') == std::string_view::npos &&
         name.find(' ') == std::string_view::npos && !hasLineBreakOrNul(name) &&
         !hasLineBreakOrNul(value);
}

std::string ContentLength(const Response& response, bool head) {
  // A HEAD answer may state the length of the body it leaves out.
  const std::string_view declared = response.headers.Get("Content-Length");
  // Example: a HEAD answer with an empty body and a declared "1024" gives "1024". A non-numeric or
  // longer-than-19-digit value, a non-empty body, or a non-HEAD answer gives the body's real size
  // instead.
  const bool digits = !declared.empty() && declared.size() <= 19 &&
                      declared.find_first_not_of("0123456789") == std::string_view::npos;
  if (head && response.body.empty() && digits) {
    return std::string(declared);
  }
  return std::to_string(response.body.size());
}

std::string SerializeHttp1Response(const Response& response, const Http1Framing& framing) {
  const int status = WireStatus(response.status);
  const bool bodyAllowed = StatusAllowsBody(status);
  std::string out;
  // Only an estimate: 192 bytes for the status line and server fields plus 48 per handler field; a
  // longer answer just reallocates.
  out.reserve(192 + response.headers.fields().size() * 48 + response.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast gives this placeholder for codes it does not know, e.g. 599; the reason is then left out
  // and the line is "HTTP/1.1 599 " followed by CRLF.
  if (reason != "<unknown-status>") {
    out.append(reason.data(), reason.size());
  }
  out += "\r\n";
  for (const auto& [name, value] : response.headers.fields()) {
    if (IsSafeField(name, value) && !IsServerOwnedField(name)) {
      appendField(out, name, value);
    }
  }
  // A handler's own Date passed the filter above and is kept; only a missing one is generated from
  // the current time.
  if (!response.headers.Has("Date")) {
    appendField(out, "Date", HttpDate(std::chrono::system_clock::now()));
  }
  // Written for HEAD answers too, so the client learns the size of the body that is left out.
  if (bodyAllowed) {
    appendField(out, "Content-Length", ContentLength(response, framing.head));
  }
  if (framing.close) {
    appendField(out, "Connection", "close");
  } else if (framing.keepAliveHeader) {
    appendField(out, "Connection", "keep-alive");
  }
  out += "\r\n";
  if (bodyAllowed && !framing.head) {
    out += response.body;
  }
  return out;
}

}  // namespace kavrolab::server
