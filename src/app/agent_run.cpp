#include "app/agent_run.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "app/build_info.hpp"
#include "app/memory_keeper.hpp"
#include "app/port_taken.hpp"
#include "app/stop_routine.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "certs/bundle.hpp"
#include "certs/trust.hpp"
#include "http/api.hpp"
#include "instance/parent_watch.hpp"
#include "instance/probe.hpp"
#include "instance/runtime_record.hpp"
#include "libraries/repair_handler.hpp"
#include "ops/registry.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "platform/signals.hpp"
#include "platform/trust_store.hpp"
#include "server/server.hpp"
#include "server/tls.hpp"
#include "settings/settings.hpp"
#include "setup/toolchain_handlers.hpp"
#include "status/status_service.hpp"
#include "toolchain/manager.hpp"
#include "toolchain/proxy.hpp"

namespace kavrolab::app {
namespace {

void logStart(const AgentArgs& args) {
  base::log::Infof("%s %s (%s) mulai: os=%s/%s owner=%s pid=%d data=%s", kDisplayName, kVersion,
                   kCommit, platform::OperatingSystemName(), platform::ArchitectureName(),
                   args.owner, platform::CurrentProcessId(), args.layout.Root.string());
}

instance::Runtime runtimeRecord(const AgentArgs& args, const certs::Bundle& bundle) {
  instance::Runtime record;
  record.Agent = std::string(kServiceName);
  record.Version = std::string(kVersion);
  record.PID = platform::CurrentProcessId();
  record.Port = static_cast<int>(args.port);
  record.StartedAt = base::FormatUTCSeconds(std::chrono::system_clock::now());
  record.Owner = args.owner;
  record.Executable = args.executable.string();
  record.CertFingerprint = certs::Fingerprint(bundle.Leaf);
  record.CAFingerprint = certs::Fingerprint(bundle.CA);
  record.HTTPS = true;
  record.HTTP = true;
  return record;
}

platform::NssTrustStore userTrustStore() {
  platform::NssOptions options;
  options.home = platform::HomeDirectory();
  return platform::NssTrustStore(options);
}

// Offers trust in the CA once per data folder, beside the serving agent.
std::jthread startTrustOffer(const AgentArgs& args, const certs::Bundle& bundle,
                             settings::Settings& settings) {
  if (args.owner != "tray") {
    return {};
  }
  auto store = userTrustStore();
  if (certs::VerifiedBySystem(bundle, store) || !settings.ShouldOfferTrust()) {
    return {};
  }
  return std::jthread([&bundle, &settings] {
    auto taskStore = userTrustStore();
    if (auto trusted = certs::Trust(bundle, taskStore); !trusted.ok()) {
      base::log::Warnf("sertifikat belum dipercaya: %v", trusted.error());
    }
    settings.MarkTrustOffered();
  });
}

// Owns the thread that turns an interrupt or terminate signal into a stop.
class SignalTask {
 public:
  explicit SignalTask(StopRoutine& stopper)
      : thread_([this, &stopper] {
          if (waiter_.Wait()) {
            stopper.Stop("sinyal sistem");
          }
        }) {}
  ~SignalTask() {
    waiter_.Cancel();
    thread_.join();
  }
  SignalTask(const SignalTask&) = delete;
  SignalTask& operator=(const SignalTask&) = delete;

