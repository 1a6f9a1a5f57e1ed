#include "server/connection.hpp"

#include <array>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <exception>

#include "base/format.hpp"
#include "server/http1_session.hpp"

namespace kavrolab::server {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Bytes read per call once the connection's own small buffer came back
// full. This buffer lives on the stack of the I/O thread.
constexpr std::size_t kReadChunk = 32 * 1024;
// Plaintext taken from the TLS session per call.
constexpr int kPlainChunk = 16 * 1024;
// Write buffers above this size are given back once written.
constexpr std::size_t kKeepBufferBytes = 16 * 1024;
// How long a closing connection keeps reading what the peer still sends.
constexpr std::chrono::milliseconds kLingerTime{500};

constexpr unsigned char kTlsHandshakeRecord = 0x16;

std::string formatRemote(const asio::ip::tcp::socket& socket) {
  error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) {
    return {};
  }
  const auto address = endpoint.address();
  std::string text;
  if (address.is_v6()) {
    text += '[';
    text += address.to_string();
    text += ']';
  } else {
    text += address.to_string();
  }
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

void releaseIfLarge(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeepBufferBytes) {
    std::string().swap(buffer);
  }
}

// Shared by all copies of one Respond. Answers exactly once; a Respond that
// is dropped unanswered (a handler bug) still answers, with a 500, so the
// client is not left waiting forever.
class ResponseSlot {
 public:
  ResponseSlot(std::shared_ptr<ServerShared> shared, std::weak_ptr<Connection> connection,
               std::uint32_t id)
      : shared_(std::move(shared)), connection_(std::move(connection)), id_(id) {}
  ResponseSlot(const ResponseSlot&) = delete;
  ResponseSlot& operator=(const ResponseSlot&) = delete;

  ~ResponseSlot() {
    Response fallback;
    fallback.status = 500;
    Send(std::move(fallback));
  }

  void Send(Response response) {
    if (answered_.exchange(true)) {
      return;
    }
    if (auto owner = connection_.lock(); owner && owner->TakeAnswerInline(id_, response)) {
      return;
    }
    shared_->Post(connection_, id_, std::move(response));
  }

 private:
  std::shared_ptr<ServerShared> shared_;
  std::weak_ptr<Connection> connection_;
  std::uint32_t id_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// ---- ServerShared ----

ServerShared::ServerShared(Limits limits, Handler handler, ErrorLog errorLog,
                           std::shared_ptr<TlsContextSource> tls, Http2Setup http2)
    : limits_(limits),
      handler_(std::move(handler)),
      errorLog_(std::move(errorLog)),
      tls_(std::move(tls)),
      http2_(std::move(http2)) {}

void ServerShared::LogError(std::string_view text) const {
  if (errorLog_) {
    errorLog_(text);
  } else {
    LogHttpError(text);
  }
}

void ServerShared::Add(Connection* connection) {
  std::lock_guard lock(liveMu_);
  live_.insert(connection);
}

void ServerShared::Remove(Connection* connection) {
  {
    std::lock_guard lock(liveMu_);
    live_.erase(connection);
  }
  liveChanged_.notify_all();
}

std::vector<std::shared_ptr<Connection>> ServerShared::Live() {
  std::vector<std::shared_ptr<Connection>> result;
  std::lock_guard lock(liveMu_);
  result.reserve(live_.size());
  for (Connection* connection : live_) {
    // A connection being destroyed has no owner left and is skipped.
    if (auto owned = connection->weak_from_this().lock()) {
      result.push_back(std::move(owned));
    }
  }
  return result;
}

bool ServerShared::WaitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(liveMu_);
  return liveChanged_.wait_until(lock, deadline, [&] { return live_.empty(); });
}

void ServerShared::Post(const std::weak_ptr<Connection>& connection, std::uint32_t id,
                        Response response) {
  std::lock_guard lock(gateMu_);
  if (!gateOpen_) {
    return;
  }
  auto owner = connection.lock();
  if (!owner) {
    return;
  }
  const auto executor = owner->executor();
  asio::post(executor, [owner = std::move(owner), id, response = std::move(response)]() mutable {
    owner->Deliver(id, std::move(response));
  });
}

