// Trust, Untrust and VerifiedBySystem against real NSS databases in a
// temporary home folder, driven by the real certutil.
#include "certs/trust.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <map>
#include <thread>

#include "certs/pem_files.hpp"
#include "platform/subprocess.hpp"
#include "platform/trust_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::certs {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using kavrolab::testing::ReadFile;
using kavrolab::testing::TempDir;
using kavrolab::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The ASSERTs here only return from this helper, so callers keep running after a failed certutil
// call; the tool gets 30 seconds and must exit with 0.
void runCertutil(std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.argv = std::move(args);
  options.argv.insert(options.argv.begin(), "certutil");
  std::error_code ec;
  const auto done = platform::RunToCompletion(options, std::chrono::seconds(30), ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(done.status.code, 0) << done.err;
}

void createDatabase(const fs::path& dir) {
  fs::create_directories(dir);
  // The sql: prefix selects the SQLite database format (cert9.db); an empty password keeps
  // certutil from prompting.
  runCertutil({"-N", "-d", "sql:" + dir.string(), "--empty-password"});
}

void addByHand(const fs::path& dir, const std::string& nickname, const std::string& trust,
               const X509* cert, const fs::path& scratch) {
  WriteFile(scratch, testing::PEM(cert));
  // Entries are planted directly with certutil, bypassing Trust; the trust string is certutil's
  // flag triple, so ",," adds the certificate with no trust at all.
  runCertutil(
      {"-A", "-d", "sql:" + dir.string(), "-n", nickname, "-t", trust, "-i", scratch.string()});
}

// The DER bytes of every certificate in one store, by nickname.
std::map<std::string, std::vector<std::string>> contents(platform::TrustStore& store,
                                                         const std::string& location,
                                                         bool authoritiesOnly = false) {
  std::vector<platform::StoredEntry> entries;
  EXPECT_FALSE(store.List(location, authoritiesOnly, entries)) << location;
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& entry : entries) {
    auto& ders = out[entry.nickname];
    // One entry can hold several PEM blocks. Each "-----BEGIN" found starts a decode of the first
    // block from that point, and ++at moves past it so the same block is not found twice.
    for (std::size_t at = 0; (at = entry.pem.find("-----BEGIN", at)) != std::string::npos; ++at) {
      ders.push_back(*decodeFirstPEM(entry.pem.substr(at)));
    }
  }
  return out;
}

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::FindInPath("certutil")) {
      GTEST_SKIP() << "certutil is not installed (Debian package libnss3-tools)";
    }
    auto made = Ensure(tmp_ / "certs");
    ASSERT_TRUE(made.ok()) << made.error().Text();
    bundle_ = std::move(*made);
    fs::create_directories(home_);
  }

  Bundle otherBundle() {
    // A new numbered folder each call (certs1, certs2, ...) so Ensure never reuses an earlier
    // bundle's files.
    auto made = Ensure(tmp_ / ("certs" + std::to_string(++others_)));
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(*made) : Bundle{};
  }

  // A certutil that logs its arguments and refuses removals from `refuse`.
  std::string loggingCertutil(const fs::path& refuse = {}) {
    const fs::path script = tmp_ / "certutil-wrapper";
    // The wrapper logs all arguments as one line, fails a delete (-D) aimed at `refuse`, and
    // otherwise hands off to the real certutil. The trailing space in the pattern stops a longer
    // path from matching; with the empty default, a real delete always has a path after sql:, so
    // nothing is refused.
    WriteFile(script,
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> '" +
                  log().string() +
                  "'\n"
                  "case \"$*\" in\n"
                  "  '-D -d sql:" +
                  refuse.string() +
                  " '*) echo refused by test >&2; exit 1 ;;\n"
                  "esac\n"
                  "exec certutil \"$@\"\n");
    // owner_all includes execute permission, which the store needs to run the script.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path log() const { return tmp_ / "certutil.log"; }

  TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  platform::NssTrustStore store_{platform::NssOptions{.home = home_}};
  Bundle bundle_;
  int others_ = 0;
};

