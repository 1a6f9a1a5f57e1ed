#include "server/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "server/connection.hpp"

namespace kavrolab::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kPortInUseText = "port sudah dipakai";
// Accept errors other than a closed listener (out of descriptors, say) are
// retried after this pause.
constexpr std::chrono::milliseconds kAcceptRetry{50};
// After the shutdown deadline, how long closed connections get to unwind.
constexpr std::chrono::seconds kForceCloseGrace{1};

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

bool isAddressInUse(const error_code& ec, const std::string& text) {
  return ec == asio::error::address_in_use ||
         lowerCase(text).find("only one usage") != std::string::npos ||
         text.find("address already in use") != std::string::npos;
}

// The listen error, worded as "listen tcp <address>: <step>: <reason>".
base::Error listenError(const std::string& address, std::string_view step, const error_code& ec) {
  const std::string text = base::Format("listen tcp %s: %s: %s", address, step, ec.message());
  if (!isAddressInUse(ec, text)) {
    return base::Error(text);
  }
  return base::Error::Wrap(
      base::Format("%s: %s", kPortInUseText, text),
      base::Error::Coded(std::string(kPortInUseCode), std::string(kPortInUseText)));
}

}  // namespace

bool IsPortInUse(const base::Error& error) {
  return error.Has(kPortInUseCode);
}

std::optional<std::string> HttpErrorMessage(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.find("TLS handshake error") != std::string_view::npos) {
    return std::nullopt;
  }
  return base::Format("http: %s", trimmed);
}

void LogHttpError(std::string_view text) {
  if (auto message = HttpErrorMessage(text)) {
    base::log::Warnf("%s", *message);
  }
}

struct Server::Impl {
  enum class State { kNew, kRunning, kStopped };

  explicit Impl(ServerConfig c) : config(std::move(c)) {}

  base::Status start();
  base::Status listen();
  void accept();
  void onAccept(const error_code& ec, tcp::socket socket);
  void shutdown(std::chrono::steady_clock::time_point deadline);
  void closeListener(std::chrono::steady_clock::time_point deadline);

  ServerConfig config;
  std::mutex mu;  // start and shutdown may come from different threads
  State state = State::kNew;
  std::atomic<int> port{0};
  std::shared_ptr<ServerShared> shared;
  // One I/O context per thread, each running its own connections: nothing
  // is handed between threads except a pooled handler's answer.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::size_t nextContext = 0;  // used by the accepting thread only
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retryTimer;
  std::vector<std::thread> threads;
  std::shared_ptr<TlsContextSource> tls;  // set by start
};

base::Status Server::Impl::start() {
  if (config.makeTlsContext) {
    tls = std::make_shared<TlsContextSource>(std::move(config.makeTlsContext));
  } else if (!config.certificateChainPem.empty() || !config.privateKeyPem.empty()) {
    auto made = MakeServerTlsContext(config.certificateChainPem, config.privateKeyPem);
    if (!made.ok()) {
      return made.error();
    }
    tls = std::make_shared<TlsContextSource>(std::move(made).value());
  } else {
    tls = std::make_shared<TlsContextSource>();
  }
  auto http2 = Http2Setup::Make();
  if (!http2.ok()) {
    return http2.error();
  }
  const int threadCount = std::max(1, config.ioThreads);
  for (int i = 0; i < threadCount; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  if (auto listening = listen(); !listening.ok()) {
    acceptor.reset();
    contexts.clear();
    return listening;
  }
  const Limits limits{.maxBodyBytes = config.maxBodyBytes,
                      .maxHeaderBytes = config.maxHeaderBytes,
                      .firstByteTimeout = config.firstByteTimeout,
                      .handshakeTimeout = config.handshakeTimeout,
                      .readHeaderTimeout = config.readHeaderTimeout,
                      .idleTimeout = config.idleTimeout};
  shared = std::make_shared<ServerShared>(limits, config.handler, config.errorLog, tls,
                                          std::move(http2).value());
  retryTimer.emplace(acceptor->get_executor());
  accept();
  threads.reserve(contexts.size());
  for (auto& context : contexts) {
    work.push_back(asio::make_work_guard(*context));
    threads.emplace_back([&context = *context] { context.run(); });
  }
  return base::Ok();
}

base::Status Server::Impl::listen() {
  const std::string address = base::Format("%s:%d", config.host, config.port);
  error_code ec;
  const auto ip = asio::ip::make_address(config.host, ec);
  if (ec) {
    return base::Error(base::Format("listen tcp %s: %s", address, ec.message()));
  }
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(config.port));
  acceptor.emplace(*contexts.front());
  if (acceptor->open(endpoint.protocol(), ec); ec) {
    return listenError(address, "socket", ec);
  }
  // Lets a restarted agent bind while old connections sit in TIME_WAIT; a
  // port someone listens on still fails with address-in-use.
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor->bind(endpoint, ec); ec) {
    return listenError(address, "bind", ec);
  }
  if (acceptor->listen(asio::socket_base::max_listen_connections, ec); ec) {
    return listenError(address, "listen", ec);
  }
  port = acceptor->local_endpoint(ec).port();
  return base::Ok();
}

