// Debian's Chromium run headless for one page at a time, for what only a
// real browser can show: certificate trust, the security policy of a page,
// how a page renders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrolab::testing {

// What one visit left behind.
struct BrowserVisit {
  std::string dom;        // the document after load (--dump-dom)
  std::string netErrors;  // lines naming a net::ERR_* failure
  std::string console;    // the browser's own log: console messages, policy reports
  bool finished = false;  // false when the browser had to be killed
};

class HeadlessChromium {
 public:
  // Profiles go below `workDir`; the browser sees `home` as its home folder,
  // which decides the certificate databases it trusts.
  HeadlessChromium(std::filesystem::path workDir, std::filesystem::path home);

  // Why no browser can run here (empty when it can).
  [[nodiscard]] static std::string Missing();

  // Loads `url` in a fresh profile.
  BrowserVisit Load(const std::string& url, const std::vector<std::string>& extraFlags = {});

 private:
  std::filesystem::path workDir_;
  std::filesystem::path home_;
  int visits_ = 0;
};

}  // namespace kavrolab::testing
