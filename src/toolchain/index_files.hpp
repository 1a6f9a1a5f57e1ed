// The board-manager index files the Arduino CLI caches in its data folder
// ("package_<name>_index.json"), read to tell how many tools a platform
// release depends on, which lets a core install report a real percentage.
#pragma once

#include <filesystem>
#include <string_view>

namespace kavrolab::toolchain {

// Whether `name` is a cached board-manager index: "package_…_index.json".
[[nodiscard]] bool IsIndexFileName(std::string_view name);

// The length of "toolsDependencies" of the first release matching vendor,
// architecture and version exactly, looking through the index files of
// `dataDir` in name order; files that cannot be read or parsed are
// skipped. 0 when nothing matches (always for an empty version).
[[nodiscard]] int CountIndexTools(const std::filesystem::path& dataDir, std::string_view vendor,
                                  std::string_view architecture, std::string_view version);

// The same search in the text of one index; -1 when it has no match or is
// not an index.
[[nodiscard]] int CountToolsInIndex(std::string_view indexText, std::string_view vendor,
                                    std::string_view architecture, std::string_view version);

}  // namespace kavrolab::toolchain
