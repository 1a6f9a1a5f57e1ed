/*
 * Test clients that reach the server over real sockets. Transfer wraps one libcurl easy handle
 * configured from FetchOptions and collects the response body and headers through appendTo. Fetch
 * runs a single Transfer synchronously, while Multi attaches several and pumps them until a
 * condition holds, calling Finish on each one as libcurl reports it done. RawClient owns its own
 * io_context and socket, and reads during a timed run of that context, gathering everything
 * received into one buffer that both read methods return.
 */
#include "server/test_clients.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace kavrolab::testing {
namespace {

// The libcurl write and header callback: it appends the chunk to the std::string passed as the
// data pointer and reports every byte as consumed. A smaller return value would make libcurl abort
// the transfer.
std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

Transfer::Transfer(int port, const std::string& target, const FetchOptions& options,
                   const std::string& caPem)
    : easy_(curl_easy_init()), requestBody_(options.body) {
  const bool tls = options.mode != HttpMode::kPlain;
  const std::string url =
      std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, appendTo);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, appendTo);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &headers);
  // Caps the whole transfer at 15 s. NOSIGNAL keeps libcurl's timeouts from using signals in the
  // threaded test process. PIPEWAIT makes a transfer wait to share an existing HTTP/2 connection
  // instead of opening a new one.
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, 15000L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, 1L);
  // kTls11 still uses TLS; only kTls2 asks for HTTP/2, negotiated over TLS.
  curl_easy_setopt(
      easy_, CURLOPT_HTTP_VERSION,
      options.mode == HttpMode::kTls2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (tls) {
    // CURL_BLOB_COPY makes libcurl copy the PEM, so it does no harm when `ca` goes out of scope at
    // the end of this block.
    curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &ca);
  }
  // HEAD needs NOBODY so that libcurl does not wait for a body. GET is the default and needs no
  // option.
  if (options.method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (options.method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  }
  // A POST with an empty body still sets POSTFIELDS with size 0, so the request goes out as an
  // explicit zero-length POST.
  if (!requestBody_.empty() || options.method == "POST") {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, requestBody_.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(requestBody_.size()));
  }
  for (const auto& header : options.headers) {
    headerList_ = curl_slist_append(headerList_, header.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
}

// libcurl keeps the header list by pointer, so the list is freed only after the easy handle that
// uses it has been cleaned up.
Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(headerList_);
}

// Records the outcome. status stays 0 when no response arrived, and httpVersion tells which
// protocol was actually used.
void Transfer::Finish(CURLcode code) {
  done = true;
  result = code;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &httpVersion);
}

std::unique_ptr<Transfer> Fetch(int port, const std::string& target, const FetchOptions& options,
                                const std::string& caPem) {
  auto transfer = std::make_unique<Transfer>(port, target, options, caPem);
  // curl_easy_perform blocks until the transfer ends, so the returned Transfer is already done.
  transfer->Finish(curl_easy_perform(transfer->handle()));
  return transfer;
}

Multi::Multi() : multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

// Detaching the handles dereferences every Transfer that was added, so each one must outlive this
// Multi.
Multi::~Multi() {
  for (Transfer* transfer : transfers_) {
    curl_multi_remove_handle(multi_, transfer->handle());
  }
  curl_multi_cleanup(multi_);
}

// Only a raw pointer is kept; the caller owns the Transfer and keeps it alive.
void Multi::Add(Transfer& transfer) {
  curl_multi_add_handle(multi_, transfer.handle());
  transfers_.push_back(&transfer);
}

// Returns true as soon as the condition holds, even before any work is done. The deadline is
// checked only at the top of each round, so a round can run past it by up to one poll.
bool Multi::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    // Drains every queued completion message. Each finished easy handle is matched back to its
    // Transfer so that Finish records the result.
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      for (Transfer* transfer : transfers_) {
        if (transfer->handle() == message->easy_handle) {
          transfer->Finish(message->data.result);
        }
      }
    }
    // Waits up to 20 ms for socket activity, but only while the condition is still unmet.
    if (!condition()) {
      curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
    }
  }
  return true;
}

RawClient::RawClient(int port) : socket_(io_) {
  boost::system::error_code ec;
  socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                  ec);
  // Connect errors are caught in `ec` rather than thrown; callers check connected().
  connected_ = !ec;
}

void RawClient::Send(std::string_view bytes) {
  boost::system::error_code ec;
  // Write errors are ignored; the reads that follow show how the server reacted.
  boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

void RawClient::ShutdownSend() {
  boost::system::error_code ec;
  socket_.shutdown(boost::asio::socket_base::shutdown_send, ec);
}

void RawClient::readSome(const std::function<bool()>& enough, std::chrono::milliseconds timeout) {
  // Returns without touching the socket if the wanted data is already there or the connection was
  // already seen closed.
  if (closed_ || enough()) {
    return;
  }
  auto buffer = std::make_shared<std::array<char, 16384>>();
  std::function<void()> next;
  next = [&] {
    socket_.async_read_some(boost::asio::buffer(*buffer),
                            [&, buffer](const boost::system::error_code& ec, std::size_t n) {
                              // Data is appended before the error check because a final read can
                              // deliver bytes and an error together. EOF or any other error except
                              // cancellation marks the connection closed. A cancellation after a
                              // timeout leaves closed_ false, which is how closed() tells a
                              // timeout from a close.
                              received_.append(buffer->data(), n);
                              if (ec) {
                                closed_ = ec != boost::asio::error::operation_aborted;
                                return;
                              }
                              if (!enough()) {
                                next();
                              }
                            });
  };
  next();
  // restart is needed because every earlier run leaves the context stopped.
  io_.restart();
  io_.run_for(timeout);
  // The pending handler refers to locals of this frame by reference, so it is cancelled and run to
  // completion here before those locals go away.
  if (!io_.stopped()) {
    // Timed out with a read pending: cancel it and let it finish.
    socket_.cancel();
    io_.restart();
    io_.run();
  }
}

std::string RawClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
  readSome([] { return false; }, timeout);
  return received_;
}

std::string RawClient::ReadUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  readSome([&] { return received_.find(marker) != std::string::npos; }, timeout);
  return received_;
}

}  // namespace kavrolab::testing
