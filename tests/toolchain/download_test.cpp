// Downloads against the local file server (faults included), the proxy rule,
// checksums and archive extraction.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/archive.hpp"
#include "toolchain/archive_builder.hpp"
#include "toolchain/checksum.hpp"
#include "toolchain/http_client.hpp"
#include "toolchain/proxy.hpp"

namespace kavrolab::toolchain {
namespace {

using namespace std::chrono_literals;
using kavrolab::testing::Fault;
using kavrolab::testing::FileServer;
using kavrolab::testing::ReadFile;
using kavrolab::testing::TempDir;
using kavrolab::testing::WaitUntil;
using kavrolab::testing::WriteFile;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using testing::WriteArchive;

using Env = std::map<std::string, std::string, std::less<>>;

// The env lookup uses the map's transparent std::less<>, so a string_view name finds its entry
// without building a string. A name that is absent yields an empty string. The system callback
// returns `system` exactly as given.
ProxySources sourcesOf(Env env, std::string system = {}) {
  ProxySources sources;
  sources.env = [env = std::move(env)](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  sources.system = [system] { return system; };
  return sources;
}

// A client like the agent's, with the proxy rule reading `env`.
HttpClient clientWith(Env env) {
  // The proxy lambda owns its copy of the sources and calls ProxyURL whenever the client asks, so
  // the real process environment is never read.
  HttpClient client = Client(10s);
  client.proxy = [sources = sourcesOf(std::move(env))] { return ProxyURL(sources); };
  return client;
}

HttpClient directClient() {
  // With an empty env and no system value ProxyURL gives no proxy, so every request goes straight
  // to its host.
  return clientWith({});
}

// One progress callback: bytes written so far and the expected total, which is -1 when the length
// is unknown.
struct Report {
  std::int64_t done;
  std::int64_t total;
};

// Byte i is the letter (i*7 + i/251) % 26, e.g. i=1 gives 'h' and i=251 gives 1758 % 26 = 16, 'q'.
// The i/251 term shifts the cycle, so the data does not repeat every 26 bytes and misplaced blocks
// show up as mismatches.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  base::Status get(const std::string& path, std::vector<Report>* reports = nullptr,
                   const base::CancellationToken& token = {}) {
    // Downloads the server path into dest_ through a direct client. Progress is collected only
    // when reports is non-null.
    return download(token, directClient(), server_.BaseURL() + path, dest_,
                    [reports](std::int64_t done, std::int64_t total) {
                      if (reports != nullptr) {
                        reports->push_back({done, total});
                      }
                    });
  }

