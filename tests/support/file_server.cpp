// The test server: one io_context on its own thread, a coroutine per
// connection. Requests are read by hand, so that each head is kept exactly
// as it came; answers are written as raw bytes so that the faults (a short
// body, a missing length, a stall) are exactly what goes on the wire.
#include "support/file_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kavrolab::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// With as_tuple, every awaited operation yields its error code in a tuple instead of throwing, and
// each caller checks that code.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// sendFile reads and writes at most this many bytes per step, so large files are never held in
// memory whole.
constexpr std::size_t kFileChunk = 256 * 1024;
// A TLS handshake record starts with this content-type byte. A plain-HTTP server drops a
// connection whose first byte matches it.
constexpr char kTlsHandshakeRecord = 0x16;

// A registered answer for one path. `body` is set by Put and PutRaw and is null when `file` is set
// by PutFile.
struct Entry {
  std::shared_ptr<const std::string> body;
  std::optional<std::filesystem::path> file;
  Fault fault = Fault::kNone;
  bool raw = false;  // `body` is the whole answer
};

// What the answer depends on, taken from one request head.
struct Request {
  std::string head;
  std::string target;
  std::string userAgent;
  std::size_t contentLength = 0;
  bool keepAlive = true;
};

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Leading spaces and tabs are dropped, and trailing spaces, tabs and CR. A value that is all
// blanks comes back empty.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Reads the request line and the fields the server looks at; nullopt for a
// head it cannot read.
std::optional<Request> parseHead(std::string head) {
  Request request;
  const std::string_view text(head);
  const auto lineEnd = text.find("\r\n");
  const std::string_view line = text.substr(0, lineEnd);
  const auto firstSpace = line.find(' ');
  const auto lastSpace = line.rfind(' ');
  // The request line needs two distinct spaces. In "GET /a HTTP/1.1" the target is "/a" and the
  // version is "HTTP/1.1"; a line with one space is rejected.
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
    return std::nullopt;
  }
  request.target = std::string(line.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  const std::string_view version = line.substr(lastSpace + 1);
  std::string connection;
  // Walks the lines after the request line. Lines without a colon, including the empty line that
  // ends the head, are skipped, and a repeated field keeps its last value.
  for (auto at = lineEnd + 2; at < text.size();) {
    const auto end = text.find("\r\n", at);
    const std::string_view field = text.substr(at, end - at);
    at = end == std::string_view::npos ? text.size() : end + 2;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string name = lowerCase(field.substr(0, colon));
    const std::string_view value = trimmed(field.substr(colon + 1));
    if (name == "content-length") {
      // stoull throws on a value that is not a number; `serve` catches that and ends the
      // connection.
      request.contentLength = std::stoull(std::string(value));
    } else if (name == "user-agent") {
      request.userAgent = std::string(value);
    } else if (name == "connection") {
      connection = lowerCase(value);
    }
  }
  // HTTP/1.1 stays open unless Connection contains "close". Any other version closes unless it
  // contains "keep-alive". Both checks are substring matches on the lowercased value.
  request.keepAlive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                            : connection.find("keep-alive") != std::string::npos;
  request.head = std::move(head);
  return request;
}

// Splits an absolute-form target into host and path; origin-form targets
// come back with an empty host.
std::pair<std::string, std::string> splitTarget(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      target.remove_prefix(scheme.size());
      auto slash = target.find('/');
      if (slash == std::string_view::npos) {
        return {std::string(target), "/"};
      }
      return {std::string(target.substr(0, slash)), std::string(target.substr(slash))};
    }
  }
  return {"", std::string(target)};
}

// When `length` is empty the Content-Length field is left out entirely. `close` adds "Connection:
// close".
std::string header(int status, std::string_view reason, std::optional<std::uintmax_t> length,
                   bool close) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  h += "Content-Type: application/octet-stream\r\n";
  if (length) {
    h += "Content-Length: " + std::to_string(*length) + "\r\n";
  }
  if (close) {
    h += "Connection: close\r\n";
  }
  return h + "\r\n";
}

}  // namespace

struct FileServer::Impl {
  // `mu` guards every map and vector below, since the server thread writes them while the test
  // thread reads them through the getters.
  mutable std::mutex mu;
  // std::less<> lets lookups take a string_view without building a string.
  std::map<std::string, Entry, std::less<>> entries;
  std::map<std::string, int, std::less<>> hits;
  std::map<std::string, std::string, std::less<>> userAgents;
  std::vector<std::string> heads;
  std::vector<std::string> proxiedHosts;

