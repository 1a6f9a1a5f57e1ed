// Installed Arduino libraries as the CLI lists them, the reader of that
// list, and the coded errors of library installs. The Manager members that
// list, refresh and install are in manager.hpp.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kavrolab::toolchain {

inline constexpr std::string_view kCodeLibraryInvalid = "LIBRARY_INVALID";
inline constexpr std::string_view kCodeLibraryNotFound = "LIBRARY_NOT_FOUND";
inline constexpr std::string_view kCodeLibraryInstallFailed = "LIBRARY_INSTALL_FAILED";
inline constexpr std::string_view kCodeLibraryIndexUpdateFailed = "LIBRARY_INDEX_UPDATE_FAILED";

struct Library {
  std::string Name;
  std::string Version;
  // The CLI's location word without a leading "LIBRARY_LOCATION_" (the
  // older enum form), so both forms read alike apart from letter case.
  std::string Location;
  std::string InstallDir;  // never sent to the web page
};

// {"name", "version", "location" (left out when empty)}.
[[nodiscard]] boost::json::object LibraryJSON(const Library& library);

// Reads "lib list --format json": the "installed_libraries" entries in the
// CLI's order; a missing list is empty. Fails when the text is not a JSON
// object.
[[nodiscard]] base::Result<std::vector<Library>> ParseLibraryList(std::string_view json);

// "name" or "name@version": how the CLI is told which library to install.
[[nodiscard]] std::string LibraryRef(std::string_view name, std::string_view version);

// The coded error of a failed "lib install" of `ref` from its captured
// output: LIBRARY_NOT_FOUND when the output says "not found" in any letter
// case (detail: its last 4 lines), else LIBRARY_INSTALL_FAILED (detail: the
// last 6 lines of `maskedOutput`).
[[nodiscard]] base::Error ClassifyLibraryInstall(std::string_view ref, std::string_view output,
                                                 std::string_view maskedOutput);

}  // namespace kavrolab::toolchain
