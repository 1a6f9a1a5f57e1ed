// Session tokens (issue, verify, the key file) and the local control token.
#include "http/sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <thread>

#include "base/time_format.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Compared after masking with fs::perms::all, which keeps only the read, write and execute bits of
// owner, group and others.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::string_view kOrigin = "https://kavrolab.id";
const TimePoint kIssued{seconds(1'740'812'709)};  // 2025-03-01T07:05:09Z

// A key of kSessionKeyBytes copies of one character; keys built from different characters sign
// differently, which the tests use as "another key".
Sessions keyed(char fill) {
  return Sessions(std::string(kSessionKeyBytes, fill));
}

// Records a failure and returns an empty string when issue fails, so callers go on with a token
// that will not verify instead of dereferencing an error.
std::string issueToken(const Sessions& s, std::string_view origin, TimePoint now = kIssued) {
  auto issued = s.issue(origin, now);
  EXPECT_TRUE(issued.ok());
  return issued.ok() ? issued->token : std::string();
}

// Splits at every dot and keeps empty parts, so "kla.." gives three parts and a string with n dots
// gives n + 1.
std::vector<std::string> splitDots(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

// Every rejection carries this same text whatever its cause, so the cases below can only tell
// valid from invalid.
void expectInvalid(const base::Status& status) {
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Text(), "sesi tidak valid");
}

TEST(Sessions, TokenShape) {
  const Sessions s = keyed('a');
  // Issued 700 ms past kIssued, yet the expiry is kIssued + 900 s: the fraction is dropped before
  // adding 900 s, giving exp 1'740'812'709 + 900 = 1'740'813'609.
  const auto issued = s.issue(kOrigin, kIssued + std::chrono::milliseconds(700));
  ASSERT_TRUE(issued.ok());
  EXPECT_EQ(issued->expiry, kIssued + seconds(900));
  EXPECT_EQ(base::FormatUTCSeconds(issued->expiry), "2025-03-01T07:20:09Z");

  const auto parts = splitDots(issued->token);
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0], "kla");
  // 43 unpadded base64url characters carry exactly 256 bits, a 32-byte signature; it is taken over
  // the encoded payload parts[1], not the decoded JSON.
  EXPECT_EQ(parts[2].size(), 43U);
  EXPECT_EQ(parts[2], s.sign(parts[1]));
  const auto json = Base64URLDecode(parts[1]);
  ASSERT_TRUE(json.ok());
  const auto claims = boost::json::parse(*json).as_object();
  ASSERT_EQ(claims.size(), 4U);
  auto it = claims.begin();
  EXPECT_EQ(it->key(), "exp");
  EXPECT_EQ(it->value().as_int64(), 1'740'813'609);
  EXPECT_EQ((++it)->key(), "iat");
  EXPECT_EQ(it->value().as_int64(), 1'740'812'709);
  EXPECT_EQ((++it)->key(), "o");
  EXPECT_EQ(it->value().as_string(), kOrigin);
  EXPECT_EQ((++it)->key(), "n");
  EXPECT_EQ(it->value().as_string().size(), 12U);
  // Each issue draws a new nonce, so two tokens issued at the same instant for the same origin
  // still differ.
  EXPECT_NE(issueToken(s, kOrigin), issueToken(s, kOrigin)) << "nonces must differ";
}

TEST(Sessions, VerifyTimeAndOrigin) {
  const Sessions s = keyed('a');
  const std::string token = issueToken(s, kOrigin);
  const TimePoint expiry = kIssued + seconds(900);
  struct Case {
    const char* name;
    std::string origin;
    TimePoint now;
    bool valid;
  };
  // The cases fix the leeway: a token still verifies 30.9 s after expiry and fails at 31 s;
  // origins compare ignoring case but otherwise exactly, so a trailing slash or another allowed
  // host fails.
  const std::vector<Case> cases = {
      {"fresh", std::string(kOrigin), kIssued, true},
      {"origin in other case", "HTTPS://KavroLab.ID", kIssued, true},
      {"20 s after expiry", std::string(kOrigin), expiry + seconds(20), true},
      {"30.9 s after expiry", std::string(kOrigin), expiry + std::chrono::milliseconds(30'900),
       true},
      {"31 s after expiry", std::string(kOrigin), expiry + seconds(31), false},
      {"40 s after expiry", std::string(kOrigin), expiry + seconds(40), false},
      {"another allowed origin", "https://www.kavrolab.id", kIssued, false},
      {"origin with trailing slash", "https://kavrolab.id/", kIssued, false},
      {"no origin", "", kIssued, false},
  };
  for (const auto& c : cases) {
    const auto status = s.verify(token, c.origin, c.now);
    EXPECT_EQ(status.ok(), c.valid) << c.name;
    if (!c.valid) {
      expectInvalid(status);
    }
  }
}

TEST(Sessions, TokenWithoutOriginNeverVerifies) {
  const Sessions s = keyed('a');
  // Issuing for an empty origin succeeds but leaves out the "o" claim, and such a token fails even
  // against an empty origin.
  const std::string token = issueToken(s, "");
  EXPECT_EQ(Base64URLDecode(splitDots(token)[1])->find("\"o\""), std::string::npos);
  expectInvalid(s.verify(token, "", kIssued));
}

TEST(Sessions, MalformedAndTamperedTokens) {
  const Sessions s = keyed('a');
  const std::string good = issueToken(s, kOrigin);
  const auto parts = splitDots(good);
  const auto withPayload = [&](const std::string& payload) {
    return "kla." + payload + "." + s.sign(payload);
  };
  std::string tamperedPayload = good;
  // Index 6 is the third character of the payload, just past "kla."; changing it breaks the
  // signature check, as does changing the signature's last character.
  tamperedPayload[6] = tamperedPayload[6] == 'A' ? 'B' : 'A';
  std::string tamperedSignature = good;
  tamperedSignature.back() = tamperedSignature.back() == 'A' ? 'B' : 'A';

  // Tokens built with withPayload carry a correct signature, so those cases show the payload
  // itself is checked: strict unpadded base64url, valid JSON, an object, and an integer exp.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"prefix only", "kla"},
      {"empty parts", "kla.."},
      {"two parts", "kla." + parts[1]},
      {"fourth part", good + ".x"},
      {"fourth empty part", good + "."},
      {"upper-case prefix", "KLA." + parts[1] + "." + parts[2]},
      {"other prefix", "klb." + parts[1] + "." + parts[2]},
      {"payload changed", tamperedPayload},
      {"signature changed", tamperedSignature},
      {"signature truncated", good.substr(0, good.size() - 1)},
      {"signed by another key", issueToken(keyed('b'), kOrigin)},
      {"padding in payload", withPayload(parts[1] + "=")},
      {"standard base64 alphabet", withPayload("ab+/")},
      {"impossible base64 length", withPayload("abcde")},
      {"payload not JSON", withPayload(Base64URLEncode("{\"exp\":"))},
      {"payload not an object", withPayload(Base64URLEncode("[1,2]"))},
      {"exp of the wrong type",
       withPayload(
           Base64URLEncode(R"({"exp":"never","iat":1,"o":"https://kavrolab.id","n":"x"})"))},
      {"exp missing", withPayload(Base64URLEncode(R"({"o":"https://kavrolab.id","n":"x"})"))},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(name);
    expectInvalid(s.verify(token, kOrigin, kIssued));
  }
  // The untouched token still verifies, so each failure above comes from its own change, not from
  // the key or clock.
  EXPECT_TRUE(s.verify(good, kOrigin, kIssued).ok());
}

TEST(Sessions, ClaimsFromAnotherWriterVerify) {
  // Claims are read by name, not by position, and the largest expiry does not
  // overflow the grace arithmetic.
  const Sessions s = keyed('a');
  // 9223372036854775807 is the largest int64; adding the grace to it must not wrap the expiry into
  // the past.
  const std::string payload =
      Base64URLEncode(R"({"n":"x","o":"https://kavrolab.id","exp":9223372036854775807,"iat":0})");
  EXPECT_TRUE(s.verify("kla." + payload + "." + s.sign(payload), kOrigin, kIssued).ok());
}

TEST(Sessions, ConcurrentIssueAndVerify) {
  const Sessions s = keyed('c');
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads issue and verify 200 tokens each on one shared const Sessions; failures are
  // counted instead of asserted inside the threads.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        if (!s.verify(issueToken(s, kOrigin), kOrigin, kIssued).ok()) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST(SessionKey, CreatedOnceAndReused) {
  TempDir dir;
  const fs::path keyFile = dir / "session.key";
  // The first load creates the key file with 32 bytes and owner-only permissions; the second reads
  // the same bytes back, so tokens from the first still verify.
  auto first = loadSessionKey(dir.path());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(fs::file_size(keyFile), 32U);
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, kOwnerOnly);
  const std::string keyBytes = ReadFile(keyFile);

  auto second = loadSessionKey(dir.path());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(ReadFile(keyFile), keyBytes);
  EXPECT_TRUE(second->verify(issueToken(*first, kOrigin), kOrigin, kIssued).ok());
}

TEST(SessionKey, ShortFileReplaced) {
  TempDir dir;
  const fs::path keyFile = dir / "session.key";
  // A 31-byte file is shorter than a key; loading replaces it with 32 new bytes instead of keeping
  // its content.
  WriteFile(keyFile, std::string(31, 'z'));
  // old is a 32-byte key beginning with the file's 31 bytes, so its tokens failing shows the file
  // was not merely extended.
  const Sessions old(std::string(31, 'z') + "q");
  auto loaded = loadSessionKey(dir.path());
  ASSERT_TRUE(loaded.ok());
  const std::string replaced = ReadFile(keyFile);
  EXPECT_EQ(replaced.size(), 32U);
  EXPECT_NE(replaced.substr(0, 31), std::string(31, 'z'));
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, kOwnerOnly);
  expectInvalid(loaded->verify(issueToken(old, kOrigin), kOrigin, kIssued));
  // A Sessions built from the new file content verifies loaded's tokens, so loaded uses exactly
  // the bytes it wrote.
  EXPECT_TRUE(Sessions(replaced).verify(issueToken(*loaded, kOrigin), kOrigin, kIssued).ok());
}

TEST(SessionKey, LongFileUsedThroughFirst32Bytes) {
  TempDir dir;
  const fs::path keyFile = dir / "session.key";
  // A longer file is used through its first 32 bytes and left unchanged, so keyed('k') signs the
  // same as the loaded key.
  const std::string content = std::string(32, 'k') + "trailing";
  WriteFile(keyFile, content);
  auto loaded = loadSessionKey(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(ReadFile(keyFile), content);
  EXPECT_TRUE(loaded->verify(issueToken(keyed('k'), kOrigin), kOrigin, kIssued).ok());
}

TEST(SessionKey, UnusableKeyFileFallsBackToMemory) {
  TempDir dir;
  fs::create_directory(dir / "session.key");
  // A directory at the key path makes loading fail; OpenSessions then falls back to a key held
  // only in memory, drawn anew by each call.
  const auto loaded = loadSessionKey(dir.path());
  EXPECT_FALSE(loaded.ok());

  const Sessions fallback = OpenSessions(dir.path());
  EXPECT_TRUE(fallback.verify(issueToken(fallback, kOrigin), kOrigin, kIssued).ok());
  // A second fallback has its own key.
  expectInvalid(OpenSessions(dir.path()).verify(issueToken(fallback, kOrigin), kOrigin, kIssued));
  // A directory that does not exist also makes the load fail.
  EXPECT_FALSE(loadSessionKey(dir / "missing").ok());
}

TEST(ControlToken, WrittenFreshEachStart) {
  TempDir dir;
  const base::Layout layout = base::ComputeLayout(dir.path());
  // Each call writes a new 32-character base64url token, 24 bytes once decoded, to the layout's
  // control token file with owner-only permissions and returns it.
  const std::string first = writeControlToken(dir.path());
  EXPECT_EQ(first.size(), 32U);
  EXPECT_TRUE(Base64URLDecode(first).ok());
  EXPECT_EQ(ReadFile(layout.ControlTokenFile()), first);
  EXPECT_EQ(fs::status(layout.ControlTokenFile()).permissions() & fs::perms::all, kOwnerOnly);
  EXPECT_EQ(ReadControlToken(layout), first);

  const std::string second = writeControlToken(dir.path());
  EXPECT_NE(second, first);
  EXPECT_EQ(ReadControlToken(layout), second);
  // Once a new token is written, the earlier one no longer matches it.
  EXPECT_FALSE(ControlTokenMatches(second, first));
}

TEST(ControlToken, WriteFailureStillGivesToken) {
  TempDir dir;
  // Writing into a directory that does not exist still returns a full-length token.
  EXPECT_EQ(writeControlToken(dir / "missing").size(), 32U);
}

TEST(ControlToken, ReadTrimsAndToleratesAbsence) {
  TempDir dir;
  const base::Layout layout = base::ComputeLayout(dir.path());
  // A missing file reads as an empty string; whitespace at both ends, including the CR LF, is
  // trimmed.
  EXPECT_EQ(ReadControlToken(layout), "");
  WriteFile(layout.ControlTokenFile(), " \tabc-DEF_123\r\n");
  EXPECT_EQ(ReadControlToken(layout), "abc-DEF_123");
}

TEST(ControlToken, Matches) {
  const std::string token = "0123456789abcdefghijklmnopqrstuv";
  // An empty expected token matches nothing, not even an empty presented one; otherwise only an
  // exact, case-sensitive match of the same length counts.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {token, token, true},
      {"", "", false},
      {"", "x", false},
      {token, "", false},
      {token, token.substr(0, 31), false},
      {token, token + "w", false},
      {token, "1" + token.substr(1), false},
      {token, token.substr(0, 31) + "V", false},
  };
  for (const auto& [expected, presented, match] : cases) {
    EXPECT_EQ(ControlTokenMatches(expected, presented), match) << expected << " / " << presented;
  }
}

TEST(Base64URL, RoundTripAndAlphabet) {
  EXPECT_EQ(Base64URLEncode(""), "");
  EXPECT_EQ(Base64URLEncode("f"), "Zg");
  EXPECT_EQ(Base64URLEncode("fo"), "Zm8");
  EXPECT_EQ(Base64URLEncode("foo"), "Zm9v");
  // These three bytes split into the 6-bit values written as '-' and '_', the two characters where
  // base64url departs from standard base64.
  EXPECT_EQ(Base64URLEncode("\xfb\xff\xbf"), "-_-_");
  std::string all;
  // Each pass adds one byte, so lengths 1 to 256 cover every byte value and every length remainder
  // modulo 3.
  for (int i = 0; i < 256; ++i) {
    all += static_cast<char>(i);
    const auto back = Base64URLDecode(Base64URLEncode(all));
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(*back, all);
  }
  // Rejected: padding, the standard alphabet's '+' and '/', lengths leaving one character over (1
  // and 5), and embedded whitespace.
  for (const char* bad : {"Zg==", "Zm9v=", "ab+/", "a", "abcde", "Zm 9v", "Zm\n9v"}) {
    EXPECT_FALSE(Base64URLDecode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace kavrolab::http
