/*
 * These tests cover ParseOptions, which turns an argument list into one of three outcomes (ok with
 * options, an error message, or a help request), and UsageText. The parsed options then go to
 * SelectMode, IsConsoleMode and OwnerFor. Each test drives the parser through a local helper and
 * checks the fields or the exact error text.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/modes.hpp"

namespace kavrolab::app {
namespace {

ParsedOptions parse(std::vector<std::string_view> args) {
  return ParseOptions(args);
}

TEST(OptionsTest, AcceptsEveryWrittenForm) {
  struct Case {
    std::vector<std::string_view> args;
    std::int64_t port;
    std::string dataDir;
    bool background;
  };
  // An empty list gives port 8991, no data dir and no background. Flags take one or two dashes,
  // and values come after "=" or as the next argument. A hex value works too: 0x2328 is
  // 2*4096+3*256+2*16+8 = 9000.
  const Case cases[] = {
      {{}, 8991, "", false},
      {{"-port", "9000"}, 9000, "", false},
      {{"--port=9000"}, 9000, "", false},
      {{"--port", "0x2328"}, 9000, "", false},
      {{"-data-dir=/d", "--background"}, 8991, "/d", true},
      {{"--background=false", "-data-dir", "-x"}, 8991, "-x", false},
      {{"-background=1", "--port=7"}, 7, "", true},
      // Parsing stops at the first non-option, and at "--".
      {{"-port=1", "stray", "-port=2"}, 1, "", false},
      {{"--", "-port=2"}, 8991, "", false},
      {{"-", "-port=2"}, 8991, "", false},
      {{"-port=5", "-port=6"}, 6, "", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::kOk) << parsed.error;
    EXPECT_EQ(parsed.options.port, c.port);
    EXPECT_EQ(parsed.options.dataDir, c.dataDir);
    EXPECT_EQ(parsed.options.background, c.background);
  }
}

TEST(OptionsTest, RejectsMalformedCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  // Each malformed line produces one exact message. That covers an unknown flag, a non-numeric or
  // empty value, a number too large for int64, a value flag at the end with no argument, a boolean
  // spelled "yes", three dashes, and an empty flag name.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-port=abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port", "12x"}, R"(invalid value "12x" for flag -port: parse error)"},
      {{"-parent-pid="}, R"(invalid value "" for flag -parent-pid: parse error)"},
      {{"-port=99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -port: value out of range)"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"-background=yes"}, R"(invalid boolean value "yes" for -background: parse error)"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::kError) << c.message;
    EXPECT_EQ(parsed.error, c.message);
  }
}

TEST(OptionsTest, HelpInEitherForm) {
  // All four spellings of help give the help outcome, whether they use one or two dashes, "h" or
  // "help".
  for (const auto arg : {"-h", "--help", "-help", "--h"}) {
    EXPECT_EQ(parse({arg}).outcome, ParsedOptions::Outcome::kHelp) << arg;
  }
}

TEST(OptionsTest, UsageListsEveryOptionWithItsHelp) {
  const std::string usage = UsageText("kavrolab-agent");
  // Each option must appear in the usage text with its name, its value type (if it has one) and
  // its help text on a tab-indented second line.
  for (const auto* line :
       {"  -background\n    \tdijalankan otomatis saat masuk\n",
        "  -no-tray\n    \ttanpa ikon tray\n",
        "  -parent-pid int\n    \tberhenti saat proses ini berhenti\n",
        "  -data-dir string\n    \tfolder data agent\n",
        "  -port int\n    \tport lokal (default 8991)\n", "  -install\n    \tlangkah pemasang\n",
        "  -uninstall\n    \tlangkah penghapus\n",
        "  -trust-cert\n    \tpasang ulang sertifikat HTTPS\n",
        "  -stop\n    \thentikan agent yang sedang berjalan\n",
        "  -self-test\n    \tperiksa instalasi\n", "  -version\n    \ttampilkan versi\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

TEST(ModesTest, FirstSelectedModeWins) {
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
    bool console;
  };
  // The winner follows a fixed rank rather than the order on the command line. That rank is
  // version, install, uninstall, stop, trust-cert, self-test, then agent, which is why "-install
  // -version" gives the version mode. Every mode other than agent counts as a console mode.
  const Case cases[] = {
      {{}, Mode::kAgent, false},
      {{"-background"}, Mode::kAgent, false},
      {{"-install", "-version"}, Mode::kPrintVersion, true},
      {{"-install", "-uninstall"}, Mode::kInstall, true},
      {{"-uninstall", "-stop"}, Mode::kUninstall, true},
      {{"-stop", "-trust-cert"}, Mode::kStop, true},
      {{"-trust-cert", "-self-test"}, Mode::kTrustCert, true},
      {{"-self-test"}, Mode::kSelfTest, true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.args);
    EXPECT_EQ(SelectMode(parsed.options), c.mode);
    EXPECT_EQ(IsConsoleMode(parsed.options), c.console);
  }
}

TEST(ModesTest, OwnerFollowsParentThenNoTray) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view owner;
  };
  // A parent-pid above zero makes the owner "browser" even when -no-tray is given. A pid of zero
  // or below falls back to the -no-tray check, so "-parent-pid=-5" alone gives "tray".
  const Case cases[] = {
      {{}, "tray"},
      {{"-background"}, "tray"},
      {{"-no-tray"}, "headless"},
      {{"-parent-pid=0", "-no-tray"}, "headless"},
      {{"-parent-pid=1234", "-no-tray"}, "browser"},
      {{"-parent-pid=1"}, "browser"},
      {{"-parent-pid=-5"}, "tray"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OwnerFor(parse(c.args).options), c.owner);
  }
}

}  // namespace
}  // namespace kavrolab::app
