/*
 * Serves one HTTP/2 connection through nghttp2 without doing I/O itself. OnData passes the bytes
 * to nghttp2_session_mem_recv, whose static callbacks build a Request for each stream in streams_
 * and queue finished streams in ready_. Once that call returns, dispatchReady hands those requests
 * to the connection, or answers bad ones itself. OnResponse turns a handler's answer into HEADERS
 * plus a body that readBody serves. flush drains nghttp2's output into one write at a time and
 * runs again from OnWriteDone. updateIdle arms the idle deadline only while no stream exists, and
 * OnDeadline answers it with GOAWAY and a grace period before aborting.
 */
#include "server/http2_session.hpp"

#include <algorithm>
#include <cstring>

#include "base/format.hpp"
#include "server/connection.hpp"
#include "server/http2_memory.hpp"
#include "server/request_target.hpp"
#include "server/response_format.hpp"

namespace kavrolab::server {
namespace {

// Sent to the client in the SETTINGS frame that Start queues.
constexpr std::uint32_t kMaxConcurrentStreams = 250;
// Windows large enough that an upload is not throttled to 64 KiB per
// round trip.
constexpr std::uint32_t kStreamWindow = 1 << 20;
// SETTINGS covers only the stream windows, so the connection window is set apart through
// nghttp2_session_set_local_window_size, which takes a signed 32-bit size.
constexpr std::int32_t kConnectionWindow = 1 << 20;
// Frames gathered into one write at most.
constexpr std::size_t kMaxBatchBytes = 64 * 1024;
// How long an idle connection that was sent GOAWAY may take to go.
constexpr std::chrono::milliseconds kGoAwayGrace{1000};

// nghttp2 passes back the user data given to nghttp2_session_server_new3, which is this session.
Http2Session* from(void* self) {
  return static_cast<Http2Session*>(self);
}

std::string_view text(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Lowers ASCII letters only; HTTP/2 field names must be lower case.
std::string lowerCase(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

// The entry holds raw pointers, so the name and value storage must stay valid until
// nghttp2_submit_response returns.
nghttp2_nv field(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

Response plainError(int status, std::string_view body) {
  Response response;
  response.status = status;
  response.body = body;
  response.headers.Add("Content-Type", "text/plain; charset=utf-8");
  return response;
}

}  // namespace

// ---- Http2Setup ----

base::Result<Http2Setup> Http2Setup::Make() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) {
    return base::Error("http2: out of memory");
  }
  Http2Setup setup;
  // The shared_ptr carries nghttp2's own deleter, so copies of the setup share one table, and it
  // is freed when the last copy goes.
  setup.callbacks_.reset(callbacks, nghttp2_session_callbacks_del);
  Http2Session::InstallCallbacks(callbacks);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    return base::Error("http2: out of memory");
  }
  setup.options_.reset(options, nghttp2_option_del);
  // Closed streams are kept only for priorities, which nobody here uses.
  nghttp2_option_set_no_closed_streams(options, 1);
  return setup;
}

void Http2Session::InstallCallbacks(nghttp2_session_callbacks* callbacks) {
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
  nghttp2_session_callbacks_set_error_callback2(callbacks, onError);
}

// ---- session ----

Http2Session::~Http2Session() {
  nghttp2_session_del(session_);
}

void Http2Session::Start() {
  const Http2Setup& setup = connection_.shared().http2();
  // The session's user data is this object, which every static callback recovers through from().
  if (nghttp2_session_server_new3(&session_, setup.callbacks(), this, setup.options(),
                                  Http2Memory()) != 0) {
    session_ = nullptr;
    connection_.Abort();
    return;
  }
  // SETTINGS values are 32-bit, so a larger header limit is clamped.
  const auto headerLimit = static_cast<std::uint32_t>(
      std::min<std::size_t>(connection_.shared().limits().maxHeaderBytes, UINT32_MAX));
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, headerLimit},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  // The SETTINGS frame is only queued by the submit calls above; flush is what puts it on the
  // wire.
  flush();
  // No stream exists yet, so this arms the idle deadline.
  updateIdle();
}

