// The home page: refused to web pages, shown to a person with its headers,
// rows and escaping.
#include "status/home_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "status_fixture.hpp"

namespace kavrolab::status {
namespace {

using apitest::BodyJSON;
using apitest::Call;
using apitest::HeaderValues;
using apitest::kAllowedOrigin;
using apitest::MakeRequest;
using apitest::StatusFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A request carrying the allowed Origin gets the JSON 404 envelope, not the page.
TEST(HomePage, WebPagesGetTheJSONNotFound) {
  StatusFixture f;
  const server::Response response =
      Call(f.api->Handler(), MakeRequest("GET", "/", {{"Origin", std::string(kAllowedOrigin)}}));
  EXPECT_EQ(response.status, 404);
  const auto body = BodyJSON(response);
  EXPECT_EQ(body.at("error_code"), "AGENT_ENDPOINT_NOT_FOUND");
  EXPECT_EQ(body.at("message"), "Tidak ditemukan.");
  EXPECT_THAT(HeaderValues(response, "Content-Type"),
              ElementsAre("application/json; charset=utf-8"));
}

// A request with no Origin gets the HTML page, which must not be stored in a cache and is held to
// a policy allowing only inline styles.
TEST(HomePage, PersonGetsTheHTMLWithItsHeaders) {
  StatusFixture f;
  const server::Response response = Call(f.api->Handler(), MakeRequest("GET", "/"));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(HeaderValues(response, "Content-Type"), ElementsAre("text/html; charset=utf-8"));
  EXPECT_THAT(HeaderValues(response, "Cache-Control"), ElementsAre("no-store"));
  EXPECT_THAT(HeaderValues(response, "Content-Security-Policy"),
              ElementsAre("default-src 'none'; style-src 'unsafe-inline'"));
  const std::string& html = response.body;
  EXPECT_THAT(html, HasSubstr("<html lang=\"id\">"));
  EXPECT_THAT(html, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(html, HasSubstr("<meta name=\"viewport\""));
  EXPECT_THAT(html, HasSubstr("<title>Kavro Lab Local Agent</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>Kavro Lab Local Agent 3.1.0</h1>"));
  EXPECT_THAT(html, HasSubstr("<p>Agent berjalan di komputer ini. Buka "
                              "<a href=\"https://kavrolab.id/app\">kavrolab.id</a> untuk "
                              "mengompilasi dan mengunggah firmware.</p>"));
  EXPECT_THAT(html, HasSubstr("<tr><th>Status</th><td class=\"ok\">Berjalan (tray)</td></tr>"));
  EXPECT_THAT(html, HasSubstr("<tr><th>Alamat</th><td class=\"ok\">https://127.0.0.1:8991 dan "
                              "http://127.0.0.1:8991</td></tr>"));
  // The data-folder row shows the layout root exactly as the fixture computed it.
  EXPECT_THAT(html, HasSubstr("<tr><th>Folder data</th><td class=\"ok\">" + f.layout.Root.string() +
                              "</td></tr>"));
  // Nothing the policy would block: no scripts, images or outside resources.
  for (const char* banned : {"<script", "<img", "<link", "src=", "url("}) {
    EXPECT_THAT(html, Not(HasSubstr(banned))) << banned;
  }
}

TEST(HomePage, AlwaysShowsAFreshDocument) {
  StatusFixture f;
  (void)f.get();  // cached without a CLI
  f.installCLI("1.5.1");
  const server::Response response = Call(f.api->Handler(), MakeRequest("GET", "/"));
  EXPECT_THAT(response.body, HasSubstr("<tr><th>Arduino CLI</th><td class=\"ok\">1.5.1</td></tr>"));
}

TEST(HomePage, DataRootIsEscaped) {
  testing::TempDir outer;
  // A data root holding all five special characters must appear escaped, and the raw "a<b>" must
  // never appear.
  StatusFixture f(outer.path() / "a<b>&\"c'");
  const server::Response response = Call(f.api->Handler(), MakeRequest("GET", "/"));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body,
              HasSubstr((outer.path() / "a&lt;b&gt;&amp;&#34;c&#39;").string() + "</td></tr>"));
  EXPECT_THAT(response.body, Not(HasSubstr("a<b>")));
}

TEST(HomePage, EscapesTheFiveCharacters) {
  // Each & is escaped, including one that already starts an entity. Quotes become numeric
  // references and non-ASCII text passes unchanged.
  EXPECT_EQ(htmlEscape("a&b'c<d>e\"f"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(htmlEscape("Siap · ok — ✓"), "Siap · ok — ✓");
}

struct RowCase {
  std::string name;
  StatusResponse status;
  std::vector<std::string> wantRows;
};

// Every part ready, with the owner "headless". Each row should show the ok class with its version
// or verdict.
StatusResponse readyStatus() {
  StatusResponse status;
  status.Version = "3.1.0";
  status.Agent.Owner = "headless";
  status.Certificate.Trusted = true;
  status.Toolchain.Ready = true;
  status.Toolchain.ArduinoCLI = {.Ready = true, .Version = "1.5.1"};
  status.Toolchain.ESP32Core = {.Ready = true, .Version = "3.3.11"};
  status.Toolchain.SmokeTest = {.Ready = true, .TestedAt = "2025-03-01T07:00:00Z"};
  status.Toolchain.BundledLibrary = {.Ready = true, .Version = "1.4.0"};
  return status;
}

// Only the version, the owner and a library that is not yet installed are set. Every other part
// keeps its defaults.
StatusResponse notReadyStatus() {
  StatusResponse status;
  status.Version = "3.1.0";
  status.Agent.Owner = "browser";
  status.Toolchain.BundledLibrary = {.Ready = false, .Version = "1.4.0"};
  return status;
}

// Each case must produce its own rows. A library that is not yet installed still shows the ok
// class, because it will be installed automatically.
TEST(HomePage, RowsAndTheirClasses) {
  const RowCase cases[] = {
      {"ready",
       readyStatus(),
       {
           "<tr><th>Status</th><td class=\"ok\">Berjalan (headless)</td></tr>",
           "<tr><th>Sertifikat HTTPS</th><td class=\"ok\">Dipercaya sistem</td></tr>",
           "<tr><th>Arduino CLI</th><td class=\"ok\">1.5.1</td></tr>",
           "<tr><th>Core ESP32</th><td class=\"ok\">3.3.11</td></tr>",
           "<tr><th>Kompilasi uji</th><td class=\"ok\">Berhasil</td></tr>",
           "<tr><th>Library KavroLab</th><td class=\"ok\">1.4.0</td></tr>",
       }},
      {"nothing ready",
       notReadyStatus(),
       {
           "<tr><th>Status</th><td class=\"ok\">Berjalan (browser)</td></tr>",
           "<tr><th>Sertifikat HTTPS</th><td class=\"warn\">Belum dipercaya — browser memakai "
           "http://127.0.0.1</td></tr>",
           "<tr><th>Arduino CLI</th><td class=\"warn\">Belum terpasang</td></tr>",
           "<tr><th>Core ESP32</th><td class=\"warn\">Belum terpasang</td></tr>",
           "<tr><th>Kompilasi uji</th><td class=\"warn\">Belum dijalankan</td></tr>",
           "<tr><th>Library KavroLab</th><td class=\"ok\">Akan dipasang otomatis</td></tr>",
       }},
  };
  for (const auto& c : cases) {
    // The page is built with port 8991 and data root "/data".
    const std::string html = homePageHTML(c.status, 8991, "/data");
    for (const auto& row : c.wantRows) {
      EXPECT_THAT(html, HasSubstr(row)) << c.name;
    }
    // Eight rows, in the order of the table.
    std::vector<std::string> labels;
    // Collects the text between each "<th>" and its "</th>". The +4 skips the opening tag, and the
    // length is the closing tag's position minus the text's start.
    for (auto at = html.find("<th>"); at != std::string::npos; at = html.find("<th>", at + 1)) {
      labels.push_back(html.substr(at + 4, html.find("</th>", at) - at - 4));
    }
    EXPECT_THAT(labels,
                ElementsAre("Status", "Alamat", "Sertifikat HTTPS", "Arduino CLI", "Core ESP32",
                            "Kompilasi uji", "Library KavroLab", "Folder data"))
        << c.name;
  }
}

}  // namespace
}  // namespace kavrolab::status
