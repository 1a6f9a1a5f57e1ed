// The test file server: one io_context on its own thread, a coroutine per
// connection. Responses are written as raw bytes so that the faults (a short
// body, a missing length, a stall) are exactly what goes on the wire.
#include "support/file_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <optional>

namespace kavrolab::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kFileChunk = 256 * 1024;

struct Entry {
  std::shared_ptr<const std::string> body;
  std::optional<std::filesystem::path> file;
  Fault fault = Fault::kNone;
};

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
  mutable std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
  std::map<std::string, int, std::less<>> hits;
  std::map<std::string, std::string, std::less<>> userAgents;
  std::vector<std::string> proxiedHosts;

  // Declared after the state above: the io_context is destroyed first, and
  // with it every suspended connection that still refers to that state.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  std::optional<Entry> lookup(const http::request<http::string_body>& req, std::string& path) {
    auto [host, target] = splitTarget(req.target());
    path = target.substr(0, target.find('?'));
    std::lock_guard lock(mu);
    if (!host.empty()) {
      proxiedHosts.push_back(host);
    }
    ++hits[path];
    userAgents[path] = std::string(req[http::field::user_agent]);
    auto it = entries.find(path);
    if (it == entries.end()) {
      return std::nullopt;
    }
    return it->second;
  }

  asio::awaitable<bool> writeAll(tcp::socket& socket, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kUseTuple);
    co_return !ec;
  }

  asio::awaitable<void> stallForever(tcp::socket& socket) {
    asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await never.async_wait(kUseTuple);
  }

  // Sends the file in chunks; `limit` bytes at most. False on a write error.
  asio::awaitable<bool> sendFile(tcp::socket& socket, const std::filesystem::path& file,
                                 std::uintmax_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string chunk(kFileChunk, '\0');
    while (limit > 0 && in) {
      in.read(chunk.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(limit, kFileChunk)));
      auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) {
        break;
      }
      limit -= got;
      if (!co_await writeAll(socket, std::string_view(chunk.data(), got))) {
        co_return false;
      }
    }
    co_return true;
  }

  // Answers one request; false when the connection must end.
  asio::awaitable<bool> answer(tcp::socket& socket, const http::request<http::string_body>& req) {
    std::string path;
    auto entry = lookup(req, path);
    if (!entry || entry->fault == Fault::kNotFound) {
      std::string_view body = "not found\n";
      co_return co_await writeAll(socket,
                                  header(404, "Not Found", body.size(), false) + std::string(body));
    }
    if (entry->fault == Fault::kNoHeaders) {
      co_await stallForever(socket);
      co_return false;
    }
    std::uintmax_t size =
        entry->file ? std::filesystem::file_size(*entry->file) : entry->body->size();
    const bool noLength = entry->fault == Fault::kNoContentLength;
    std::string head = header(200, "OK", noLength ? std::nullopt : std::optional(size), noLength);
    if (!co_await writeAll(socket, head)) {
      co_return false;
    }
    if (entry->fault == Fault::kStall) {
      co_await stallForever(socket);
      co_return false;
    }
    const std::uintmax_t sent = entry->fault == Fault::kTruncated ? size / 2 : size;
    bool ok = entry->file
                  ? co_await sendFile(socket, *entry->file, sent)
                  : co_await writeAll(socket, std::string_view(*entry->body).substr(0, sent));
    co_return ok && entry->fault == Fault::kNone&& req.keep_alive();
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(socket, buffer, req, kUseTuple);
      if (ec || !co_await answer(socket, req)) {
        break;
      }
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
      if (ec) {
        co_return;
      }
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

FileServer::FileServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

FileServer::~FileServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

int FileServer::Port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string FileServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(Port());
}

void FileServer::Put(std::string path, std::string body, Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->entries[std::move(path)] =
      Entry{std::make_shared<const std::string>(std::move(body)), std::nullopt, fault};
}

void FileServer::PutFile(std::string path, std::filesystem::path file, Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->entries[std::move(path)] = Entry{nullptr, std::move(file), fault};
}

int FileServer::Hits(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

int FileServer::ProxyHits() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->proxiedHosts.size());
}

std::vector<std::string> FileServer::ProxiedHosts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->proxiedHosts;
}

std::string FileServer::LastUserAgent(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->userAgents.find(path);
  return it == impl_->userAgents.end() ? "" : it->second;
}

}  // namespace kavrolab::testing
