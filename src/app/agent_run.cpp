#include "app/agent_run.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "api/api.hpp"
#include "api/settings.hpp"
#include "app/build_info.hpp"
#include "app/memory_keeper.hpp"
#include "app/port_taken.hpp"
#include "app/stop_routine.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "certs/bundle.hpp"
#include "certs/trust.hpp"
#include "instance/parent_watch.hpp"
#include "instance/probe.hpp"
#include "instance/runtime_record.hpp"
#include "libraries/repair_handler.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "platform/signals.hpp"
#include "platform/trust_store.hpp"
#include "server/server.hpp"
#include "server/tls.hpp"
#include "setup/toolchain_handlers.hpp"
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
                             api::Settings& settings) {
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

struct Started {
  std::unique_ptr<api::API> api;
  std::unique_ptr<server::Server> server;
  std::shared_ptr<std::atomic<std::uint64_t>> served;  // requests handed to the API
  std::optional<int> exitCode;                         // set when the agent must leave at once
};

// The one toolchain manager of the run, with the CLI configuration written
// for it; a configuration that cannot be written is retried by every install.
std::shared_ptr<toolchain::Manager> makeToolchain(const AgentArgs& args,
                                                  const api::Settings& settings) {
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
                     const std::shared_ptr<api::Settings>& settings, const Desktop& desktop) {
  api::Deps deps;
  deps.Toolchain = makeToolchain(args, *settings);
  // One carried library object, so every install of it shares one lock.
  const auto library = std::make_shared<libraries::OfficialLibrary>();
  deps.LibraryRepair = libraries::LibraryRepairRoute(library);
  deps.ToolchainInstall = setup::ToolchainInstallRoute(deps.Toolchain, library);
  deps.ToolchainOperation = setup::ToolchainOperationRoute();
  deps.ToolchainCancel = setup::ToolchainCancelRoute();
  deps.Layout = args.layout;
  deps.Certs = std::make_shared<const certs::Bundle>(bundle);
  // One store for every status document, so that its listings are reused
  // while the user's databases are unchanged.
  deps.TrustedBySystem = [inUse = deps.Certs,
                          store = std::make_shared<platform::NssTrustStore>(userTrustStore())] {
    return certs::VerifiedBySystem(*inUse, *store);
  };
  deps.Settings = settings;
  deps.Owner = args.owner;
  deps.Port = static_cast<int>(args.port);
  deps.HomeMask = base::HomeMask(platform::HomeDirectory().string());
  Started started;
  started.api = api::API::New(std::move(deps));
  // The first status document is ready by the time the first page asks.
  started.api->WarmStatus();

  server::ServerConfig config;
  config.port = static_cast<int>(args.port);
  started.served = std::make_shared<std::atomic<std::uint64_t>>(0);
  config.handler = [inner = started.api->Handler(), served = started.served](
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
      std::make_shared<api::Settings>(api::LoadSettings(args.layout, platform::GetEnv));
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
    serving.api->Shutdown();
    serving.server->Shutdown(deadline);
    instance::Remove(runtimeFile, platform::CurrentProcessId());
  });
  serving.api->SetOnQuit([&stopper] { stopper.Stop("diminta lewat API"); });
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
