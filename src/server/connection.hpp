// One accepted connection: it waits for the first byte, runs the TLS
// handshake when that byte starts one, and then hands the bytes to the
// HTTP/1.1 or HTTP/2 session. The connection owns the socket, the only write
// in flight, the pending read and the one deadline timer; the
// sessions are sans-I/O and talk to it through the small surface below.
// Everything of a connection runs on the one I/O thread it was given.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "server/http2_session.hpp"
#include "server/server.hpp"
#include "server/session.hpp"
#include "server/tls.hpp"

namespace kavrolab::server {

class Connection;

struct Limits {
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  std::size_t maxHeaderBytes = kDefaultMaxHeaderBytes;
  std::chrono::milliseconds firstByteTimeout{};
  std::chrono::milliseconds handshakeTimeout{};
  std::chrono::milliseconds readHeaderTimeout{};
  std::chrono::milliseconds idleTimeout{};
};

// What all connections of one server share. It lives as long as anything
// refers to it, including Respond callbacks kept by handlers after the
// server is gone.
class ServerShared {
 public:
  ServerShared(Limits limits, Handler handler, ErrorLog errorLog,
               std::shared_ptr<TlsContextSource> tls, Http2Setup http2);

  [[nodiscard]] const Limits& limits() const { return limits_; }
  [[nodiscard]] const Handler& handler() const { return handler_; }
  // Waits for the context while the program is still making it.
  [[nodiscard]] SSL_CTX* tls() const { return tls_->Get(); }
  [[nodiscard]] const Http2Setup& http2() const { return http2_; }
  void LogError(std::string_view text) const;

  // The live connections, so that Shutdown can reach them.
  void Add(Connection* connection);
  void Remove(Connection* connection);
  [[nodiscard]] std::vector<std::shared_ptr<Connection>> Live();
  // Whether every connection ended before `deadline`.
  bool WaitUntilEmpty(std::chrono::steady_clock::time_point deadline);

  // Hands a response to its connection's I/O thread, unless the connection or
  // the server's I/O has gone.
  void Post(const std::weak_ptr<Connection>& connection, std::uint32_t id, Response response);
  // After this, Post drops everything: the I/O context is about to go.
  void CloseGate();

 private:
  const Limits limits_;
  const Handler handler_;
  const ErrorLog errorLog_;
  const std::shared_ptr<TlsContextSource> tls_;
  const Http2Setup http2_;

  std::mutex liveMu_;
  std::condition_variable liveChanged_;
  std::unordered_set<Connection*> live_;

  std::mutex gateMu_;
  bool gateOpen_ = true;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Entry points; each must run on executor().
  void Start();
  void BeginShutdown();
  void ForceClose();
  void Deliver(std::uint32_t id, Response response);

  [[nodiscard]] const boost::asio::any_io_executor& executor() const { return executor_; }

  // Keeps an answer given on this connection's thread while its handler
  // still runs, so it goes out when the handler returns instead of taking
  // a turn through the I/O queue; false (and nothing taken) otherwise.
  // Callable from any thread.
  bool TakeAnswerInline(std::uint32_t id, Response& response);

  // For the protocol sessions.
  void Send(std::string&& bytes);
  [[nodiscard]] bool Writing() const { return writing_; }
  void PauseReading();
  void ResumeReading();
  void SetDeadline(std::chrono::milliseconds after);
  void ClearDeadline();
  // Ends the connection once everything queued is written; with linger,
  // reads and drops what the peer still sends for a moment first, so that
  // an unread request body does not turn the close into a reset that would
  // destroy the answer.
  void CloseAfterWrites(bool linger);
  void Abort();
  // Runs the handler for a request; its answer comes back through Deliver
  // with the same id.
  void Dispatch(std::shared_ptr<Request> request, std::uint32_t id);
  [[nodiscard]] bool closed() const { return stage_ == Stage::kClosed; }
  [[nodiscard]] bool draining() const { return draining_; }
  [[nodiscard]] const std::string& remoteAddress() const { return remote_; }
  [[nodiscard]] ServerShared& shared() const { return *shared_; }

 private:
  enum class Stage { kDetect, kHandshake, kServing, kClosing, kClosed };
  using Clock = std::chrono::steady_clock;

  void waitReadable();
  void onRead(const boost::system::error_code& ec, std::size_t n);
  // Hands read bytes to the current stage; false once the connection closed.
  bool deliver(std::string_view bytes);
  // Reads what else is waiting without blocking; false once it closed.
  bool readWaiting();
  void consume(std::string_view bytes);
  void consumeByStage(std::string_view bytes);
  void detect(std::string_view bytes);
  void continueHandshake();
  void startSession(bool http2);
  void readPlaintext();
  void flushTls();
  void startWrite();
  void writeSome();
  void onWritten(const boost::system::error_code& ec);
  void finishClose();
  void armTimer(Clock::time_point at);
  void onTimer(std::uint64_t generation);
  void onDeadline();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::any_io_executor executor_;
  boost::asio::io_context& context_;  // executor_'s, the one thread of this connection
  boost::asio::steady_timer timer_;
  std::shared_ptr<ServerShared> shared_;
  std::unique_ptr<TlsChannel> tls_;
  std::unique_ptr<Session> session_;
  // Keeps the connection alive while handlers hold its requests and no I/O
  // does; dropped when the connection closes.
  std::shared_ptr<Connection> self_;
  std::string remote_;
  // Where the pending read puts its bytes: a request of most API calls fits,
  // and a thousand idle connections keep a megabyte; more waiting bytes are
  // read at once into a larger buffer on the stack (readWaiting).
  std::array<char, 1024> readBuffer_;
  std::string out_;          // being written
  std::size_t outSent_ = 0;  // of out_
  std::string queued_;       // to write after it
  Clock::time_point deadline_ = Clock::time_point::max();
  std::uint64_t timerGeneration_ = 0;
  int requestsWithHandlers_ = 0;
  bool dispatching_ = false;  // a handler is running on this thread
  std::optional<std::pair<std::uint32_t, Response>> inlineAnswer_;
  Stage stage_ = Stage::kDetect;
  bool waitingToRead_ = false;
  bool paused_ = false;
  bool writing_ = false;
  bool timerArmed_ = false;
  bool draining_ = false;
  bool linger_ = false;
};

}  // namespace kavrolab::server