  FileServer server_;
  TempDir tmp_;
  std::filesystem::path dest_ = tmp_ / "out.bin";
};

TEST_F(DownloadTest, WritesTheBodyAndReportsTheFinalTotal) {
  // Over 3 MiB with a 17-byte tail, so the body needs many reads and its size is not a round
  // number.
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  server_.Put("/a.bin", body);
  std::vector<Report> reports;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(get("/a.bin", &reports).ok());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ReadFile(dest_), body);
  ASSERT_FALSE(reports.empty());
  // At most one report per 300 ms, plus the final one.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(elapsed / 300ms) + 1);
  EXPECT_EQ(reports.back().done, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(reports.back().total, static_cast<std::int64_t>(body.size()));
  // The download must send the agent's own User-Agent.
  EXPECT_EQ(server_.LastUserAgent("/a.bin"), "KavroLab-Agent");
}

TEST_F(DownloadTest, UnknownLengthReportsMinusOne) {
  const std::string body = pattern(600 * 1024);
  // kNoContentLength leaves the length unknown, so every report's total must be -1 while the last
  // done still reaches the body size.
  server_.Put("/nolen", body, Fault::kNoContentLength);
  std::vector<Report> reports;
  ASSERT_TRUE(get("/nolen", &reports).ok());
  EXPECT_EQ(ReadFile(dest_), body);
  ASSERT_FALSE(reports.empty());
  for (const auto& r : reports) {
    EXPECT_EQ(r.total, -1);
  }
  EXPECT_EQ(reports.back().done, static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloadTest, OverwritesAnExistingFileFromTheStart) {
  // A 100000-byte file already sits at dest_. The download must truncate it, leaving just "hello"
  // and no trailing x's.
  WriteFile(dest_, std::string(100000, 'x'));
  server_.Put("/small", "hello");
  ASSERT_TRUE(get("/small").ok());
  EXPECT_EQ(ReadFile(dest_), "hello");
}

TEST_F(DownloadTest, FailuresCarryTheirText) {
  server_.Put("/gone", "x", Fault::kNotFound);
  server_.Put("/short", pattern(100000), Fault::kTruncated);
  const std::string host = "127.0.0.1:" + std::to_string(server_.Port());

  auto missing = get("/gone");
  ASSERT_FALSE(missing.ok());
  // download's 404 text ends with the server's host:port, and a bad status must not create dest_.
  EXPECT_EQ(missing.error().Text(), "HTTP 404 dari " + host);
  EXPECT_FALSE(std::filesystem::exists(dest_)) << "no file is created for a bad status";

  auto truncated = get("/short");
  ASSERT_FALSE(truncated.ok());
  // For a truncated body only the mention of the path is checked, not the exact wording.
  EXPECT_NE(truncated.error().Text().find("/short"), std::string::npos) << truncated.error().Text();

  // Nothing listens on loopback port 1, so the connection fails, and only the failure is checked.
  auto refused = download({}, directClient(), "http://127.0.0.1:1/x", dest_, {});
  EXPECT_FALSE(refused.ok());
}

TEST_F(DownloadTest, StalledBodyEndsWithTheTokensError) {
  server_.Put("/stall", pattern(1000), Fault::kStall);
  base::CancellationSource source;
  std::thread canceller([&] {
    // The canceller waits until the server has seen the request, so the cancel lands while the
    // body is stalled. Finishing within 5 s shows that the token, not a timeout, ended the wait.
    WaitUntil([&] { return server_.Hits("/stall") == 1; });
    source.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = get("/stall", nullptr, source.Token());
  canceller.join();
  ASSERT_FALSE(result.ok());
  // The failure carries the token's own text.
  EXPECT_EQ(result.error().Text(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DownloadTest, LateHeadersTimeOut) {
  server_.Put("/silent", "x", Fault::kNoHeaders);
  HttpClient client = directClient();
  // With kNoHeaders the server never answers. A 200 ms headerTimeout must end both download and
  // fetchSmall.
  client.headerTimeout = 200ms;
  auto result = download({}, client, server_.BaseURL() + "/silent", dest_, {});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().Text().find("timeout awaiting response headers"), std::string::npos);
  auto fetched = fetchSmall({}, client, server_.BaseURL() + "/silent");
  ASSERT_FALSE(fetched.ok());
}

TEST_F(DownloadTest, OverallTimeoutEndsAStalledBody) {
  server_.Put("/stall", pattern(1000), Fault::kStall);
  HttpClient client = directClient();
  // The overall timeout also bounds the body, so a stall after the headers still fails after about
  // 300 ms.
  client.timeout = 300ms;
  auto result = download({}, client, server_.BaseURL() + "/stall", dest_, {});
  ASSERT_FALSE(result.ok());
}

TEST_F(DownloadTest, FetchSmall) {
  server_.Put("/list.txt", "abc  file\n");
  server_.Put("/huge.txt", pattern(2 * 1024 * 1024));
  server_.Put("/gone", "", Fault::kNotFound);

  auto list = fetchSmall({}, directClient(), server_.BaseURL() + "/list.txt");
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_EQ(*list, "abc  file\n");
  EXPECT_EQ(server_.LastUserAgent("/list.txt"), "KavroLab-Agent");

  auto huge = fetchSmall({}, directClient(), server_.BaseURL() + "/huge.txt");
  ASSERT_TRUE(huge.ok()) << huge.error().Text();
  // fetchSmall keeps only the first 1 MiB (1048576 bytes) of a 2 MiB body and reports success
  // rather than an error.
  EXPECT_EQ(*huge, pattern(2 * 1024 * 1024).substr(0, 1024 * 1024));

  auto gone = fetchSmall({}, directClient(), server_.BaseURL() + "/gone");
  ASSERT_FALSE(gone.ok());
  // fetchSmall's 404 text carries no host, unlike download's.
  EXPECT_EQ(gone.error().Text(), "HTTP 404");
}

TEST_F(DownloadTest, ServerKeepsConnectionsAndCountsHits) {
  server_.Put("/a", "1");
  for (int i = 0; i < 3; ++i) {
    // The query differs on each request, but hits are counted by path, so /a shows 3. A direct
    // client never reaches the proxy counter.
    ASSERT_TRUE(
        fetchSmall({}, directClient(), server_.BaseURL() + "/a?x=" + std::to_string(i)).ok());
  }
  EXPECT_EQ(server_.Hits("/a"), 3);
  EXPECT_EQ(server_.Hits("/b"), 0);
  EXPECT_EQ(server_.ProxyHits(), 0);
}

// --- proxies ---

TEST(ProxyTest, ProxyURLFollowsTheHTTPSVariablesThenTheSystem) {
  struct Case {
    std::string name;
    Env env;
    std::string system;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "", std::nullopt},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:3128"}}, "", "http://p:3128"},
      {"lower case", {{"https_proxy", "http://q:1"}}, "", "http://q:1"},
      {"upper case first",
       {{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}},
       "",
       "http://a:1"},
      {"no scheme", {{"HTTPS_PROXY", "p:3128"}}, "", "http://p:3128"},
      {"HTTP_PROXY is not for HTTPS", {{"HTTP_PROXY", "http://h:1"}}, "", std::nullopt},
      {"ALL_PROXY is not read", {{"ALL_PROXY", "http://h:1"}}, "", std::nullopt},
      {"NO_PROXY names the release host",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.org, github.com"}},
       "",
       std::nullopt},
      {"NO_PROXY parent domain",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".com"}},
       "",
       std::nullopt},
      {"NO_PROXY star", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "", std::nullopt},
      {"NO_PROXY other host",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "hub.com"}},
       "",
       "http://p:1"},
      {"NO_PROXY other port",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "github.com:80"}},
       "",
       "http://p:1"},
      {"system", {}, "sys:8080", "http://sys:8080"},
      {"system with scheme", {}, "https://sys:8443", "https://sys:8443"},
      {"variable wins over system", {{"HTTPS_PROXY", "http://v:1"}}, "sys:8080", "http://v:1"},
      {"NO_PROXY leaves the system proxy",
       {{"HTTPS_PROXY", "http://v:1"}, {"NO_PROXY", "github.com"}},
       "sys:8080",
       "http://sys:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyURL(sourcesOf(c.env, c.system)), c.want) << c.name;
  }
}

