// The repair endpoint of the official library.
#include "libraries/repair_handler.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <string>

#include "api/envelope.hpp"
#include "libraries/lib_req.hpp"
#include "libraries/version_rule.hpp"

namespace kavrolab::libraries {
namespace {

api::apiError versionUnavailable(std::string_view requested, std::string_view carried) {
  api::apiError error;
  error.Status = 409;
  error.Code = std::string(kVersionUnavailableCode);
  error.Message = "Library resmi KavroLab " + std::string(requested) +
                  " tidak ada di agent ini (agent membawa " + std::string(carried) +
                  "). Perbarui Kavro Lab Local Agent.";
  error.Step = std::string(kStepLibraries);
  return error;
}

}  // namespace

base::Status handleLibraryRepair(const repairDeps& deps, server::Response& response,
                                 const server::Request& request) {
  libReq wanted;
  KAVROLAB_RETURN_IF_ERROR(api::readJSON(request, api::kSmallBodyLimit, wanted));
  const std::string_view name = base::TrimSpace(wanted.Name);
  if (!name.empty() && !boost::algorithm::iequals(name, kOfficialName)) {
    return api::apiError::Of(kRepairUnsupported, std::string(kStepLibraries));
  }
  const std::string carried = deps.Library.Version();
  const std::string_view version = base::TrimSpace(wanted.Version);
  if (!officialSatisfies(version, carried).Satisfied) {
    return versionUnavailable(version, carried);
  }
  if (auto intact = deps.Library.VerifyEmbedded(); !intact.ok()) {
    return api::apiError::Of(kBundledCorrupt, std::string(kStepLibraries), intact.error().Text());
  }
  if (auto reinstalled = deps.Library.Reinstall(deps.LibrariesDir); !reinstalled.ok()) {
    return api::apiError::Of(kRepairFailed, std::string(kStepLibraries),
                             deps.HomeMask.Apply(reinstalled.error().Text()));
  }
  auto checksum = LegacyChecksum(OfficialLibrary::InstalledPath(deps.LibrariesDir));
  if (deps.MarkStatusStale) {
    deps.MarkStatusStale();
  }
  boost::json::object body;
  body["name"] = kOfficialName;
  body["version"] = carried;
  body["status"] = "repaired";
  body["checksum"] = checksum.ok() ? *checksum : std::string();
  body["checksum_algorithm"] = "legacy";
  api::writeJSON(response, 200, body);
  return base::Ok();
}

api::APIRouteHandler LibraryRepairRoute(std::shared_ptr<OfficialLibrary> library) {
  return [library = std::move(library)](api::API& api, server::Response& response,
                                        const server::Request& request,
                                        const api::PathParams& /*params*/) {
    const repairDeps deps{.Library = *library,
                          .LibrariesDir = api.layout().LibrariesDir(),
                          .HomeMask = api.homeMask(),
                          .MarkStatusStale = [&api] { api.invalidateStatus(); }};
    return handleLibraryRepair(deps, response, request);
  };
}

}  // namespace kavrolab::libraries
