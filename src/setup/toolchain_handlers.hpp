// The toolchain install endpoints: start (or rejoin) the install operation,
// read it, and cancel it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "base/error.hpp"
#include "libraries/official_library.hpp"
#include "ops/registry.hpp"
#include "server/http_types.hpp"
#include "setup/toolchain_install.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::setup {

inline constexpr std::string_view kCodeOperationNotFound = "TOOLCHAIN_OPERATION_NOT_FOUND";
inline constexpr std::string_view kOperationGoneMessage =
    "Operasi instalasi tidak ditemukan (agent mungkin dimulai ulang). Coba Instal Lagi.";
inline constexpr std::string_view kOperationUnknownMessage = "Operasi instalasi tidak ditemukan.";

// The body of an install request; "operation" is accepted and not used.
struct toolchainInstallRequest {
  std::string Operation;
};
[[nodiscard]] base::Status decodeJSON(const boost::json::value& value,
                                      toolchainInstallRequest& request);

// Answers the active toolchain operation, or starts `work` as a new one
// and answers its snapshot. Body errors are the envelope's 400 and 413.
base::Status handleToolchainInstall(ops::Registry& registry, const ops::Work& work,
                                    server::Response& response, const server::Request& request);

// The toolchain operation `id`, or 404 TOOLCHAIN_OPERATION_NOT_FOUND.
base::Status handleToolchainOperation(const ops::Registry& registry, server::Response& response,
                                      const std::string& id);

// Cancels the toolchain operation `id` and answers its snapshot; 404
// TOOLCHAIN_OPERATION_NOT_FOUND (nothing cancelled) for an unknown id or
// another kind of operation.
base::Status handleToolchainCancel(ops::Registry& registry, server::Response& response,
                                   const std::string& id);

// The route handlers for api::Deps. The install route runs
// runToolchainInstall over the shared manager and library, invalidating
// the API's status document and masking with its home mask.
[[nodiscard]] api::APIRouteHandler ToolchainInstallRoute(
    std::shared_ptr<toolchain::Manager> manager,
    std::shared_ptr<libraries::OfficialLibrary> library, InstallOptions options = {});
[[nodiscard]] api::APIRouteHandler ToolchainOperationRoute();
[[nodiscard]] api::APIRouteHandler ToolchainCancelRoute();

}  // namespace kavrolab::setup