 private:
  platform::TerminationSignalWaiter waiter_;
  std::thread thread_;
};

// The one toolchain manager of the run, with the CLI configuration written
// for it; a configuration that cannot be written is retried by every install.
std::shared_ptr<toolchain::Manager> makeToolchain(const AgentArgs& args,
                                                  const settings::Settings& settings) {
  toolchain::ManagerOptions options;
  options.systemProxy = [] { return toolchain::SystemProxyOnly(); };
  options.homeMask = base::HomeMask(platform::HomeDirectory().string());
  auto manager =
      std::make_shared<toolchain::Manager>(args.layout, settings.toolchain(), std::move(options));
  if (auto written = manager->WriteConfig(); !written.ok()) {
    base::log::Warnf("konfigurasi arduino-cli: %v", written.error());
  }
  return manager;
}

http::Deps httpDeps(const AgentArgs& args, std::shared_ptr<const settings::Settings> settings) {
  http::Deps deps;
  deps.Layout = args.layout;
  deps.Settings = std::move(settings);
  deps.HomeMask = base::HomeMask(platform::HomeDirectory().string());
  return deps;
}

// Whether the system trusts the certificates in use, asked of one store for
// every status document, so that its listings are reused while the user's
// databases are unchanged.
std::function<bool()> trustCheck(std::shared_ptr<const certs::Bundle> inUse) {
  return [inUse = std::move(inUse),
          store = std::make_shared<platform::NssTrustStore>(userTrustStore())] {
    return certs::VerifiedBySystem(*inUse, *store);
  };
}

// Every subsystem behind the API, wired together. Members are built in
// declaration order; the destructor first ends the handlers and operations
// that may use any of them, then they go in reverse order.
class Services {
 public:
  Services(const AgentArgs& args, const certs::Bundle& bundle,
           const std::shared_ptr<settings::Settings>& settings)
      : toolchain_(makeToolchain(args, *settings)),
        // One carried library object, so every install of it shares one lock.
        library_(std::make_shared<libraries::OfficialLibrary>()),
        api_(httpDeps(args, settings)),
        status_(statusSources(args, bundle), api_.pool()),
        // The status document tells whether an install is running.
        operations_([this] { return api_.now(); }, [this] { status_.invalidateStatus(); }) {
    http::Routes& routes = api_.routes();
    status_.BindRoutes(routes);
    const base::HomeMask homeMask(platform::HomeDirectory().string());
    const auto invalidate = [this] { status_.invalidateStatus(); };
    setup::BindToolchainRoutes(routes, {.Operations = operations_,
                                        .Manager = toolchain_,
                                        .Library = library_,
                                        .HomeMask = homeMask,
                                        .InvalidateStatus = invalidate,
                                        .Options = {}});
    libraries::BindLibraryRoutes(routes, {.Library = library_,
                                          .LibrariesDir = args.layout.LibrariesDir(),
                                          .HomeMask = homeMask,
                                          .InvalidateStatus = invalidate});
  }

  ~Services() {
    api_.Shutdown();
    api_.pool().Close();
    // Operations may use any part of the house; end them while it is whole.
    operations_.Shutdown();
  }

  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  [[nodiscard]] http::API& api() { return api_; }
  [[nodiscard]] status::StatusService& status() { return status_; }

 private:
  status::Sources statusSources(const AgentArgs& args, const certs::Bundle& bundle) {
    status::Sources sources;
    sources.Layout = args.layout;
    sources.Certs = std::make_shared<const certs::Bundle>(bundle);
    sources.TrustedBySystem = trustCheck(sources.Certs);
    sources.Operations = &operations_;  // built next; only read once serving
    sources.Owner = args.owner;
    sources.Port = static_cast<int>(args.port);
    sources.Started = api_.started();
    return sources;
  }

