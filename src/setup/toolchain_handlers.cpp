// The toolchain install endpoints.
#include "setup/toolchain_handlers.hpp"

#include <utility>

#include "http/envelope.hpp"
#include "ops/op_json.hpp"

namespace kavrolab::setup {
namespace {

base::Error notFound(std::string_view message) {
  // Every miss on these routes becomes a 404 carrying the operation-not-found code, with the
  // caller's message.
  return base::Error::Answer(404, std::string(kCodeOperationNotFound), std::string(message));
}

// The operation `id` when it is a toolchain operation.
std::optional<ops::Snapshot> toolchainOperation(const ops::Registry& registry,
                                                const std::string& id) {
  auto found = registry.Get(id);
  // An ID of an operation of another kind is reported as missing, so these routes never show or
  // cancel other operations.
  if (!found.has_value() || found->Kind != kOperationKind) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

base::Status decodeJSON(const boost::json::value& value, ToolchainInstallRequest& request) {
  // Fills request.Operation from the "operation" member; the reader's status becomes the result.
  return http::MemberReader(value).String("operation", request.Operation).status();
}

base::Status handleToolchainInstall(ops::Registry& registry, const ops::Work& work,
                                    server::Response& response, const server::Request& request) {
  ToolchainInstallRequest body;
  // The body is read and checked against this route's size limit before any operation is started;
  // a bad body returns early with its error.
  KAVROLAB_RETURN_IF_ERROR(
      http::readJSON(request, http::BodyLimitOf(http::RouteId::kToolchainInstall), body));
  // The registry decides whether a new operation starts; the reply is the snapshot of the
  // operation it hands back, marked cancellable.
  const auto admitted = registry.StartUnlessActive(std::string(kOperationKind), kOperationPrefix,
                                                   /*canCancel=*/true, work);
  http::writeJSON(response, 200, ops::opJSON(admitted.op->Get()));
  return base::Ok();
}

base::Status handleToolchainOperation(const ops::Registry& registry, server::Response& response,
                                      const std::string& id) {
  const auto found = toolchainOperation(registry, id);
  if (!found.has_value()) {
    // A lookup miss uses the "gone" message, while cancel uses the "unknown" one.
    return notFound(kOperationGoneMessage);
  }
  http::writeJSON(response, 200, ops::opJSON(*found));
  return base::Ok();
}

base::Status handleToolchainCancel(ops::Registry& registry, server::Response& response,
                                   const std::string& id) {
  if (!toolchainOperation(registry, id).has_value()) {
    return notFound(kOperationUnknownMessage);
  }
  // Cancel can still miss, since the operation may be dropped after the check above.
  const auto cancelled = registry.Cancel(id);
  if (!cancelled.has_value()) {
    // Forgotten between the look-up and the cancel.
    return notFound(kOperationUnknownMessage);
  }
  http::writeJSON(response, 200, ops::opJSON(*cancelled));
  return base::Ok();
}

void BindToolchainRoutes(http::Routes& routes, ToolchainRoutes deps) {
  // One shared copy of the dependencies serves all three routes and every install work, and lives
  // as long as any of them.
  auto shared = std::make_shared<const ToolchainRoutes>(std::move(deps));
  routes.Bind(http::RouteId::kToolchainInstall,
              [shared](server::Response& response, const server::Request& request,
                       const http::PathParams& /*params*/) {
                // The registry joins its workers before the objects behind
                // InvalidateStatus go; the rest stays alive through `shared`.
                ops::Work work = [shared](const base::CancellationToken& token, ops::Op& op) {
                  // Built each time the work runs, on the worker, from `shared`, which this
                  // closure keeps alive; the references stay valid for the whole run.
                  const InstallDeps install{.Manager = *shared->Manager,
                                            .Library = *shared->Library,
                                            .HomeMask = shared->HomeMask,
                                            .InvalidateStatus = shared->InvalidateStatus,
                                            .Options = shared->Options};
                  return runToolchainInstall(install, token, op);
                };
                return handleToolchainInstall(shared->Operations, work, response, request);
              });
  routes.Bind(http::RouteId::kToolchainOperation,
              [shared](server::Response& response, const server::Request& /*request*/,
                       const http::PathParams& params) {
                // params.at(0) is the operation ID taken from the path; at() throws when no
                // parameter was matched.
                return handleToolchainOperation(shared->Operations, response, params.at(0));
              });
  routes.Bind(http::RouteId::kToolchainCancel,
              [shared](server::Response& response, const server::Request& /*request*/,
                       const http::PathParams& params) {
                return handleToolchainCancel(shared->Operations, response, params.at(0));
              });
}

}  // namespace kavrolab::setup