TEST(ProxyTest, SystemProxyOnlyStandsBackForAnyVariable) {
  // SystemProxyOnly gives the system value only when none of these six variables is set, so even
  // HTTP_PROXY blocks it. A value of only spaces counts as unset, and an empty system value gives
  // nothing.
  for (std::string name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    EXPECT_EQ(SystemProxyOnly(sourcesOf({{name, "http://v:1"}}, "sys:1")), std::nullopt) << name;
  }
  EXPECT_EQ(SystemProxyOnly(sourcesOf({{"HTTP_PROXY", "  "}}, "sys:1")), "http://sys:1");
  EXPECT_EQ(SystemProxyOnly(sourcesOf({}, "")), std::nullopt);
  // With only HTTP_PROXY set neither gives a proxy.
  EXPECT_EQ(SystemProxyOnly(sourcesOf({{"HTTP_PROXY", "http://h:1"}})), std::nullopt);
  EXPECT_EQ(ProxyURL(sourcesOf({{"HTTP_PROXY", "http://h:1"}})), std::nullopt);
  // The test expects the real system lookup to give an empty string here.
  EXPECT_EQ(systemProxy(), "");
}

TEST(ProxyTest, ParseWinProxy) {
  // A bare value is trimmed and used as it is. In the semicolon list, an https= entry in any case
  // is preferred, otherwise the last http= entry wins (h4:81 over h1:80). Other schemes give
  // empty, entries without = are skipped, and a space before = stops the key from matching.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"host:8080", "host:8080"},
      {"  host:8080 ", "host:8080"},
      {"http=h1:80;https=h2:443", "h2:443"},
      {"HTTPS=h2:443;http=h1:80", "h2:443"},
      {"http=h1:80", "h1:80"},
      {"http=h1:80;HTTP=h4:81", "h4:81"},
      {"ftp=h3:21", ""},
      {"junk;http=h1:80;", "h1:80"},
      {"http =h1:80", ""},
      {"http=h1:80;socks", "h1:80"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(parseWinProxy(value), want) << value;
  }
}

TEST(ProxyTest, HostOf) {
  // The authority is kept with its port, and text without a scheme comes back whole. When a second
  // scheme follows the first, the result is "inner".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://downloads.example.com/a/b.zip", "downloads.example.com"},
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
      {"https://host", "host"},
      {"plain-text", "plain-text"},
      {"https://http://inner/x", "inner"},
  };
  for (const auto& [url, want] : cases) {
    EXPECT_EQ(hostOf(url), want) << url;
  }
}

