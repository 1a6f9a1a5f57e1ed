// The toolchain install endpoints.
#include "setup/toolchain_handlers.hpp"

#include <utility>

#include "api/envelope.hpp"
#include "ops/op_json.hpp"

namespace kavrolab::setup {
namespace {

api::apiError notFound(std::string_view message) {
  api::apiError error;
  error.Status = 404;
  error.Code = std::string(kCodeOperationNotFound);
  error.Message = std::string(message);
  return error;
}

// The operation `id` when it is a toolchain operation.
std::optional<ops::Snapshot> toolchainOperation(const ops::Registry& registry,
                                                const std::string& id) {
  auto found = registry.Get(id);
  if (!found.has_value() || found->Kind != kOperationKind) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

base::Status decodeJSON(const boost::json::value& value, toolchainInstallRequest& request) {
  return api::MemberReader(value).String("operation", request.Operation).status();
}

base::Status handleToolchainInstall(ops::Registry& registry, const ops::Work& work,
                                    server::Response& response, const server::Request& request) {
  toolchainInstallRequest body;
  KAVROLAB_RETURN_IF_ERROR(api::readJSON(request, api::kSmallBodyLimit, body));
  const auto admitted = registry.StartUnlessActive(std::string(kOperationKind), kOperationPrefix,
                                                   /*canCancel=*/true, work);
  api::writeJSON(response, 200, ops::opJSON(admitted.op->Get()));
  return base::Ok();
}

base::Status handleToolchainOperation(const ops::Registry& registry, server::Response& response,
                                      const std::string& id) {
  const auto found = toolchainOperation(registry, id);
  if (!found.has_value()) {
    return notFound(kOperationGoneMessage);
  }
  api::writeJSON(response, 200, ops::opJSON(*found));
  return base::Ok();
}

base::Status handleToolchainCancel(ops::Registry& registry, server::Response& response,
                                   const std::string& id) {
  if (!toolchainOperation(registry, id).has_value()) {
    return notFound(kOperationUnknownMessage);
  }
  const auto cancelled = registry.Cancel(id);
  if (!cancelled.has_value()) {
    // Forgotten between the look-up and the cancel.
    return notFound(kOperationUnknownMessage);
  }
  api::writeJSON(response, 200, ops::opJSON(*cancelled));
  return base::Ok();
}

api::APIRouteHandler ToolchainInstallRoute(std::shared_ptr<toolchain::Manager> manager,
                                           std::shared_ptr<libraries::OfficialLibrary> library,
                                           InstallOptions options) {
  return [manager = std::move(manager), library = std::move(library), options](
             api::API& api, server::Response& response, const server::Request& request,
             const api::PathParams& /*params*/) {
    // The registry joins its workers before the API goes, so the work may
    // reach the API; the shared objects stay alive through the captures.
    ops::Work work = [&api, manager, library, options](const base::CancellationToken& token,
                                                       ops::Op& op) {
      const installDeps deps{.Manager = *manager,
                             .Library = *library,
                             .HomeMask = api.homeMask(),
                             .InvalidateStatus = [&api] { api.invalidateStatus(); },
                             .Options = options};
      return runToolchainInstall(deps, token, op);
    };
    return handleToolchainInstall(api.ops(), work, response, request);
  };
}

api::APIRouteHandler ToolchainOperationRoute() {
  return [](api::API& api, server::Response& response, const server::Request& /*request*/,
            const api::PathParams& params) {
    return handleToolchainOperation(api.ops(), response, params.at(0));
  };
}

api::APIRouteHandler ToolchainCancelRoute() {
  return [](api::API& api, server::Response& response, const server::Request& /*request*/,
            const api::PathParams& params) {
    return handleToolchainCancel(api.ops(), response, params.at(0));
  };
}

}  // namespace kavrolab::setup
