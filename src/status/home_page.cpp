// The home page "GET /": refused to web pages, shown to a person.
#include "status/home_page.hpp"

#include "base/format.hpp"
#include "settings/settings_defaults.hpp"

namespace kavrolab::status {
namespace {

// Light and dark colour schemes by the user's preference; "ok" green,
// "warn" amber.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;--bg:#eef3f8;--card:#fff;--text:#1d2733;--muted:#5b6878;"
    "--line:#dde4ec;--link:#0b5cad;--ok:#1a7f37;--warn:#9a5b00}"
    "@media (prefers-color-scheme:dark){:root{--bg:#0f1720;--card:#17212c;--text:#e6edf3;"
    "--muted:#9aa7b4;--line:#2a3744;--link:#58a6ff;--ok:#3fb950;--warn:#e3a008}}"
    "body{margin:0;padding:32px 16px;background:var(--bg);color:var(--text);"
    "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,Ubuntu,sans-serif;line-height:1.5}"
    "main{box-sizing:border-box;max-width:640px;margin:0 auto;padding:24px;"
    "background:var(--card);border-radius:12px;box-shadow:0 1px 4px rgba(0,0,0,.15)}"
    "h1{margin:0 0 8px;font-size:1.35rem}"
    "p{margin:0 0 16px;color:var(--muted)}"
    "a{color:var(--link)}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{padding:8px 0;border-top:1px solid var(--line);text-align:left;vertical-align:top}"
    "th{width:38%;padding-right:12px;font-weight:600}"
    "td{overflow-wrap:anywhere}"
    ".ok{color:var(--ok)}"
    ".warn{color:var(--warn)}";

// One table row; ok picks the cell's class, "ok" for green and "warn" for amber.
struct Row {
  std::string_view label;
  std::string value;
  bool ok;
};

// The version is shown only for a ready component; otherwise a not-installed text appears.
std::string orMissing(const Component& part) {
  return part.Ready ? part.Version : "Belum terpasang";
}

std::string rowsHTML(const StatusResponse& status, int port, std::string_view dataRoot) {
  const auto& toolchain = status.Toolchain;
  const bool trusted = status.Certificate.Trusted;
  // The library row is always ok because a missing library is shown as installed automatically;
  // the certificate, CLI, core and test rows are ok only when ready.
  const Row rows[] = {
      {"Status", "Berjalan (" + status.Agent.Owner + ")", true},
      {"Alamat", base::Format("https://127.0.0.1:%d dan http://127.0.0.1:%d", port, port), true},
      {"Sertifikat HTTPS",
       trusted ? "Dipercaya sistem" : "Belum dipercaya — browser memakai http://127.0.0.1",
       trusted},
      {"Arduino CLI", orMissing(toolchain.ArduinoCLI), toolchain.ArduinoCLI.Ready},
      {"Core ESP32", orMissing(toolchain.ESP32Core), toolchain.ESP32Core.Ready},
      {"Kompilasi uji", toolchain.SmokeTest.Ready ? "Berhasil" : "Belum dijalankan",
       toolchain.SmokeTest.Ready},
      {"Library KavroLab",
       toolchain.BundledLibrary.Ready ? toolchain.BundledLibrary.Version : "Akan dipasang otomatis",
       true},
      {"Folder data", std::string(dataRoot), true},
  };
  std::string html;
  // Both label and value are escaped, since values such as the owner or the data folder come from
  // outside the page.
  for (const auto& item : rows) {
    html += "<tr><th>" + htmlEscape(item.label) + "</th><td class=\"" + (item.ok ? "ok" : "warn") +
            "\">" + htmlEscape(item.value) + "</td></tr>\n";
  }
  return html;
}

}  // namespace

// The output is reserved at the input size and grows for each reference, so "a<b" becomes "a&lt;b"
// and any other char is copied unchanged.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The page's only style is the inline sheet, which is what kHomePageCSP allows; the version and
// the constant address are escaped as well.
std::string homePageHTML(const StatusResponse& status, int port, std::string_view dataRoot) {
  std::string html =
      "<!doctype html>\n"
      "<html lang=\"id\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Kavro Lab Local Agent</title>\n"
      "<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<main>\n";
  html += "<h1>Kavro Lab Local Agent " + htmlEscape(status.Version) + "</h1>\n";
  // The platform's own address, not a configured one.
  html += "<p>Agent berjalan di komputer ini. Buka <a href=\"" +
          htmlEscape(settings::defaults::kWebURL) + "\">" +
          htmlEscape(settings::defaults::kPlatformDomain) +
          "</a> untuk mengompilasi dan mengunggah firmware.</p>\n";
  // The rows sit between the heading and the end of main.
  html += "<table>\n" + rowsHTML(status, port, dataRoot) + "</table>\n";
  html += "</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace kavrolab::status