  // Declared after the state above and the TLS context: the io_context is
  // destroyed first, and with it every suspended connection that still
  // refers to them.
  std::optional<asio::ssl::context> tls;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  // Every request is recorded before the path is resolved: its head, any proxy host, a hit and its
  // User-Agent. Unknown paths count as hits too. The query is cut off, so "/a?x" finds the entry
  // for "/a". A copy is returned so that no lock is held while answering.
  std::optional<Entry> lookup(const Request& request) {
    auto [host, target] = splitTarget(request.target);
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mu);
    heads.push_back(request.head);
    if (!host.empty()) {
      proxiedHosts.push_back(host);
    }
    ++hits[path];
    userAgents[path] = request.userAgent;
    auto it = entries.find(path);
    if (it == entries.end()) {
      return std::nullopt;
    }
    return it->second;
  }

  template <typename Stream>
  asio::awaitable<bool> writeAll(Stream& stream, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kUseTuple);
    co_return !ec;
  }

  // A timer at the maximum time point never fires. The coroutine stays suspended, holding the
  // connection open without sending anything, until the io_context is stopped.
  asio::awaitable<void> stallForever() {
    asio::steady_timer never(ioc, asio::steady_timer::time_point::max());
    co_await never.async_wait(kUseTuple);
  }

  // Sends the file in chunks; `limit` bytes at most. False on a write error.
  template <typename Stream>
  asio::awaitable<bool> sendFile(Stream& stream, const std::filesystem::path& file,
                                 std::uintmax_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string chunk(kFileChunk, '\0');
    // Stops at `limit` or at end of file. Each read asks for the smaller of the remaining limit
    // and one chunk, so a truncated 1001-byte file sends exactly 500 bytes.
    while (limit > 0 && in) {
      in.read(chunk.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(limit, kFileChunk)));
      auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) {
        break;
      }
      limit -= got;
      if (!co_await writeAll(stream, std::string_view(chunk.data(), got))) {
        co_return false;
      }
    }
    co_return true;
  }

  // Answers one request; false when the connection must end.
  template <typename Stream>
  asio::awaitable<bool> answer(Stream& stream, const Request& request) {
    auto entry = lookup(request);
    // A 404 keeps the connection open unless its write fails.
    if (!entry || entry->fault == Fault::kNotFound) {
      std::string_view body = "not found\n";
      co_return co_await writeAll(stream,
                                  header(404, "Not Found", body.size(), false) + std::string(body));
    }
    // A raw entry is written verbatim and the connection then ends. The client alone has to make
    // sense of the bytes.
    if (entry->raw) {
      co_await writeAll(stream, *entry->body);
      co_return false;
    }
    if (entry->fault == Fault::kNoHeaders) {
      co_await stallForever();
      co_return false;
    }
    // The file size is read at answer time, so changes made to the file after PutFile show up.
    std::uintmax_t size =
        entry->file ? std::filesystem::file_size(*entry->file) : entry->body->size();
    const bool noLength = entry->fault == Fault::kNoContentLength;
    // A missing length needs Connection: close, so that the end of the body is marked by the
    // connection closing.
    std::string head = header(200, "OK", noLength ? std::nullopt : std::optional(size), noLength);
    if (!co_await writeAll(stream, head)) {
      co_return false;
    }
    if (entry->fault == Fault::kStall) {
      co_await stallForever();
      co_return false;
    }
    // A truncated answer announces the full size and sends half of it, for example 500 of 1001
    // bytes.
    const std::uintmax_t sent = entry->fault == Fault::kTruncated ? size / 2 : size;
    bool ok = entry->file
                  ? co_await sendFile(stream, *entry->file, sent)
                  : co_await writeAll(stream, std::string_view(*entry->body).substr(0, sent));
    // Any fault ends the connection after the answer, even one whose bytes were all written.
    const bool keepOpen = ok && entry->fault == Fault::kNone && request.keepAlive;
    co_return keepOpen;
  }

  // Requests one after another until the client leaves or an answer ends
  // the connection.
  template <typename Stream>
  asio::awaitable<void> serve(Stream& stream) {
    std::string buffer;
    std::array<char, 4096> first;
    // The first read is taken separately so its first byte can be checked before anything else. On
    // a TLS server this read comes after the handshake, so the bytes are already decrypted.
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(first), kUseTuple);
    if (ec || (!tls && first[0] == kTlsHandshakeRecord)) {
      co_return;
    }
    buffer.assign(first.data(), n);
    for (;;) {
      // The read can pull in bytes past the head, and `headSize` includes the blank-line
      // terminator; both the body and any pipelined request stay in `buffer`.
      auto [headError, headSize] = co_await asio::async_read_until(
          stream, asio::dynamic_buffer(buffer), "\r\n\r\n", kUseTuple);
      if (headError) {
        co_return;
      }
      std::optional<Request> request;
      try {
        request = parseHead(buffer.substr(0, headSize));
      } catch (const std::exception&) {
        // An unreadable Content-Length: no request to answer.
      }
      if (!request) {
        co_return;
      }
      buffer.erase(0, headSize);
      // Body bytes already in the buffer count toward Content-Length, so only the missing part is
      // read.
      if (buffer.size() < request->contentLength) {
        auto [bodyError, bodySize] = co_await asio::async_read(
            stream, asio::dynamic_buffer(buffer),
            asio::transfer_exactly(request->contentLength - buffer.size()), kUseTuple);
        if (bodyError) {
          co_return;
        }
      }
      // The body is discarded, and whatever follows stays in the buffer for the next request.
      buffer.erase(0, request->contentLength);
      if (!co_await answer(stream, *request)) {
        co_return;
      }
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      // A failed handshake ends the session without reading anything.
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseTuple);
      if (!ec) {
        co_await serve(stream);
      }
      co_return;
    }
    co_await serve(socket);
    // Shutting down the sending side after serving lets a plain client see end of stream.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
      // Any accept error ends the loop and stops the server taking new connections; connections
      // already open keep running.
      if (ec) {
        co_return;
      }
      // Each connection runs detached on the same io_context, which means the same single thread.
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }

  void Start() {
    // Port 0 on the loopback address lets the system pick a free port, which Port() reads back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(ioc, acceptLoop(), asio::detached);
    // run() returns only once the io_context is stopped, because the accept loop keeps it busy.
    thread = std::thread([this] { ioc.run(); });
  }
};

