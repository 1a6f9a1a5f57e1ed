// The libcurl and libarchive tables: bound on this machine, each member the
// function it is named after, one table per process, and load failures that
// name the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dynlib/archive_library.hpp"
#include "dynlib/curl_library.hpp"

namespace kavrolab::dynlib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Curl() is called twice and must return the same pointer both times, which shows the table is
// bound once per process. The rest of the test calls members and checks answers that only the
// matching libcurl function would give.
TEST(CurlLibraryTest, BindsOnceAndEveryCallReachesLibcurl) {
  const auto first = Curl();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  const auto second = Curl();
  ASSERT_TRUE(second.ok());
  // This compares the two held pointers, not the contents of the tables, so equality means both
  // calls share one table.
  EXPECT_EQ(*first, *second);

  // Wrongly paired members would crash or answer differently here.
  const CurlLibrary& lib = **first;
  EXPECT_STREQ(lib.easyStrerror(CURLE_OK), "No error");
  // The deleter is the member itself, so its type is the member's function-pointer type. The
  // handle is released through the bound cleanup even when a later ASSERT returns early.
  std::unique_ptr<CURLU, decltype(lib.urlCleanup)> url(lib.url(), lib.urlCleanup);
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(lib.urlSet(url.get(), CURLUPART_URL, "http://127.0.0.1:8991/v1/status", 0), CURLUE_OK);
  char* port = nullptr;
  // urlGet allocates the port string it returns, so the string must go back through the table's
  // own free member.
  ASSERT_EQ(lib.urlGet(url.get(), CURLUPART_PORT, &port, 0), CURLUE_OK);
  // The port is read back from the URL text set above, so "8991" proves urlSet and urlGet reached
  // a real URL parser.
  EXPECT_STREQ(port, "8991");
  lib.free(port);

  std::unique_ptr<CURL, decltype(lib.easyCleanup)> easy(lib.easyInit(), lib.easyCleanup);
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(lib.easySetopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  // code starts at -1, so a 0 shows that easyGetinfo really wrote it. No transfer is ever
  // performed, which is why the response code is 0 and port 1 is never contacted.
  long code = -1;
  EXPECT_EQ(lib.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
}

TEST(ArchiveLibraryTest, BindsOnceAndEveryCallReachesLibarchive) {
  // This has the same shape as the libcurl test: two calls, one shared table, then members whose
  // results only the matching libarchive functions give.
  const auto first = Archive();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  const auto second = Archive();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);

  const ArchiveLibrary& lib = **first;
  std::unique_ptr<struct archive, decltype(lib.readFree)> reader(lib.readNew(), lib.readFree);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(lib.readSupportFormatZip(reader.get()), ARCHIVE_OK);
  EXPECT_EQ(lib.readSupportFilterGzip(reader.get()), ARCHIVE_OK);
  EXPECT_EQ(lib.readSupportFormatTar(reader.get()), ARCHIVE_OK);
  // The path does not exist, so opening it fails with ARCHIVE_FATAL. The two checks after it
  // require the reader's error string to name that path.
  EXPECT_EQ(lib.readOpenFilename(reader.get(), "/nonexistent/kavrolab.zip", 4096), ARCHIVE_FATAL);
  ASSERT_NE(lib.errorString(reader.get()), nullptr);
  EXPECT_THAT(lib.errorString(reader.get()), HasSubstr("/nonexistent/kavrolab.zip"));
}

// Missing files give messages that contain the file name. libm.so.6 loads but lacks the first
// symbol each loader resolves, so its message names that symbol instead.
TEST(LoadFailureTest, ErrorsNameTheLibraryAndTheReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {LoadCurlLibrary("libkavrolab-missing.so.4").error().Text(), "libkavrolab-missing.so.4"},
      {LoadArchiveLibrary("libkavrolab-missing.so.13").error().Text(), "libkavrolab-missing.so.13"},
      // A library that exists but is not the expected one fails on its first
      // missing function.
      {LoadCurlLibrary("libm.so.6").error().Text(), "curl_global_init"},
      {LoadArchiveLibrary("libm.so.6").error().Text(), "archive_read_new"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.text, StartsWith("load "));
    EXPECT_THAT(c.text, HasSubstr(c.reason));
  }
  // cases[2] shows the full layout: "load", the file name, a colon, then the reason.
  EXPECT_THAT(cases[2].text, StartsWith("load libm.so.6: "));
}

}  // namespace
}  // namespace kavrolab::dynlib