void ServerShared::CloseGate() {
  std::lock_guard lock(gateMu_);
  gateOpen_ = false;
}

// ---- Connection ----

Connection::Connection(asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared)
    : socket_(std::move(socket)),
      executor_(socket_.get_executor()),
      context_(static_cast<asio::io_context&>(asio::query(executor_, asio::execution::context))),
      timer_(executor_),
      shared_(std::move(shared)),
      remote_(formatRemote(socket_)) {
  shared_->Add(this);
}

Connection::~Connection() {
  shared_->Remove(this);
}

void Connection::Start() {
  error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket_.non_blocking(true, ignored);
  SetDeadline(shared_->limits().firstByteTimeout);
  waitReadable();
}

void Connection::BeginShutdown() {
  draining_ = true;
  switch (stage_) {
    case Stage::kDetect:
    case Stage::kHandshake:
      Abort();
      break;
    case Stage::kServing:
      session_->OnShutdown();
      break;
    case Stage::kClosing:
    case Stage::kClosed:
      break;
  }
}

void Connection::ForceClose() {
  Abort();
}

void Connection::Deliver(std::uint32_t id, Response response) {
  if (requestsWithHandlers_ > 0 && --requestsWithHandlers_ == 0) {
    // The caller (a posted handler) still owns the connection.
    self_.reset();
  }
  if (stage_ != Stage::kServing) {
    return;
  }
  session_->OnResponse(id, std::move(response));
}

void Connection::Dispatch(std::shared_ptr<Request> request, std::uint32_t id) {
  request->secure = tls_ != nullptr;
  request->remoteAddress = remote_;
  ++requestsWithHandlers_;
  if (!self_) {
    self_ = shared_from_this();
  }
  auto slot = std::make_shared<ResponseSlot>(shared_, weak_from_this(), id);
  Respond respond = [slot = std::move(slot)](Response response) {
    slot->Send(std::move(response));
  };
  const Handler& handler = shared_->handler();
  if (!handler) {
    return;  // the dropped Respond answers 500
  }
  dispatching_ = session_->AnswersDuringDispatch();
  try {
    handler(std::move(request), std::move(respond));
  } catch (const std::exception& e) {
    shared_->LogError(base::Format("handler failed: %s", e.what()));
  } catch (...) {
    shared_->LogError("handler failed");
  }
  dispatching_ = false;
  if (inlineAnswer_) {
    auto [answered, response] = std::move(*inlineAnswer_);
    inlineAnswer_.reset();
    Deliver(answered, std::move(response));
  }
}

bool Connection::TakeAnswerInline(std::uint32_t id, Response& response) {
  // Only this connection's thread may look at its members.
  if (!context_.get_executor().running_in_this_thread() || !dispatching_ || inlineAnswer_) {
    return false;
  }
  inlineAnswer_.emplace(id, std::move(response));
  return true;
}

// ---- reading ----

void Connection::waitReadable() {
  if (waitingToRead_ || stage_ == Stage::kClosed || (paused_ && stage_ != Stage::kClosing)) {
    return;
  }
  waitingToRead_ = true;
  // A read rather than a readiness wait: Asio registers the socket with
  // epoll again for every wait, but queues a read on a socket it has just
  // drained without any system call.
  socket_.async_read_some(
      asio::buffer(readBuffer_),
      [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onRead(ec, n); });
}

void Connection::onRead(const error_code& ec, std::size_t n) {
  waitingToRead_ = false;
  if (stage_ == Stage::kClosed) {
    return;
  }
  if (ec) {
    // End of stream or a reset: nothing more can be said to this peer.
    Abort();
    return;
  }
  if (!deliver(std::string_view(readBuffer_.data(), n))) {
    return;
  }
  // A full buffer may have left more behind.
  if (n == readBuffer_.size() && !readWaiting()) {
    return;
  }
  waitReadable();
}

bool Connection::deliver(std::string_view bytes) {
  if (stage_ != Stage::kClosing) {
    consume(bytes);
  }
  return stage_ != Stage::kClosed;
}

