// The official library tree as compiled into the executable: every folder
// and file under "KavroLab", plus the generated "KavroLab/MANIFEST.sha256".
#pragma once

#include <span>
#include <string_view>

namespace kavrolab::libraries {

struct EmbeddedEntry {
  std::string_view path;  // "KavroLab" or "KavroLab/<path with '/'>"
  bool directory = false;
  std::string_view content;  // empty for folders
};

// Sorted by path (byte order), so a folder comes before what it holds.
[[nodiscard]] std::span<const EmbeddedEntry> EmbeddedTree();

}  // namespace kavrolab::libraries