void Http2Session::OnData(std::string_view bytes) {
  // Reset for each call, so that onError, if it already logged during this call, prevents a second
  // log line below.
  errorLogged_ = false;
  const ssize_t rc = nghttp2_session_mem_recv(
      session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (rc < 0) {
    if (!errorLogged_) {
      connection_.shared().LogError(base::Format("http2: error from %s: %s",
                                                 connection_.remoteAddress(),
                                                 nghttp2_strerror(static_cast<int>(rc))));
    }
    // Send the GOAWAY nghttp2 may have queued, then end the connection.
    flush();
    connection_.CloseAfterWrites(false);
    return;
  }
  // Requests are dispatched only after mem_recv returns, because a handler may answer at once, and
  // answering submits and flushes, which must not happen inside a callback.
  dispatchReady();
  flush();
  updateIdle();
}

void Http2Session::OnResponse(std::uint32_t id, Response response) {
  // Requests were dispatched with their stream id as their id.
  Stream* stream = find(static_cast<std::int32_t>(id));
  if (stream == nullptr || stream->answered) {
    return;  // the client reset the stream meanwhile
  }
  submit(static_cast<std::int32_t>(id), *stream, std::move(response));
  flush();
  updateIdle();
}

void Http2Session::OnWriteDone() {
  // flush returns early while a write is in flight, so the output queued meanwhile is sent from
  // here.
  flush();
  updateIdle();
}

void Http2Session::OnDeadline() {
  // A second deadline after GOAWAY means the client did not leave within the grace period.
  if (goingAway_) {
    connection_.Abort();
    return;
  }
  // With streams open, a deadline that fires does nothing.
  if (streams_.empty()) {
    goAway();
    connection_.SetDeadline(kGoAwayGrace);
  }
}

void Http2Session::OnShutdown() {
  goAway();
}

Http2Session::Stream* Http2Session::find(std::int32_t streamId) {
  const auto it = streams_.find(streamId);
  return it == streams_.end() ? nullptr : &it->second;
}

void Http2Session::markReady(std::int32_t streamId, Stream& stream) {
  // The flag keeps a stream from being queued twice, for example when its body is cut at the cap
  // and END_STREAM arrives later.
  if (!stream.ready) {
    stream.ready = true;
    ready_.push_back(streamId);
  }
}

void Http2Session::dispatchReady() {
  std::vector<std::int32_t> ready;
  // The queue is swapped out, so streams marked ready during the dispatches below wait for the
  // next pass and cannot upset this loop.
  ready.swap(ready_);
  for (const std::int32_t id : ready) {
    // The stream is looked up again on each pass, because an answer flushed during an earlier
    // dispatch can close and erase streams.
    Stream* stream = find(id);
    if (stream == nullptr || !stream->request) {
      continue;
    }
    auto request = std::move(stream->request);
    // A header list that is too large is answered here, and the handler never sees the request.
    if (stream->headersTooLarge) {
      connection_.shared().LogError(base::Format("bad request from %s: request headers too large",
                                                 connection_.remoteAddress()));
      submit(id, *stream, plainError(431, "431 Request Header Fields Too Large"));
      continue;
    }
    // The Host header is used when the client sent no :authority.
    if (request->host.empty()) {
      request->host = std::string(request->headers.Get("host"));
    }
    stream->head = request->method == "HEAD";
    // A CONNECT request carries no path, so its target is not split.
    if (request->method != "CONNECT") {
      auto target = ParseRequestTarget(request->target);
      if (!target) {
        connection_.shared().LogError(base::Format("bad request from %s: malformed request target",
                                                   connection_.remoteAddress()));
        submit(id, *stream, plainError(400, "400 Bad Request"));
        continue;
      }
      request->path = std::move(target->path);
      request->rawQuery = std::move(target->rawQuery);
    }
    connection_.Dispatch(std::move(request), static_cast<std::uint32_t>(id));
  }
  ready.clear();
  // If nothing new was queued meanwhile, the emptied vector is kept for its capacity.
  if (ready_.empty()) {
    ready_.swap(ready);  // keep the capacity
  }
}

void Http2Session::submit(std::int32_t streamId, Stream& stream, Response response) {
  // The flag is set first, so that OnResponse ignores any later answer for this stream.
  stream.answered = true;
  const int status = WireStatus(response.status);
  const bool bodyAllowed = StatusAllowsBody(status);
  const std::string statusText = std::to_string(status);
  const std::string length = ContentLength(response, stream.head);
  // A Date field is added only when the handler did not set one.
  const std::string date =
      response.headers.Has("Date") ? std::string() : HttpDate(std::chrono::system_clock::now());

  const auto& fields = response.headers.fields();
  std::vector<std::string> names;
  names.reserve(fields.size());  // no reallocation: nv points into it
  std::vector<nghttp2_nv> nv;
  // The three extra entries are :status, content-length and date.
  nv.reserve(fields.size() + 3);
  nv.push_back(field(":status", statusText));
  for (const auto& [name, value] : fields) {
    if (IsSafeField(name, value) && !IsServerOwnedField(name)) {
      names.push_back(lowerCase(name));
      nv.push_back(field(names.back(), value));
    }
  }
  if (bodyAllowed) {
    nv.push_back(field("content-length", length));
  }
  if (!date.empty()) {
    nv.push_back(field("date", date));
  }
  // A HEAD answer still carries content-length, but its body is dropped here.
  stream.responseBody = (bodyAllowed && !stream.head) ? std::move(response.body) : std::string();
  stream.responseSent = 0;
  nghttp2_data_provider provider{};
  // The provider points at the Stream inside streams_. Map nodes do not move when other streams
  // are inserted, so the pointer holds until this stream is erased.
  provider.source.ptr = &stream;
  provider.read_callback = readBody;
  // An empty body passes no provider, so the HEADERS frame ends the stream by itself.
  const int rc = nghttp2_submit_response(session_, streamId, nv.data(), nv.size(),
                                         stream.responseBody.empty() ? nullptr : &provider);
  if (rc != 0) {
    // If the answer cannot be queued, the stream is reset so the client does not wait forever.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, streamId, NGHTTP2_INTERNAL_ERROR);
  }
}

void Http2Session::flush() {
  // Only one write is in flight at a time, and OnWriteDone calls flush again once it completes.
  if (session_ == nullptr || connection_.Writing() || connection_.closed()) {
    return;  // the write in flight calls back here when done
  }
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      connection_.Abort();
      return;
    }
    if (n == 0) {
      break;
    }
    output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    // Batches stop at about 64 KiB, though a single chunk from nghttp2 can push one batch past
    // that.
    if (output_.size() >= kMaxBatchBytes) {
      break;
    }
  }
  if (!output_.empty()) {
    connection_.Send(std::move(output_));
    // A moved-from string is in an unspecified state, so it is cleared before reuse.
    output_.clear();
    return;
  }
  // With nothing to send and nghttp2 expecting neither reads nor writes, as after GOAWAY once
  // every stream is done, the connection is closed.
  if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
    connection_.CloseAfterWrites(false);
  }
}

