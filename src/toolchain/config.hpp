// The Arduino CLI configuration "arduino-cli.yaml" that the agent writes
// before the CLI is used: where the CLI keeps its data, downloads and
// sketches, which board-manager indexes it reads, and settings that keep
// its output plain and its updater quiet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/layout.hpp"

namespace kavrolab::toolchain {

// A YAML single-quoted scalar: the value in apostrophes with each apostrophe
// doubled, so no value can end the quoting or start a new key.
[[nodiscard]] std::string quoteYAML(std::string_view value);

// The whole configuration text for these index URLs, folders and proxy
// (none: no proxy line), every line ending with a line feed.
[[nodiscard]] std::string configText(const std::vector<std::string>& urls,
                                     const base::Layout& layout,
                                     const std::optional<std::string>& proxy);

// Writes `text` to `path` in place: created or truncated, owner read/write
// only (0600) before the text goes in.
[[nodiscard]] base::Status writeConfigFile(const std::filesystem::path& path,
                                           std::string_view text);

}  // namespace kavrolab::toolchain
