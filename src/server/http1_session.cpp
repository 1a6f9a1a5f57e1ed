/*
 * Turns the bytes of one connection into HTTP/1 requests, one at a time. OnData feeds a
 * RequestParser that is made afresh for each request, and bytes it has not used wait in pending_.
 * When a request is complete, or its body is cut at the cap, dispatch hands it to the connection
 * and pauses reading. OnResponse writes the matching answer, and OnWriteDone then either closes or
 * parses any pipelined bytes before reading resumes. Parse errors go to reject, which sends 400,
 * 431 or 417 and closes the connection.
 */
#include "server/http1_session.hpp"

#include <boost/beast/http/error.hpp>

#include "base/format.hpp"
#include "server/connection.hpp"
#include "server/response_format.hpp"

namespace kavrolab::server {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Once pending_ is drained, a buffer whose capacity grew past this is freed, so one large
// pipelined burst does not hold memory for the rest of the connection.
constexpr std::size_t kKeepPendingBytes = 16 * 1024;

// kNone can come back from failure() when Beast rejected the bytes itself, so it answers 400 like
// kBadRequest.
Response errorResponse(ParseFailure failure) {
  Response response;
  switch (failure) {
    case ParseFailure::kHeaderTooLarge:
      response.status = 431;
      response.body = "431 Request Header Fields Too Large";
      break;
    case ParseFailure::kExpectationFailed:
      response.status = 417;
      response.body = "417 Expectation Failed";
      break;
    case ParseFailure::kNone:
    case ParseFailure::kBadRequest:
      response.status = 400;
      response.body = "400 Bad Request";
      break;
  }
  response.headers.Add("Content-Type", "text/plain; charset=utf-8");
  return response;
}

}  // namespace

void Http1Session::Start() {
  // The first request's header is due within the header time limit too.
  connection_.SetDeadline(connection_.shared().limits().readHeaderTimeout);
}

void Http1Session::OnData(std::string_view bytes) {
  // While a request is with its handler, or older bytes already wait, new bytes go behind them so
  // pipelined requests keep their order.
  if (busy_ || !pending_.empty()) {
    pending_.append(bytes);
    parsePending();
    return;
  }
  // On the usual path the caller's buffer is parsed without copying, and only the unused tail is
  // kept.
  const std::size_t used = parse(bytes);
  if (used < bytes.size() && !connection_.closed()) {
    pending_.assign(bytes.substr(used));
  }
}

void Http1Session::parsePending() {
  // Each parse stops after one complete request, and dispatch sets busy_, so later pipelined
  // requests wait here until the answer is written.
  while (!busy_ && !pending_.empty()) {
    const std::size_t used = parse(pending_);
    if (used == 0) {
      break;  // an unfinished header: wait for more
    }
    pending_.erase(0, used);
  }
  if (pending_.empty() && pending_.capacity() > kKeepPendingBytes) {
    // Swapping with an empty string frees the capacity, which clear() would keep.
    std::string().swap(pending_);
  }
}

std::size_t Http1Session::parse(std::string_view bytes) {
  // The parser is made at the first byte of each request, which also restarts the header deadline
  // for that request.
  if (!parser_) {
    const Limits& limits = connection_.shared().limits();
    parser_.emplace(limits.maxHeaderBytes, limits.maxBodyBytes);
    headerSeen_ = false;
    connection_.SetDeadline(limits.readHeaderTimeout);
  }
  RequestParser::ErrorCode ec;
  const std::size_t used = parser_->Feed(bytes, ec);
  // need_more only means the input ran out. A cut body also reports an error, yet it still counts
  // as a complete request.
  if (ec && ec != http::error::need_more && !parser_->bodyTruncated()) {
    reject(parser_->failure(ec), parser_->failureText(ec));
    // reject has already cleared pending_, so every byte is reported as used and none is kept.
    return bytes.size();
  }
  // This runs before dispatch because dispatch resets parser_.
  onHeaderProgress();
  if (parser_->is_done() || parser_->bodyTruncated()) {
    dispatch();
  }
  return used;
}

void Http1Session::onHeaderProgress() {
  if (headerSeen_ || !parser_->is_header_done()) {
    return;
  }
  headerSeen_ = true;
  // Reading the body has no time limit.
  connection_.ClearDeadline();
  // 100 Continue is sent only to HTTP/1.1 or later clients, and only while the body is still
  // expected. Its write completes with answering_ unset, so OnWriteDone ignores it.
  if (parser_->expectsContinue() && parser_->version() >= 11 && !parser_->is_done() &&
      !parser_->bodyTruncated()) {
    connection_.Send(std::string(kContinue));
  }
}

void Http1Session::dispatch() {
  const bool truncated = parser_->bodyTruncated();
  head_ = parser_->isHead();
  // A cut body leaves the rest of it unread on the wire: the connection
  // cannot carry another request.
  keepAlive_ = !truncated && parser_->keep_alive();
  // An HTTP/1.0 client keeps the connection only when told so by an explicit header.
  keepAliveHeader_ = keepAlive_ && parser_->version() == 10;
  auto request = parser_->TakeRequest();
  parser_.reset();
  // busy_ is set before Dispatch, because the answer may arrive inside that call.
  busy_ = true;
  connection_.PauseReading();
  // Each request gets a new id, so a late answer to an earlier one is dropped by OnResponse.
  connection_.Dispatch(std::move(request), ++current_);
}

void Http1Session::OnResponse(std::uint32_t id, Response response) {
  // answering_ drops a second answer to the same request.
  if (!busy_ || answering_ || id != current_) {
    return;
  }
  answering_ = true;
  closeAfter_ = !keepAlive_ || connection_.draining() ||
                EqualsIgnoreCase(response.headers.Get("Connection"), "close");
  connection_.Send(SerializeHttp1Response(
      response,
      Http1Framing{.head = head_, .close = closeAfter_, .keepAliveHeader = keepAliveHeader_}));
}

void Http1Session::OnWriteDone() {
  if (!answering_) {
    return;  // an interim "100 Continue" went out
  }
  answering_ = false;
  busy_ = false;
  if (closeAfter_ || connection_.draining()) {
    connection_.CloseAfterWrites(true);
    return;
  }
  parsePending();
  // If parsePending dispatched a pipelined request, reading stays paused.
  if (!busy_) {
    waitForNextRequest();
  }
}

void Http1Session::waitForNextRequest() {
  // A request whose header has begun keeps its header deadline; the idle limit applies only
  // between requests.
  if (!parser_) {
    connection_.SetDeadline(connection_.shared().limits().idleTimeout);
  }
  connection_.ResumeReading();
}

void Http1Session::reject(ParseFailure failure, const std::string& why) {
  connection_.shared().LogError(
      base::Format("bad request from %s: %s", connection_.remoteAddress(), why));
  parser_.reset();
  pending_.clear();
  // Marking the session busy and answering stops further parsing, and makes the error write's
  // OnWriteDone close the connection through closeAfter_.
  busy_ = true;
  answering_ = true;
  closeAfter_ = true;
  connection_.PauseReading();
  connection_.ClearDeadline();
  connection_.Send(SerializeHttp1Response(errorResponse(failure), Http1Framing{.close = true}));
}

// Only the header and idle deadlines exist, since the body has none, and either one ends the
// connection at once.
void Http1Session::OnDeadline() {
  connection_.Abort();
}

void Http1Session::OnShutdown() {
  if (idle()) {
    connection_.CloseAfterWrites(false);
  }
  // Otherwise the request in progress is answered with "Connection: close".
}

}  // namespace kavrolab::server