  std::shared_ptr<toolchain::Manager> toolchain_;
  std::shared_ptr<libraries::OfficialLibrary> library_;
  http::API api_;
  status::StatusService status_;
  ops::Registry operations_;
};

struct Started {
  std::unique_ptr<Services> services;
  std::unique_ptr<server::Server> server;              // stops before the services go
  std::shared_ptr<std::atomic<std::uint64_t>> served;  // requests handed to the API
  std::optional<int> exitCode;                         // set when the agent must leave at once
};

// The listener's TLS context, serving the bundle's leaf and CA.
base::Result<server::SslContextPtr> makeTlsContext(const certs::Bundle& bundle) {
  auto made = server::MakeServerTlsContext();
  if (!made.ok()) {
    return made;
  }
  X509* const chain[] = {bundle.Leaf.get(), bundle.CA.get()};
  KAVROLAB_RETURN_IF_ERROR(server::UseCertificate(made->get(), chain, bundle.TLS.PrivateKey.get()));
  return made;
}

Started startServing(const AgentArgs& args, const certs::Bundle& bundle,
                     const std::shared_ptr<settings::Settings>& settings, const Desktop& desktop) {
  Started started;
  started.services = std::make_unique<Services>(args, bundle, settings);
  // The first status document is ready by the time the first page asks.
  started.services->status().WarmStatus();

  server::ServerConfig config;
  config.port = static_cast<int>(args.port);
  started.served = std::make_shared<std::atomic<std::uint64_t>>(0);
  config.handler = [inner = started.services->api().Handler(), served = started.served](
                       std::shared_ptr<const server::Request> request, server::Respond respond) {
    served->fetch_add(1, std::memory_order_relaxed);
    inner(std::move(request), std::move(respond));
  };
  // Made once the port is open: plain HTTP, which the status is mostly
  // asked over, need not wait for OpenSSL's first context.
  config.makeTlsContext = [&bundle] { return makeTlsContext(bundle); };
  started.server = std::make_unique<server::Server>(std::move(config));
  if (auto opened = started.server->Start(); !opened.ok()) {
    if (!server::IsPortInUse(opened.error())) {
      desktop.Fatal("Agent tidak dapat membuka port: " + opened.error().Text());
    }
    const PortTakenContext context{static_cast<int>(args.port), args.owner, args.background,
                                   args.parentPid};
    started.exitCode =
        HandlePortTaken(context, instance::Probe(context.port), opened.error(), desktop);
    return started;
  }
  if (auto ready = started.server->PrepareTls(); !ready.ok()) {
    desktop.Fatal("Agent tidak dapat membuka port: " + ready.error().Text());
  }
  return started;
}

}  // namespace

int RunAgent(const AgentArgs& args, const Desktop& desktop) {
  logStart(args);
  auto bundle = certs::Ensure(args.layout.Certs);
  if (!bundle.ok()) {
    desktop.Fatal("Sertifikat HTTPS lokal tidak dapat dibuat: " + bundle.error().Text());
  }
  const auto settings =
      std::make_shared<settings::Settings>(settings::LoadSettings(args.layout, platform::GetEnv));
  Started serving = startServing(args, *bundle, settings, desktop);
  if (serving.exitCode) {
    return *serving.exitCode;
  }
  base::log::Infof("API siap di https://127.0.0.1:%d dan http://127.0.0.1:%d", args.port,
                   args.port);
  const auto runtimeFile = args.layout.RuntimeFile();
  if (auto written = instance::Write(runtimeFile, runtimeRecord(args, *bundle)); !written.ok()) {
    base::log::Warnf("runtime.json: %v", written.error());
  }
  const std::jthread trustOffer = startTrustOffer(args, *bundle, *settings);

  StopRoutine stopper([&](std::string_view reason) {
    base::log::Infof("berhenti: %s", reason);
    const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
    serving.services->api().Shutdown();
    serving.server->Shutdown(deadline);
    instance::Remove(runtimeFile, platform::CurrentProcessId());
  });
  serving.services->api().SetOnQuit([&stopper] { stopper.Stop("diminta lewat API"); });
  std::optional<instance::ParentWatch> parentWatch;
  if (args.parentPid > 0) {
    parentWatch.emplace(instance::WatchParent(
        static_cast<int>(args.parentPid), [&stopper] { stopper.Stop("proses induk berhenti"); }));
  }
  const SignalTask signals(stopper);
  const MemoryKeeper memoryKeeper(
      [served = serving.served] { return served->load(std::memory_order_relaxed); }, {});
  if (args.owner == "tray") {
    base::log::Warnf("tray: ikon tray belum tersedia di sistem ini; agent tetap berjalan");
  }
  stopper.WaitDone();
  return 0;
}

}  // namespace kavrolab::app
