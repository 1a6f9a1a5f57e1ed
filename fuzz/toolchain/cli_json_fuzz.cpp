// The readers of "board details", "board list", "board listall", "core
// list" and "lib list" on arbitrary output: each either fails with an error
// or gives records whose invariants hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolchain/boards.hpp"
#include "toolchain/libraries.hpp"
#include "toolchain/version.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void checkPlatforms(std::string_view text) {
  const auto platforms = kavrolab::toolchain::ParseCoreList(text);
  if (!platforms.ok()) {
    return;
  }
  for (const auto& platform : *platforms) {
    check(platform.Installed == !platform.InstalledVersion.empty());
    check(!platform.UpdateAvailable || platform.Installed);
    for (std::size_t i = 1; i < platform.Versions.size(); ++i) {
      // Newest first: no later entry orders after an earlier one.
      check(!kavrolab::toolchain::versionLess(platform.Versions[i - 1], platform.Versions[i]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkPlatforms(text);
  if (const auto details = kavrolab::toolchain::ParseBoardDetails(text, "v:a:b"); details.ok()) {
    check(!details->FQBN.empty());
    check(details->Platform == "v:a");
  }
  (void)kavrolab::toolchain::ParseBoardList(text);
  if (const auto boards = kavrolab::toolchain::ParseBoardListAll(text); boards.ok()) {
    for (const auto& board : *boards) {
      check(!board.PlatformID.empty() || board.FQBN.find(':') == std::string::npos ||
            board.FQBN.starts_with(':'));
    }
  }
  if (const auto libraries = kavrolab::toolchain::ParseLibraryList(text); libraries.ok()) {
    for (const auto& library : *libraries) {
      check(!library.Location.starts_with("LIBRARY_LOCATION_") || library.Location.size() > 17);
    }
  }
  return 0;
}
