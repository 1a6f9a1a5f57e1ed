/*
 * Runs one headless Chromium process per page load and turns its output into a BrowserVisit. Each
 * visit gets a fresh profile folder under the work folder and sees the given home folder. The DOM
 * comes from standard output; network failures and console or policy lines are picked out of
 * standard error.
 */
#include "support/headless_chromium.hpp"

#include <sstream>

#include "platform/subprocess.hpp"

namespace kavrolab::testing {

namespace {

// A visit still running after this is cut off, and finished is then false.
constexpr auto kVisitLimit = std::chrono::seconds(30);

// Keeps, in order, every line of `text` that contains `needle`, each ended by a newline; empty
// when none match.
std::string linesContaining(const std::string& text, std::string_view needle) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) {
      found += line + "\n";
    }
  }
  return found;
}

}  // namespace

HeadlessChromium::HeadlessChromium(std::filesystem::path workDir, std::filesystem::path home)
    : workDir_(std::move(workDir)), home_(std::move(home)) {}

std::string HeadlessChromium::Missing() {
  for (const char* program : {"chromium", "certutil"}) {
    if (!platform::FindInPath(program)) {
      return std::string(program) +
             " is not installed (scripts/setup.sh installs chromium and libnss3-tools)";
    }
  }
  return {};
}

BrowserVisit HeadlessChromium::Load(const std::string& url,
                                    const std::vector<std::string>& extraFlags) {
  platform::SpawnOptions options;
  // The counter is incremented before use, so the visits get profile1, profile2 and so on, and no
  // visit reuses another's profile.
  options.argv = {
      "chromium",
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--enable-logging=stderr",
      "--v=0",
      "--user-data-dir=" + (workDir_ / ("profile" + std::to_string(++visits_))).string()};
  options.argv.insert(options.argv.end(), extraFlags.begin(), extraFlags.end());
  options.argv.push_back("--dump-dom");
  options.argv.push_back(url);
  options.setEnv = {{"HOME", home_.string()}};
  std::error_code ec;
  const platform::Completed done = platform::RunToCompletion(options, kVisitLimit, ec);
  BrowserVisit visit;
  visit.finished = !ec && !done.timedOut;
  visit.dom = done.out;
  visit.netErrors = linesContaining(done.err, "net::ERR_");
  // Console lines come first, then policy lines, so a line holding both words appears twice.
  visit.console =
      linesContaining(done.err, "CONSOLE") + linesContaining(done.err, "Security Policy");
  return visit;
}

}  // namespace kavrolab::testing