FileServer::FileServer() : impl_(std::make_unique<Impl>()) {
  impl_->Start();
}

FileServer::FileServer(const std::string& chainPem, const std::string& keyPem)
    : impl_(std::make_unique<Impl>()) {
  // The TLS context has to be in place before Start, since `session` and `serve` check `tls` for
  // each connection.
  impl_->tls.emplace(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(chainPem));
  impl_->tls->use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
  impl_->Start();
}

FileServer::~FileServer() {
  // Stopping makes run() return so the thread can be joined. Suspended connections are destroyed
  // later, with the io_context, in the order the Impl comment describes.
  impl_->ioc.stop();
  impl_->thread.join();
}

int FileServer::Port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string FileServer::BaseURL() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

void FileServer::Put(std::string path, std::string body, Fault fault) {
  std::lock_guard lock(impl_->mu);
  // Registering a path again replaces its previous entry. Paths are matched without a query
  // string.
  impl_->entries[std::move(path)] =
      Entry{std::make_shared<const std::string>(std::move(body)), std::nullopt, fault};
}

void FileServer::PutFile(std::string path, std::filesystem::path file, Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->entries[std::move(path)] = Entry{nullptr, std::move(file), fault};
}

// The bytes are the whole answer, status line and headers included, and the connection closes
// after them.
void FileServer::PutRaw(std::string path, std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->entries[std::move(path)] = Entry{std::make_shared<const std::string>(std::move(bytes)),
                                          std::nullopt, Fault::kNone, true};
}

// Counts every request for the path, answered or not, and gives 0 for a path never requested.
int FileServer::Hits(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

std::vector<std::string> FileServer::RequestHeads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->heads;
}

// Counts the requests that came with an absolute-form target, one entry per request, so repeated
// hosts count each time.
int FileServer::ProxyHits() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->proxiedHosts.size());
}

std::vector<std::string> FileServer::ProxiedHosts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->proxiedHosts;
}

// Gives the User-Agent of the latest request for the path. It is empty when that request sent none
// or the path was never requested.
std::string FileServer::LastUserAgent(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->userAgents.find(path);
  return it == impl_->userAgents.end() ? "" : it->second;
}

}  // namespace kavrolab::testing