void Http2Session::goAway() {
  if (goingAway_ || session_ == nullptr) {
    return;
  }
  goingAway_ = true;
  // The last stream nghttp2 processed is named, so streams the client has already opened are still
  // answered.
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  flush();
}

void Http2Session::updateIdle() {
  if (connection_.closed()) {
    return;
  }
  // idleArmed_ records whether the current deadline is the idle one, so it is not restarted on
  // every call. After GOAWAY the grace deadline is left alone.
  if (streams_.empty()) {
    if (!idleArmed_ && !goingAway_) {
      idleArmed_ = true;
      connection_.SetDeadline(connection_.shared().limits().idleTimeout);
    }
  } else if (idleArmed_) {
    idleArmed_ = false;
    connection_.ClearDeadline();
  }
}

// ---- nghttp2 callbacks: they only record; nothing is sent from here ----

int Http2Session::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  // Only request HEADERS open a stream; trailers arrive as HEADERS of another category.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
    return 0;
  }
  Stream& stream = from(self)->streams_[frame->hd.stream_id];
  stream.request = std::make_shared<Request>();
  stream.request->protocol = Protocol::kHttp2;
  return 0;
}

int Http2Session::onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                           std::size_t nameLength, const std::uint8_t* value,
                           std::size_t valueLength, std::uint8_t, void* self) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
    return 0;  // trailers are not passed on
  }
  Http2Session* session = from(self);
  Stream* stream = session->find(frame->hd.stream_id);
  if (stream == nullptr || !stream->request || stream->headersTooLarge) {
    return 0;
  }
  // The header list size as HTTP/2 counts it: 32 bytes of overhead a field.
  stream->headerBytes += nameLength + valueLength + 32;
  if (stream->headerBytes > session->connection_.shared().limits().maxHeaderBytes) {
    // Later fields are skipped, and onFrameRecv queues the stream so that dispatchReady answers it
    // with 431.
    stream->headersTooLarge = true;
    return 0;
  }
  const std::string_view key = text(name, nameLength);
  const std::string_view val = text(value, valueLength);
  Request& request = *stream->request;
  // Pseudo-fields other than these three, such as :scheme, are dropped.
  if (key.starts_with(':')) {
    if (key == ":method") {
      request.method = val;
    } else if (key == ":path") {
      request.target = val;
    } else if (key == ":authority") {
      request.host = val;
    }
    return 0;
  }
  request.headers.Add(std::string(key), std::string(val));
  return 0;
}