bool Connection::readWaiting() {
  std::array<char, kReadChunk> buffer;
  for (;;) {
    if (paused_ && stage_ != Stage::kClosing) {
      return true;  // ResumeReading reads again
    }
    error_code readError;
    const std::size_t n = socket_.read_some(asio::buffer(buffer), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again) {
      return true;
    }
    if (readError) {
      Abort();
      return false;
    }
    if (!deliver(std::string_view(buffer.data(), n))) {
      return false;
    }
    if (n < buffer.size() && stage_ != Stage::kClosing) {
      return true;
    }
  }
}

void Connection::consume(std::string_view bytes) {
  consumeByStage(bytes);
  if (tls_) {
    tls_->KeepUnread();  // `bytes` is the read buffer, reused next
  }
}

void Connection::consumeByStage(std::string_view bytes) {
  switch (stage_) {
    case Stage::kDetect:
      detect(bytes);
      break;
    case Stage::kHandshake:
      tls_->Feed(bytes);
      continueHandshake();
      break;
    case Stage::kServing:
      if (tls_) {
        tls_->Feed(bytes);
        readPlaintext();
      } else {
        session_->OnData(bytes);
      }
      break;
    case Stage::kClosing:
    case Stage::kClosed:
      break;
  }
}

void Connection::detect(std::string_view bytes) {
  if (static_cast<unsigned char>(bytes[0]) != kTlsHandshakeRecord) {
    ClearDeadline();
    startSession(false);
    if (stage_ == Stage::kServing) {
      session_->OnData(bytes);
    }
    return;
  }
  if (shared_->tls() == nullptr) {
    Abort();
    return;
  }
  tls_ = std::make_unique<TlsChannel>(shared_->tls(), queued_);
  if (!tls_->valid()) {
    Abort();
    return;
  }
  stage_ = Stage::kHandshake;
  SetDeadline(shared_->limits().handshakeTimeout);
  tls_->Feed(bytes);
  continueHandshake();
}

void Connection::continueHandshake() {
  const TlsChannel::Step step = tls_->Handshake();
  if (step == TlsChannel::Step::kFailed) {
    // Send the alert OpenSSL prepared, then go; handshake failures (a
    // browser rejecting the certificate, say) are not logged.
    flushTls();
    CloseAfterWrites(false);
    return;
  }
  flushTls();
  if (step == TlsChannel::Step::kWantMore) {
    return;
  }
  ClearDeadline();
  startSession(tls_->alpn() == "h2");
  if (stage_ == Stage::kServing) {
    readPlaintext();  // records that came with the handshake's end
  }
}

void Connection::startSession(bool http2) {
  stage_ = Stage::kServing;
  if (http2) {
    session_ = std::make_unique<Http2Session>(*this);
  } else {
    session_ = std::make_unique<Http1Session>(*this);
  }
  session_->Start();
}

void Connection::readPlaintext() {
  std::array<char, kPlainChunk> plain;
  for (;;) {
    const int n = tls_->Read(plain.data(), kPlainChunk);
    if (n < 0) {
      flushTls();
      CloseAfterWrites(false);
      return;
    }
    if (n == 0) {
      break;
    }
    session_->OnData(std::string_view(plain.data(), static_cast<std::size_t>(n)));
    if (stage_ != Stage::kServing) {
      return;
    }
  }
  // Reading may have produced records of its own (a TLS 1.3 key update).
  flushTls();
}

void Connection::PauseReading() {
  paused_ = true;
}

void Connection::ResumeReading() {
  paused_ = false;
  waitReadable();
}

// ---- writing ----

void Connection::Send(std::string&& bytes) {
  if (stage_ == Stage::kClosed || bytes.empty()) {
    return;
  }
  if (tls_) {
    if (!tls_->Write(bytes)) {
      Abort();
      return;
    }
    bytes.clear();
    flushTls();
    return;
  }
  if (queued_.empty()) {
    queued_.swap(bytes);  // the caller gets the spare buffer back
  } else {
    queued_ += bytes;
  }
  startWrite();
}

