// The repair endpoint of the official library.
#include "libraries/repair_handler.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <string>

#include "http/envelope.hpp"
#include "http/route_table.hpp"
#include "libraries/lib_req.hpp"
#include "libraries/version_rule.hpp"

namespace kavrolab::libraries {
namespace {

// A 409 answer that names both the requested and the carried version, tagged with the libraries
// step.
base::Error versionUnavailable(std::string_view requested, std::string_view carried) {
  return base::Error::Answer(409, std::string(kVersionUnavailableCode),
                             "Library resmi KavroLab " + std::string(requested) +
                                 " tidak ada di agent ini (agent membawa " + std::string(carried) +
                                 "). Perbarui Kavro Lab Local Agent.",
                             std::string(kStepLibraries));
}

}  // namespace

// The checks run in order: body, name, version, carried copy. Only then does Reinstall touch the
// disk, so any earlier failure leaves the installed copy as it was.
base::Status handleLibraryRepair(const RepairDeps& deps, server::Response& response,
                                 const server::Request& request) {
  LibReq wanted;
  KAVROLAB_RETURN_IF_ERROR(
      http::readJSON(request, http::BodyLimitOf(http::RouteId::kLibraryRepair), wanted));
  const std::string_view name = base::TrimSpace(wanted.Name);
  // An empty name counts as the official library. The comparison is made after trimming and
  // ignores case, so " kavrolab " is accepted.
  if (!name.empty() && !boost::algorithm::iequals(name, kOfficialName)) {
    return base::Error::Of(kRepairUnsupported, std::string(kStepLibraries));
  }
  const std::string carried = deps.Library.Version();
  const std::string_view version = base::TrimSpace(wanted.Version);
  if (!officialSatisfies(version, carried).Satisfied) {
    return versionUnavailable(version, carried);
  }
  // The carried tree is checked before the installed copy is removed, so a corrupt carried copy
  // never replaces an installed one.
  if (auto intact = deps.Library.VerifyEmbedded(); !intact.ok()) {
    return base::Error::Of(kBundledCorrupt, std::string(kStepLibraries), intact.error().Text());
  }
  if (auto reinstalled = deps.Library.Reinstall(deps.LibrariesDir); !reinstalled.ok()) {
    // The reinstall error text goes through HomeMask.Apply before it is put into the answer.
    return base::Error::Of(kRepairFailed, std::string(kStepLibraries),
                           deps.HomeMask.Apply(reinstalled.error().Text()));
  }
  // A checksum failure does not fail the request: the answer still reports "repaired", with an
  // empty checksum.
  auto checksum = LegacyChecksum(OfficialLibrary::InstalledPath(deps.LibrariesDir));
  // MarkStatusStale is optional and runs after every successful reinstall, whatever the checksum
  // result.
  if (deps.MarkStatusStale) {
    deps.MarkStatusStale();
  }
  boost::json::object body;
  body["name"] = kOfficialName;
  body["version"] = carried;
  body["status"] = "repaired";
  body["checksum"] = checksum.ok() ? *checksum : std::string();
  body["checksum_algorithm"] = "legacy";
  http::writeJSON(response, 200, body);
  return base::Ok();
}

void BindLibraryRoutes(http::Routes& routes, LibraryRoutes deps) {
  routes.Bind(http::RouteId::kLibraryRepair,
              [deps = std::move(deps)](server::Response& response, const server::Request& request,
                                       const http::PathParams& /*params*/) {
                // RepairDeps is built per request from the captured LibraryRoutes. deps.Library is
                // dereferenced on each call, so the library it points to must still exist whenever
                // the route runs.
                const RepairDeps repair{.Library = *deps.Library,
                                        .LibrariesDir = deps.LibrariesDir,
                                        .HomeMask = deps.HomeMask,
                                        .MarkStatusStale = deps.InvalidateStatus};
                return handleLibraryRepair(repair, response, request);
              });
}

}  // namespace kavrolab::libraries