void Server::Impl::accept() {
  // Connections go to the I/O threads in turn and stay on theirs, so the
  // steps of one connection never run at once.
  asio::io_context& context = *contexts[nextContext++ % contexts.size()];
  acceptor->async_accept(context, [this](const error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void Server::Impl::onAccept(const error_code& ec, tcp::socket socket) {
  if (!acceptor->is_open()) {
    return;
  }
  if (ec) {
    retryTimer->expires_after(kAcceptRetry);
    retryTimer->async_wait([this](const error_code& waitError) {
      if (!waitError && acceptor->is_open()) {
        accept();
      }
    });
    return;
  }
  auto connection = std::make_shared<Connection>(std::move(socket), shared);
  asio::post(connection->executor(), [connection] { connection->Start(); });
  accept();
}

void Server::Impl::closeListener(std::chrono::steady_clock::time_point deadline) {
  // The acceptor belongs to the first I/O thread; close it there.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(acceptor->get_executor(), [this, closed] {
    error_code ignored;
    acceptor->close(ignored);
    retryTimer->cancel();
    closed->set_value();
  });
  // Even past the deadline, give the close its moment: it takes microseconds
  // unless every I/O thread is stuck in a handler.
  done.wait_until(std::max(deadline, std::chrono::steady_clock::now() + kForceCloseGrace));
}

void Server::Impl::shutdown(std::chrono::steady_clock::time_point deadline) {
  closeListener(deadline);
  for (auto& connection : shared->Live()) {
    asio::post(connection->executor(), [connection] { connection->BeginShutdown(); });
  }
  if (!shared->WaitUntilEmpty(deadline)) {
    for (auto& connection : shared->Live()) {
      asio::post(connection->executor(), [connection] { connection->ForceClose(); });
    }
    (void)shared->WaitUntilEmpty(std::chrono::steady_clock::now() + kForceCloseGrace);
  }
  work.clear();
  for (auto& context : contexts) {
    context->stop();
  }
  for (auto& thread : threads) {
    thread.join();
  }
  threads.clear();
  // Responses arriving from now on are dropped; then whatever is still
  // queued on the I/O context goes with it.
  shared->CloseGate();
  // With the threads gone nothing else touches the connections: close what
  // is left here, which also breaks the self-references of connections
  // whose handlers never answered.
  for (auto& connection : shared->Live()) {
    connection->ForceClose();
  }
  retryTimer.reset();
  acceptor.reset();
  contexts.clear();
}

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
  Shutdown(std::chrono::steady_clock::now());
}

base::Status Server::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->state != Impl::State::kNew) {
    return base::Error("server already started");
  }
  KAVROLAB_RETURN_IF_ERROR(impl_->start());
  impl_->state = Impl::State::kRunning;
  return base::Ok();
}

base::Status Server::PrepareTls() {
  std::shared_ptr<TlsContextSource> tls;
  {
    std::lock_guard lock(impl_->mu);
    tls = impl_->tls;
  }
  if (!tls) {
    return base::Error("server not started");
  }
  return tls->Prepare();
}

void Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(impl_->mu);
  if (impl_->state != Impl::State::kRunning) {
    impl_->state = Impl::State::kStopped;
    return;
  }
  impl_->state = Impl::State::kStopped;
  impl_->shutdown(deadline);
}

int Server::port() const {
  return impl_->port.load();
}

}  // namespace kavrolab::server
