// The toolchain install endpoints: start (or rejoin) the install operation,
// read it, and cancel it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/route_table.hpp"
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
struct ToolchainInstallRequest {
  std::string Operation;
};
[[nodiscard]] base::Status decodeJSON(const boost::json::value& value,
                                      ToolchainInstallRequest& request);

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

// What the toolchain routes are given.
struct ToolchainRoutes {
  ops::Registry& Operations;
  std::shared_ptr<toolchain::Manager> Manager;
  std::shared_ptr<libraries::OfficialLibrary> Library;  // shared, so installs share its lock
  base::HomeMask HomeMask;
  // Marks the cached status document stale when an install changes what it
  // reports.
  std::function<void()> InvalidateStatus;
  InstallOptions Options;
};

// Binds "POST /v1/toolchain/install" (runToolchainInstall over the shared
// manager and library), "GET /v1/toolchain/operations/{}" and
// "POST /v1/toolchain/operations/{}/cancel". The registry, and whatever
// InvalidateStatus reaches, must outlive the routes.
void BindToolchainRoutes(http::Routes& routes, ToolchainRoutes deps);

}  // namespace kavrolab::setup