int Http2Session::onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) {
    return 0;
  }
  Http2Session* session = from(self);
  Stream* stream = session->find(frame->hd.stream_id);
  if (stream == nullptr) {
    return 0;
  }
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    stream->complete = true;
  }
  // A header list that is too large is queued at the end of its HEADERS frame, even while the body
  // is still to come.
  if (stream->complete || stream->headersTooLarge) {
    session->markReady(frame->hd.stream_id, *stream);
  }
  return 0;
}

int Http2Session::onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t streamId,
                              const std::uint8_t* data, std::size_t length, void* self) {
  Http2Session* session = from(self);
  Stream* stream = session->find(streamId);
  if (stream == nullptr || stream->ready || !stream->request) {
    // A request already handed over (its body cut at the cap) drops the
    // rest; the stream ends when the client finishes sending.
    return 0;
  }
  Request& request = *stream->request;
  // The body never grows past the cap, so this cannot underflow. With a cap of 1000, a body of 900
  // and a chunk of 300, the room is 100 and the remaining 200 bytes are dropped.
  const std::size_t room =
      session->connection_.shared().limits().maxBodyBytes - request.body.size();
  if (length > room) {
    request.body.append(reinterpret_cast<const char*>(data), room);
    request.bodyTruncated = true;
    session->markReady(streamId, *stream);
    return 0;
  }
  request.body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

int Http2Session::onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t,
                                void* self) {
  // After this, a late OnResponse for the stream finds nothing and is ignored.
  from(self)->streams_.erase(streamId);
  return 0;
}

int Http2Session::onError(nghttp2_session*, int, const char* message, std::size_t length,
                          void* self) {
  Http2Session* session = from(self);
  session->errorLogged_ = true;
  session->connection_.shared().LogError(base::Format("http2: error from %s: %s",
                                                      session->connection_.remoteAddress(),
                                                      std::string_view(message, length)));
  // Returning 0 only logs the error; mem_recv's own result still reports it to OnData.
  return 0;
}

ssize_t Http2Session::readBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                               std::size_t length, std::uint32_t* dataFlags,
                               nghttp2_data_source* source, void*) {
  Stream* stream = static_cast<Stream*>(source->ptr);
  const std::string& body = stream->responseBody;
  // Copies at most what nghttp2 asks for. A 40000-byte body read 16384 bytes at a time goes out as
  // 16384, 16384 and 7232, with EOF on the last.
  const std::size_t n = std::min(length, body.size() - stream->responseSent);
  std::memcpy(buffer, body.data() + stream->responseSent, n);
  stream->responseSent += n;
  if (stream->responseSent == body.size()) {
    *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace kavrolab::server