// The proxy is a file server that also answers absolute-form requests, as
// a forward proxy receives them.
TEST(ProxyTest, DownloadsGoThroughTheHTTPSProxyButNeverForLoopback) {
  FileServer proxy;
  FileServer origin;
  TempDir tmp;
  proxy.Put("/v1/file.bin", "through the proxy");
  origin.Put("/v1/file.bin", "direct");
  const HttpClient client = clientWith({{"HTTPS_PROXY", proxy.BaseURL()}});

  ASSERT_TRUE(download({}, client, "http://release.invalid/v1/file.bin", tmp / "a", {}).ok());
  EXPECT_EQ(ReadFile(tmp / "a"), "through the proxy");
  EXPECT_EQ(proxy.ProxiedHosts(), std::vector<std::string>{"release.invalid"});

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string url = "http://" + host + ":" + std::to_string(origin.Port()) + "/v1/file.bin";
    ASSERT_TRUE(download({}, client, url, tmp / "b", {}).ok()) << host;
    EXPECT_EQ(ReadFile(tmp / "b"), "direct");
  }
  EXPECT_EQ(proxy.ProxyHits(), 1);
  EXPECT_EQ(origin.Hits("/v1/file.bin"), 2);
}

TEST(ProxyTest, NoProxyAndHTTPProxyLeaveRequestsDirect) {
  // NO_PROXY here names the release host, not release.invalid, yet the request still goes direct,
  // so the exclusion is judged against the release host rather than the URL fetched. HTTP_PROXY
  // alone is never used.
  FileServer proxy;
  TempDir tmp;
  for (const Env& env : {Env{{"HTTPS_PROXY", proxy.BaseURL()}, {"NO_PROXY", "github.com"}},
                         Env{{"HTTP_PROXY", proxy.BaseURL()}}}) {
    auto result = download({}, clientWith(env), "http://release.invalid/x", tmp / "a", {});
    EXPECT_FALSE(result.ok()) << "the made-up host cannot be reached directly";
  }
  EXPECT_EQ(proxy.ProxyHits(), 0);
}

// --- checksums ---

TEST(ChecksumTest, ChecksumFor) {
  const std::string name = "arduino-cli_1.5.1_Linux_64bit.tar.gz";
  struct Case {
    std::string list;
    std::optional<std::string> want;
  };
  // A line is a digest, spaces or tabs, then exactly the name. Leading blanks, CRLF and a missing
  // final newline are accepted, and the digest is lower-cased. The later of two matching lines
  // wins. Extra text after the name, a longer name, or a line with no digest does not count.
  const std::vector<Case> cases = {
      {"aa  " + name + "\n", "aa"},
      {"AB12\t" + name + "\r\n", "ab12"},
      {"11  " + name + "\n22  " + name + "\n", "22"},
      {"11  other.zip\n", std::nullopt},
      {"11  " + name + " extra\n", std::nullopt},
      {"11  " + name + ".sig\n", std::nullopt},
      {"  33   " + name, "33"},
      {"", std::nullopt},
      {name + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checksumFor(c.list, name), c.want) << c.list;
  }
}

// --- archives ---

class ArchiveTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::filesystem::path out_ = tmp_ / "out";
};

TEST_F(ArchiveTest, TakesTheFirstFileWithTheNameInEitherFormat) {
  // Both formats must skip the wrong-case file and the folder that shares the name, and take the
  // first regular file whose base name matches, so "the tool" beats the later root copy. The
  // result gets the owner exec bit.
  const std::vector<ArchiveEntry> entries = {
      {"LICENSE.txt", "license"},
      {"dir/arduino-cli.exe/", "", ArchiveEntry::Type::kFolder},
      {"dir/ARDUINO-CLI.EXE", "wrong case"},
      {"dir/arduino-cli.exe", "the tool"},
      {"arduino-cli.exe", "later copy"},
  };
  for (auto format : {ArchiveFormat::kZip, ArchiveFormat::kTarGz}) {
    const auto archive = tmp_ / (format == ArchiveFormat::kZip ? "a.zip" : "a.tar.gz");
    WriteArchive(archive, format, entries);
    auto extract = format == ArchiveFormat::kZip ? extractZipFile : extractTarGzFile;
    ASSERT_TRUE(extract(archive, "arduino-cli.exe", out_, kMaxExtractedSize).ok());
    EXPECT_EQ(ReadFile(out_), "the tool");
    const auto perms = std::filesystem::status(out_).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::owner_exec);
  }
}

