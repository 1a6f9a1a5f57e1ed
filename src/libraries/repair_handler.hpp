// "POST /v1/libraries/repair": reinstalls the official library on request.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"
#include "http/envelope.hpp"
#include "http/route_table.hpp"
#include "libraries/official_library.hpp"
#include "server/http_types.hpp"

namespace kavrolab::libraries {

inline constexpr std::string_view kStepLibraries = "libraries";

inline constexpr base::KnownError kRepairUnsupported{
    400, "BUNDLED_LIBRARY_REPAIR_UNSUPPORTED",
    "Hanya library resmi KavroLab yang dapat diperbaiki otomatis."};
// The message is built from the requested and the carried version.
inline constexpr std::string_view kVersionUnavailableCode = "BUNDLED_LIBRARY_VERSION_UNAVAILABLE";
inline constexpr base::KnownError kBundledCorrupt{
    500, "BUNDLED_LIBRARY_CORRUPT",
    "Paket library di dalam agent rusak. Pasang ulang Kavro Lab Local Agent."};
inline constexpr base::KnownError kRepairFailed{
    500, "BUNDLED_LIBRARY_REPAIR_FAILED", "Library resmi KavroLab tidak dapat dipasang ulang."};

struct RepairDeps {
  OfficialLibrary& Library;
  std::filesystem::path LibrariesDir;
  const base::HomeMask& HomeMask;
  // Marks the cached status document stale after a repair.
  std::function<void()> MarkStatusStale;
};

// Checks the request (name empty or "KavroLab", a version the carried copy
// satisfies) and the carried copy, reinstalls it and answers with its
// version and legacy checksum.
base::Status handleLibraryRepair(const RepairDeps& deps, server::Response& response,
                                 const server::Request& request);

// What the library routes are given.
struct LibraryRoutes {
  std::shared_ptr<OfficialLibrary> Library;  // shared, so every install of it takes one lock
  std::filesystem::path LibrariesDir;        // the Arduino user libraries folder
  base::HomeMask HomeMask;
  // Marks the cached status document stale after a repair.
  std::function<void()> InvalidateStatus;
};

// Binds "POST /v1/libraries/repair".
void BindLibraryRoutes(http::Routes& routes, LibraryRoutes deps);

}  // namespace kavrolab::libraries
