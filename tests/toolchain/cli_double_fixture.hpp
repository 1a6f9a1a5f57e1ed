// A data folder with the stand-in Arduino CLI installed as the agent's CLI
// executable, and a way to give it a scenario for the next runs.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "base/layout.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::toolchain::cli_double {

inline const std::filesystem::path kDoublePath = KAVROLAB_CLI_DOUBLE_PATH;

class CLIDoubleFolder {
 public:
  CLIDoubleFolder() {
    auto resolved = base::Resolve(tmp_.path() / "root");
    if (!resolved.ok()) {
      throw std::runtime_error(resolved.error().Text());
    }
    layout_ = std::move(resolved.value());
  }

  [[nodiscard]] const base::Layout& layout() const { return layout_; }
  [[nodiscard]] std::filesystem::path path(const std::string& name) const { return tmp_ / name; }

  // Puts the stand-in where the agent looks for the CLI.
  void Install() const { std::filesystem::create_symlink(kDoublePath, layout_.CLIBinary()); }

  // The scenario the stand-in finds next to the CLI executable.
  void Scenario(const std::string& json) const {
    kavrolab::testing::WriteFile(layout_.CLI / "double-scenario.json", json);
  }

  // The runs the stand-in recorded (scenario "record" set to recordPath()).
  [[nodiscard]] std::filesystem::path recordPath() const { return tmp_ / "calls.jsonl"; }
  [[nodiscard]] boost::json::array Recorded() const {
    boost::json::array out;
    const std::string text = kavrolab::testing::ReadFile(recordPath());
    std::size_t from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
      out.push_back(boost::json::parse(text.substr(from, end - from)));
      from = end + 1;
    }
    return out;
  }

 private:
  kavrolab::testing::TempDir tmp_;
  base::Layout layout_;
};

// A JSON string literal for embedding a path or text in a scenario.
inline std::string Quoted(const std::string& text) {
  return boost::json::serialize(boost::json::value(text));
}

}  // namespace kavrolab::toolchain::cli_double