std::string withCRLF(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Every LF becomes CRLF, for example "a\nb" becomes "a\r\nb".
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

// The system bundle file is read for the roots that can issue the leaf only;
// whatever form the CA takes in it, the answer is the full verification's.
TEST(SystemBundle, TrustedOnlyWhenTheBundleHoldsTheAgentCA) {
  TempDir tmp;
  auto made = Ensure(tmp / "certs");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  const Bundle bundle = std::move(*made);
  fs::create_directories(tmp / "empty-dir");
  // This home has no databases, so only the bundle file can make the CA trusted.
  platform::NssTrustStore noStores(platform::NssOptions{.home = tmp / "home"});
  const std::string others = testing::PEM(testing::MakeCA("Root One").cert.get()) +
                             "# comment between entries\n" +
                             testing::PEM(testing::MakeCA("Root Two").cert.get());
  const std::string ca = testing::PEM(bundle.CA.get());
  struct Case {
    std::string name;
    std::string file;
    bool want;
  };
  const Case cases[] = {
      {"other roots only", others, false},
      {"CA among the roots", others + ca + others, true},
      {"CA as a trusted certificate", others + testing::TrustedPEM(bundle.CA.get()), true},
      {"CRLF line ends", withCRLF(others + ca), true},
      {"same name, other key", others + testing::PEM(testing::MakeImpostor(bundle.CA.get()).get()),
       false},
      {"cut short", others + ca.substr(0, ca.size() / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp / "bundle.pem", c.file);
    // Stands in for the environment: the certificate folder is empty and the certificate file is
    // the one just written; every other variable reads as empty.
    const auto env = [&](std::string_view name) {
      if (name == "SSL_CERT_DIR") {
        return (tmp / "empty-dir").string();
      }
      return name == "SSL_CERT_FILE" ? (tmp / "bundle.pem").string() : std::string();
    };
    EXPECT_EQ(VerifiedBySystem(bundle, noStores, env), c.want);
  }
  // A folder where the bundle file should be is no bundle, not a failure.
  const auto folderAsFile = [&](std::string_view name) {
    return name == "SSL_CERT_DIR" || name == "SSL_CERT_FILE" ? (tmp / "empty-dir").string()
                                                             : std::string();
  };
  EXPECT_FALSE(VerifiedBySystem(bundle, noStores, folderAsFile));
}

TEST_F(TrustTest, EmptyHomeGetsTheDatabaseChromiumWouldCreate) {
  // Before Trust runs, the home has no database, so nothing vouches for the CA.
  EXPECT_FALSE(VerifiedBySystem(bundle_, store_));

  const base::Status trusted = Trust(bundle_, store_);
  ASSERT_TRUE(trusted.ok()) << trusted.error().Text();

  const fs::path current = home_ / ".local/share/pki/nssdb";
  EXPECT_TRUE(fs::exists(current / "cert9.db"));
  EXPECT_FALSE(fs::exists(home_ / ".pki")) << "the legacy folder would turn Chromium away";
  EXPECT_EQ(store_.Locations(), std::vector<std::string>{current.string()});
  // Listing authorities only must show exactly one entry, carrying the CA's nickname and exactly
  // the CA's DER.
  const auto trustedHere = contents(store_, current.string(), true);
  ASSERT_EQ(trustedHere.size(), 1u);
  EXPECT_EQ(trustedHere.begin()->first, Nickname(bundle_.CA.get()));
  EXPECT_THAT(trustedHere.begin()->first, ::testing::StartsWith("Kavro Lab Local Agent CA "));
  EXPECT_EQ(trustedHere.begin()->second, std::vector<std::string>{DER(bundle_.CA.get())});
  EXPECT_TRUE(VerifiedBySystem(bundle_, store_));
}

TEST_F(TrustTest, ReachesEveryDatabaseABrowserReads) {
  const fs::path legacy = home_ / ".pki/nssdb";
  const fs::path firefox = home_ / ".mozilla/firefox/abcd.default-release";
  const fs::path snapFirefox = home_ / "snap/firefox/common/.mozilla/firefox/efgh.default";
  // Existing databases in the legacy folder and in two profile folders, one under snap, must each
  // receive the CA; the crash-report folder has no cert9.db and must stay untouched.
  createDatabase(legacy);
  createDatabase(firefox);
  createDatabase(snapFirefox);
  fs::create_directories(home_ / ".mozilla/firefox/Crash Reports");

  ASSERT_TRUE(Trust(bundle_, store_).ok());

  const std::vector<std::string> expected{legacy.string(), firefox.string(), snapFirefox.string()};
  // Locations reports the existing databases in this order, and none is created alongside them.
  EXPECT_EQ(store_.Locations(), expected);
  for (const auto& location : expected) {
    const auto trustedHere = contents(store_, location, true);
    ASSERT_EQ(trustedHere.size(), 1u) << location;
    EXPECT_EQ(trustedHere.begin()->second, std::vector<std::string>{DER(bundle_.CA.get())});
  }
  EXPECT_FALSE(fs::exists(home_ / ".local/share/pki")) << "Chromium keeps using the legacy one";
  EXPECT_FALSE(fs::exists(home_ / ".mozilla/firefox/Crash Reports/cert9.db"));
}

TEST_F(TrustTest, StoresThatTrustTheCAAlreadyAreNotTouched) {
  platform::NssTrustStore logged(
      platform::NssOptions{.home = home_, .certutil = loggingCertutil()});
  ASSERT_TRUE(Trust(bundle_, logged).ok());
  // The first Trust must add the CA (-A) through the wrapper, which proves the log captures real
  // runs.
  ASSERT_THAT(ReadFile(log()), HasSubstr("-A -d sql:"));

  fs::remove(log());
  ASSERT_TRUE(Trust(bundle_, logged).ok());
  // A second Trust neither adds nor creates a database, because every store already trusts the CA.
  EXPECT_THAT(ReadFile(log()), Not(HasSubstr("-A")));
  EXPECT_THAT(ReadFile(log()), Not(HasSubstr("-N")));

  // A profile that appeared since is the only one that gets the CA.
  const fs::path firefox = home_ / ".mozilla/firefox/new.default";
  createDatabase(firefox);
  fs::remove(log());
  ASSERT_TRUE(Trust(bundle_, logged).ok());
  const std::string runs = ReadFile(log());
  EXPECT_THAT(runs, HasSubstr("-A -d sql:" + firefox.string() + " "));
  // find equals rfind only when the log holds exactly one -A, the add for the new profile.
  EXPECT_EQ(runs.find("-A"), runs.rfind("-A")) << runs;
}

// certutil runs cost tens of milliseconds; the status asks every few
// seconds. A listing is reused until the database changes.
TEST_F(TrustTest, ListingsAreReusedUntilTheDatabaseChanges) {
  platform::NssTrustStore logged(
      platform::NssOptions{.home = home_, .certutil = loggingCertutil(), .settle = 0ms});
  const auto listings = [&] {
    const std::string runs = fs::exists(log()) ? ReadFile(log()) : std::string();
    std::size_t count = 0;
    // Each certutil listing run (-L) leaves one line in the log, so counting them counts the
    // listings.
    for (auto at = runs.find("-L -d sql:"); at != std::string::npos;
         at = runs.find("-L -d sql:", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(Trust(bundle_, logged).ok());
  std::this_thread::sleep_for(20ms);  // past the file clock's step
  fs::remove(log());

  EXPECT_TRUE(VerifiedBySystem(bundle_, logged));
  const std::size_t first = listings();
  EXPECT_GE(first, 1u);
  EXPECT_TRUE(VerifiedBySystem(bundle_, logged));
  // Nothing changed between the two checks, so the second must be answered from the cached
  // listing.
  EXPECT_EQ(listings(), first) << "the unchanged database was listed again";

  // Another store object over the same folders sees the change made
  // through it at once.
  platform::NssTrustStore other(platform::NssOptions{.home = home_});
  // The removal goes through a separate store object, so `logged` can only notice it from the
  // database files themselves.
  ASSERT_TRUE(Untrust(other).ok());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(VerifiedBySystem(bundle_, logged));
  EXPECT_GT(listings(), first);
}

// With the default settling time, a database written just now is listed
// afresh every time.
TEST_F(TrustTest, FreshlyWrittenDatabaseIsListedEveryTime) {
  platform::NssTrustStore logged(
      platform::NssOptions{.home = home_, .certutil = loggingCertutil()});
  ASSERT_TRUE(Trust(bundle_, logged).ok());
  fs::remove(log());
  EXPECT_TRUE(VerifiedBySystem(bundle_, logged));
  const std::string once = ReadFile(log());
  EXPECT_TRUE(VerifiedBySystem(bundle_, logged));
  // Under the default settling time nothing is cached, so the second check repeats exactly the
  // same certutil runs.
  EXPECT_EQ(ReadFile(log()), once + once);
}

TEST_F(TrustTest, UntrustRemovesEveryAgentCAAndNothingElse) {
  const Bundle renewed = otherBundle();
  const testing::TestCert foreign = testing::MakeCA("Some Other Local CA");
  const fs::path firefox = home_ / ".mozilla/firefox/abcd.default";
  createDatabase(firefox);
  ASSERT_TRUE(Trust(bundle_, store_).ok());
  ASSERT_TRUE(Trust(renewed, store_).ok());
  const std::string shared = (home_ / ".local/share/pki/nssdb").string();
  // A 70-character nickname with commas checks that listing and removal keep such a nickname
  // intact.
  const std::string longNickname(70, 'n');
  addByHand(shared, longNickname + " with, commas", "C,,", foreign.cert.get(), tmp_ / "f.pem");
  // Matching goes by the common name, whatever the nickname or trust.
  addByHand(firefox, "imported by hand", ",,", bundle_.CA.get(), tmp_ / "a.pem");
  // The shared database holds both agent CAs and the foreign CA.
  ASSERT_EQ(contents(store_, shared).size(), 3u);
  // Trusting the renewed CA alone is enough for its bundle to verify.
  ASSERT_TRUE(VerifiedBySystem(renewed, store_));

  const base::Status removed = Untrust(store_);
  ASSERT_TRUE(removed.ok()) << removed.error().Text();

  const auto left = contents(store_, shared);
  ASSERT_EQ(left.size(), 1u);
  // Only the foreign CA survives, under its unchanged nickname and with its own DER.
  EXPECT_EQ(left.begin()->first, longNickname + " with, commas");
  EXPECT_EQ(left.begin()->second, std::vector<std::string>{DER(foreign.cert.get())});
  // The hand-imported copy with no trust is removed as well, leaving the profile empty.
  EXPECT_TRUE(contents(store_, firefox.string()).empty());
  EXPECT_FALSE(VerifiedBySystem(bundle_, store_));
  EXPECT_FALSE(VerifiedBySystem(renewed, store_));
}

TEST_F(TrustTest, UntrustWithoutAgentCAChangesNothing) {
  // A home without databases is a success, and no database is created for it.
  EXPECT_TRUE(Untrust(store_).ok()) << "a home without databases";
  EXPECT_TRUE(store_.Locations().empty()) << "nothing is created";

  const fs::path legacy = home_ / ".pki/nssdb";
  createDatabase(legacy);
  const testing::TestCert foreign = testing::MakeCA("Some Other Local CA");
  addByHand(legacy, "other", "C,,", foreign.cert.get(), tmp_ / "f.pem");
  const auto before = contents(store_, legacy.string());

  EXPECT_TRUE(Untrust(store_).ok());
  // A database that holds only other certificates keeps exactly the same contents.
  EXPECT_EQ(contents(store_, legacy.string()), before);
}

TEST_F(TrustTest, MissingCertutilIsAClearErrorAndLeavesOnlyTheSystemBundle) {
  ASSERT_TRUE(Trust(bundle_, store_).ok());
  ASSERT_TRUE(VerifiedBySystem(bundle_, store_));
  // This certutil path does not exist, while `store_` keeps the real one.
  platform::NssTrustStore without(
      platform::NssOptions{.home = home_, .certutil = (tmp_ / "no/certutil").string()});

  // Without certutil the databases cannot be read, so the answer is false rather than an error.
  EXPECT_FALSE(VerifiedBySystem(bundle_, without));
  const base::Status trusted = Trust(otherBundle(), without);
  ASSERT_FALSE(trusted.ok());
  EXPECT_EQ(trusted.error().Text(),
            "membuka penyimpanan sertifikat: certutil tidak ditemukan (pasang paket "
            "libnss3-tools)");
  const base::Status untrusted = Untrust(without);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_THAT(untrusted.error().Text(), HasSubstr("certutil tidak ditemukan"));
  // The real store still verifies, so the failed Untrust removed nothing.
  EXPECT_TRUE(VerifiedBySystem(bundle_, store_)) << "nothing was removed";
}

TEST_F(TrustTest, FirstRemovalFailureIsReportedAfterTryingAll) {
  const fs::path legacy = home_ / ".pki/nssdb";
  const fs::path firefox = home_ / ".mozilla/firefox/abcd.default";
  createDatabase(legacy);
  createDatabase(firefox);
  ASSERT_TRUE(Trust(bundle_, store_).ok());
  platform::NssTrustStore refusing(
      platform::NssOptions{.home = home_, .certutil = loggingCertutil(legacy)});

  const base::Status removed = Untrust(refusing);
  ASSERT_FALSE(removed.ok());
  // The error names the database that refused and carries certutil's error output.
  EXPECT_THAT(removed.error().Text(), HasSubstr(legacy.string()));
  EXPECT_THAT(removed.error().Text(), HasSubstr("refused by test"));
  EXPECT_EQ(contents(store_, legacy.string()).size(), 1u);
  // The profile database is empty, so the removal went on after the legacy one failed.
  EXPECT_TRUE(contents(store_, firefox.string()).empty()) << "the other store was still cleaned";
}

}  // namespace
}  // namespace kavrolab::certs
