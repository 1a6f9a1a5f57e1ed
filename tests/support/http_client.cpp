/*
 * Wraps libcurl for the tests. A Transfer builds one easy handle from an HttpRequest and owns it
 * through Easy. Fetch performs a transfer at once, while a Multi puts several on one multiplexing
 * handle and drives them until a condition holds. Callbacks fill the HttpResponse as data arrives,
 * and Finish records the error, status and version at the end. A Transfer and its Multi point at
 * each other, so whichever is destroyed first unregisters the transfer.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>

namespace kavrolab::testing {
namespace {

// Runs libcurl's global setup once across all threads, before the first Transfer or Multi makes a
// handle.
void ensureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends each chunk to the string given as CURLOPT_WRITEDATA; returning the full size tells
// libcurl the chunk was taken.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line, including the status line. Lines with a colon become a pair with a
// lower-cased name and a trimmed value: "Content-Type:  text/html\r\n" gives ("content-type",
// "text/html"). Lines without a colon are skipped, including the blank last line.
std::size_t appendHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new response (after 100 Continue, say)
  } else if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    response->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

}  // namespace

// libcurl keeps pointers into the request's strings while the transfer
// runs, so the request is held here for as long as the handle.
struct Transfer::Easy {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  HttpResponse response;
  bool done = false;
  Multi* multi = nullptr;  // the one driving this transfer, if any

  Easy(Wire wire, int port, HttpRequest from) : handle(curl_easy_init()), request(std::move(from)) {
    const std::string scheme = wire == Wire::kHttp1 ? "http" : "https";
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + request.path;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // "*" keeps every proxy setting in the environment away from these loopback requests.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Waits for a connection that can carry another HTTP/2 stream rather
    // than opening a second one.
    curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    // This sets the verb sent. A HEAD also needs NOBODY, or libcurl would wait for a body that
    // never comes.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                     wire == Wire::kHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    if (wire != Wire::kHttp1) {
      if (!request.caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, request.caFile.c_str());
      } else if (!request.caPem.empty()) {
        // NOCOPY makes libcurl read request.caPem in place, which holds because the request lives
        // in this Easy as long as the handle.
        curl_blob ca{request.caPem.data(), request.caPem.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca);
      } else {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
      }
    }
    // POSTFIELDS also points into request.body. sendBody lets an empty body go out with a length
    // of zero.
    if (!request.body.empty() || request.sendBody) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
    if (!request.host.empty()) {
      headers = curl_slist_append(headers, ("Host: " + request.host).c_str());
    }
    // An empty "Expect:" stops libcurl from adding Expect: 100-continue to a body, so the body
    // goes out without waiting for the server.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }

  ~Easy() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // Called once the transfer ends, by Fetch directly or by RunUntil on a DONE message. Version 2
  // maps to 20, no version to 0, and any other to 11.
  void Finish(CURLcode result) {
    done = true;
    if (result != CURLE_OK) {
      response.error = curl_easy_strerror(result);
    }
    // A status that arrived before a failure (the connection cut during the
    // body, say) still counts.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    long version = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
    response.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 20 : version == 0 ? 0 : 11;
  }
};

// Names are compared exactly and are stored lower-cased, so `name` must be lower case to match.
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

std::vector<std::string> HttpResponse::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) {
      out.push_back(value);
    }
  }
  return out;
}

Transfer::Transfer(Wire wire, int port, HttpRequest request) {
  ensureGlobalInit();
  easy_ = std::make_unique<Easy>(wire, port, std::move(request));
}

// If a Multi still holds the handle, it is removed there before Easy frees it.
Transfer::~Transfer() {
  if (easy_->multi != nullptr) {
    easy_->multi->remove(*this);
  }
}

bool Transfer::done() const {
  return easy_->done;
}

const HttpResponse& Transfer::response() const {
  return easy_->response;
}

// Runs the exchange synchronously on this thread. No Multi is set, so the destructor only frees
// the handle.
HttpResponse Fetch(Wire wire, int port, const HttpRequest& request) {
  Transfer transfer(wire, port, request);
  transfer.easy_->Finish(curl_easy_perform(transfer.easy_->handle));
  return transfer.response();
}

struct Multi::State {
  CURLM* handle = nullptr;
  std::vector<Transfer*> transfers;
};

Multi::Multi() : state_(std::make_unique<State>()) {
  ensureGlobalInit();
  state_->handle = curl_multi_init();
  curl_multi_setopt(state_->handle, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

// Removes the remaining transfers newest first, clearing their back pointers, before the multi
// handle is freed.
Multi::~Multi() {
  while (!state_->transfers.empty()) {
    remove(*state_->transfers.back());
  }
  curl_multi_cleanup(state_->handle);
}

void Multi::Add(Transfer& transfer) {
  curl_multi_add_handle(state_->handle, transfer.easy_->handle);
  state_->transfers.push_back(&transfer);
  transfer.easy_->multi = this;
}

void Multi::remove(Transfer& transfer) {
  curl_multi_remove_handle(state_->handle, transfer.easy_->handle);
  std::erase(state_->transfers, &transfer);
  transfer.easy_->multi = nullptr;
}

// Each pass performs ready work and hands each DONE message to the Transfer whose handle matches.
// It then waits up to 20 ms for activity, but only while the condition fails. The deadline is
// checked at the start of each pass, so the last pass may end after it.
bool Multi::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    int running = 0;
    curl_multi_perform(state_->handle, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(state_->handle, &queued)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      for (Transfer* transfer : state_->transfers) {
        if (transfer->easy_->handle == message->easy_handle) {
          transfer->easy_->Finish(message->data.result);
        }
      }
    }
    if (!condition()) {
      curl_multi_poll(state_->handle, nullptr, 0, 20, nullptr);
    }
  }
  return true;
}

// Port 0 lets the system choose a port. The acceptor closes when it leaves scope, so another
// socket may take the port before the caller binds it.
int FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace kavrolab::testing