TEST_F(ArchiveTest, BackslashPathsCountInZip) {
  // In a zip a backslash also separates folders, so bin\arduino-cli.exe has a matching base name.
  WriteArchive(tmp_ / "a.zip", ArchiveFormat::kZip, {{"bin\\arduino-cli.exe", "win"}});
  ASSERT_TRUE(extractZipFile(tmp_ / "a.zip", "arduino-cli.exe", out_).ok());
  EXPECT_EQ(ReadFile(out_), "win");
}

TEST_F(ArchiveTest, MissingFileNamesIt) {
  const ArchiveEntry wrongCase{"ARDUINO-CLI.EXE", "wrong case"};
  const ArchiveEntry folder{"arduino-cli.exe/", "", ArchiveEntry::Type::kFolder};
  // Only the tar also gets a symlink with the wanted base name. Links never count, so both
  // archives fail with the same text naming the file.
  const ArchiveEntry link{"link/arduino-cli.exe", "", ArchiveEntry::Type::kSymlink, "/etc/passwd"};
  WriteArchive(tmp_ / "a.zip", ArchiveFormat::kZip, {wrongCase, folder});
  WriteArchive(tmp_ / "a.tar.gz", ArchiveFormat::kTarGz, {wrongCase, folder, link});
  for (const auto& result : {extractZipFile(tmp_ / "a.zip", "arduino-cli.exe", out_),
                             extractTarGzFile(tmp_ / "a.tar.gz", "arduino-cli.exe", out_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Text(), "arduino-cli.exe tidak ada di arsip");
  }
}

TEST_F(ArchiveTest, SizeCapAllowsExactlyTheLimit) {
  // 307205 bytes must extract, and 307206 bytes must fail with the size error.
  constexpr std::uintmax_t kLimit = 300 * 1024 + 5;  // not a multiple of the copy block
  for (auto format : {ArchiveFormat::kZip, ArchiveFormat::kTarGz}) {
    const auto archive = tmp_ / (format == ArchiveFormat::kZip ? "a.zip" : "a.tar.gz");
    auto extract = format == ArchiveFormat::kZip ? extractZipFile : extractTarGzFile;
    WriteArchive(archive, format, {{"tool", pattern(kLimit)}});
    ASSERT_TRUE(extract(archive, "tool", out_, kLimit).ok());
    EXPECT_EQ(std::filesystem::file_size(out_), kLimit);
    WriteArchive(archive, format, {{"tool", pattern(kLimit + 1)}});
    auto over = extract(archive, "tool", out_, kLimit);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().Text(), "berkas terlalu besar");
  }
}

TEST_F(ArchiveTest, BrokenArchivesFail) {
  WriteFile(tmp_ / "junk.tar.gz", "this is not gzip at all");
  // Gzip garbage, a zip that is only a local-header signature, and a missing file all fail.
  WriteFile(tmp_ / "junk.zip", "PK\x03\x04 broken");
  EXPECT_FALSE(extractTarGzFile(tmp_ / "junk.tar.gz", "tool", out_).ok());
  EXPECT_FALSE(extractZipFile(tmp_ / "junk.zip", "tool", out_).ok());
  EXPECT_FALSE(extractTarGzFile(tmp_ / "missing.tar.gz", "tool", out_).ok());

  // Cut a real archive in the middle of the wanted entry's data.
  WriteArchive(tmp_ / "full.tar.gz", ArchiveFormat::kTarGz, {{"tool", pattern(200000)}});
  const std::string full = ReadFile(tmp_ / "full.tar.gz");
  // Half of the compressed bytes ends the stream inside the 200000-byte entry's data.
  WriteFile(tmp_ / "cut.tar.gz", full.substr(0, full.size() / 2));
  EXPECT_FALSE(extractTarGzFile(tmp_ / "cut.tar.gz", "tool", out_).ok());
}

TEST_F(ArchiveTest, WriteLimitedPassesReadErrors) {
  int calls = 0;
  // The reader fills up to 10 x's on its first call and returns an error on the second.
  // writeLimited must return that error text unchanged, not a size or write error, even though the
  // cap of 100 bytes was never reached.
  auto result = writeLimited(
      out_,
      [&](char* buffer, std::size_t size) -> base::Result<std::size_t> {
        if (calls++ == 0) {
          std::fill_n(buffer, std::min<std::size_t>(size, 10), 'x');
          return std::min<std::size_t>(size, 10);
        }
        return base::Error("source broke");
      },
      100);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Text(), "source broke");
}

}  // namespace
}  // namespace kavrolab::toolchain