void Connection::flushTls() {
  // The channel has written its records into queued_ already.
  if (tls_ && stage_ != Stage::kClosed) {
    startWrite();
  }
}

void Connection::startWrite() {
  if (writing_ || queued_.empty() || stage_ == Stage::kClosed) {
    return;
  }
  out_.swap(queued_);
  outSent_ = 0;
  writing_ = true;
  writeSome();
}

// Writes straight from the I/O thread while the socket takes the bytes, and
// waits for it to drain otherwise. A composed asynchronous write would hand
// even an immediate completion to another I/O thread, which costs a thread
// wake-up per answer.
void Connection::writeSome() {
  error_code ec;
  while (outSent_ < out_.size()) {
    const std::size_t n =
        socket_.write_some(asio::buffer(out_.data() + outSent_, out_.size() - outSent_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const error_code& waitError) {
                           if (waitError) {
                             self->onWritten(waitError);
                           } else {
                             self->writeSome();
                           }
                         });
      return;
    }
    if (ec) {
      break;
    }
    outSent_ += n;
  }
  // Finish on a later turn of this thread (deferred work stays on it), so
  // a session answering its next request at once never recurses into here.
  asio::defer(executor_, [self = shared_from_this(), ec] { self->onWritten(ec); });
}

void Connection::onWritten(const error_code& ec) {
  writing_ = false;
  if (stage_ == Stage::kClosed) {
    return;
  }
  if (ec) {
    Abort();
    return;
  }
  if (!queued_.empty()) {
    releaseIfLarge(out_);
    startWrite();
    return;
  }
  // Nothing more to send: an idle connection keeps no buffers (a thousand
  // idle connections would keep a megabyte or more), and the next answer
  // costs one allocation.
  std::string().swap(out_);
  std::string().swap(queued_);
  if (stage_ == Stage::kClosing) {
    finishClose();
    return;
  }
  if (stage_ == Stage::kServing) {
    session_->OnWriteDone();
  }
}

// ---- closing ----

void Connection::CloseAfterWrites(bool linger) {
  if (stage_ == Stage::kClosing || stage_ == Stage::kClosed) {
    return;
  }
  stage_ = Stage::kClosing;
  linger_ = linger;
  if (tls_) {
    tls_->Shutdown();
    flushTls();
  }
  if (!writing_ && queued_.empty()) {
    finishClose();
  }
}

void Connection::finishClose() {
  if (!linger_) {
    Abort();
    return;
  }
  error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  SetDeadline(kLingerTime);
  waitReadable();
}

void Connection::Abort() {
  if (stage_ == Stage::kClosed) {
    return;
  }
  stage_ = Stage::kClosed;
  error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  // Whoever called us holds the connection; it ends when they let go.
  self_.reset();
}

// ---- deadlines ----

void Connection::SetDeadline(std::chrono::milliseconds after) {
  if (stage_ == Stage::kClosed) {
    return;
  }
  deadline_ = Clock::now() + after;
  if (timerArmed_ && timer_.expiry() <= deadline_) {
    return;  // the timer fires earlier and looks again
  }
  armTimer(deadline_);
}

void Connection::ClearDeadline() {
  deadline_ = Clock::time_point::max();
}

void Connection::armTimer(Clock::time_point at) {
  timer_.expires_at(at);  // a wait still pending ends with a stale generation
  timerArmed_ = true;
  timer_.async_wait([self = shared_from_this(), generation = ++timerGeneration_](
                        const error_code&) { self->onTimer(generation); });
}

void Connection::onTimer(std::uint64_t generation) {
  if (generation != timerGeneration_) {
    return;
  }
  timerArmed_ = false;
  if (stage_ == Stage::kClosed || deadline_ == Clock::time_point::max()) {
    return;
  }
  if (Clock::now() < deadline_) {
    armTimer(deadline_);
    return;
  }
  deadline_ = Clock::time_point::max();
  onDeadline();
}

void Connection::onDeadline() {
  // Time-outs are the normal end of idle and silent clients: never logged.
  if (stage_ == Stage::kServing) {
    session_->OnDeadline();
  } else {
    Abort();
  }
}

}  // namespace kavrolab::server
