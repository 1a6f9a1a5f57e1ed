// Requests with libcurl's easy interface. The progress callback of libcurl
// (called at least once a second) is where a request notices that its token
// ended or that the response headers are late.
#include "toolchain/http_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "base/format.hpp"
#include "toolchain/proxy.hpp"

namespace kavrolab::toolchain {
namespace {

using Clock = std::chrono::steady_clock;
using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Why a transfer was ended from one of our callbacks, when it was.
enum class Abort { kNone, kCancelled, kHeaderTimeout, kBodyError, kEnough };

struct Transfer {
  const base::CancellationToken* token = nullptr;
  CURL* curl = nullptr;
  std::chrono::milliseconds headerTimeout{0};
  Clock::time_point requestStart = Clock::now();
  bool headersDone = false;
  Abort abort = Abort::kNone;
  std::optional<base::Error> bodyError;
  // Takes body bytes; returns false to end the transfer (after setting
  // `abort` and, for a failure, `bodyError`).
  std::function<bool(const char*, std::size_t)> onBody;
};

long responseCode(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    const long code = responseCode(t->curl);
    if (code >= 200 && (code < 300 || code >= 400)) {
      t->headersDone = true;
    } else {
      t->requestStart = Clock::now();  // an interim answer or a redirect: wait anew
    }
  }
  return size * count;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headersDone = true;
  return t->onBody(data, size * count) ? size * count : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->token->Done()) {
    t->abort = Abort::kCancelled;
    return 1;
  }
  if (!t->headersDone && t->headerTimeout.count() > 0 &&
      Clock::now() - t->requestStart > t->headerTimeout) {
    t->abort = Abort::kHeaderTimeout;
    return 1;
  }
  return 0;
}

bool isLoopback(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return false;
  }
  const std::string_view name(host);
  const bool loopback = name == "127.0.0.1" || name == "localhost";
  curl_free(host);
  return loopback;
}

// Sets up the request; the proxy is decided here, per request.
void configure(CURL* curl, const HttpClient& client, const std::string& url, Transfer& t,
               char* errorBuffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunk));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  std::optional<std::string> proxy;
  if (!isLoopback(url) && client.proxy) {
    proxy = client.proxy();
  }
  // An empty proxy also keeps libcurl from reading the variables itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
}

// Runs the request; the error is the token's, ours, or the transport's.
base::Status perform(const base::CancellationToken& token, const HttpClient& client,
                     const std::string& url, Transfer& t) {
  if (token.Done()) {
    return token.Err();
  }
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return base::Error("curl_easy_init failed");
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  t.token = &token;
  t.curl = curl.get();
  t.headerTimeout = client.headerTimeout;
  t.requestStart = Clock::now();
  configure(curl.get(), client, url, t, errorBuffer);
  const CURLcode code = curl_easy_perform(curl.get());
  switch (t.abort) {
    case Abort::kCancelled:
      return token.Err();
    case Abort::kHeaderTimeout:
      return base::Error(base::Format("Get %q: timeout awaiting response headers", url));
    case Abort::kBodyError:
      return *t.bodyError;
    case Abort::kEnough:
      return base::Ok();
    case Abort::kNone:
      break;
  }
  if (code != CURLE_OK) {
    if (token.Done()) {
      return token.Err();
    }
    const std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    return base::Error(base::Format("Get %q: %s", url, reason));
  }
  return base::Ok();
}

std::int64_t announcedLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

// The destination file of a download, opened once the status is known.
class Sink {
 public:
  explicit Sink(std::filesystem::path path) : path_(std::move(path)) {}
  ~Sink() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  [[nodiscard]] base::Status Open() {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      return fileError("open");
    }
    return base::Ok();
  }
  [[nodiscard]] bool opened() const { return file_ != nullptr; }
  [[nodiscard]] base::Status Write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) {
      return fileError("write");
    }
    return base::Ok();
  }
  [[nodiscard]] base::Status Close() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (file != nullptr && std::fclose(file) != 0) {
      return fileError("close");
    }
    return base::Ok();
  }

 private:
  [[nodiscard]] base::Error fileError(std::string_view op) const {
    return base::Error(
        base::Format("%s %s: %s", op, path_.string(), std::generic_category().message(errno)));
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace

HttpClient Client(std::chrono::milliseconds timeout) {
  HttpClient client;
  client.timeout = timeout;
  client.proxy = [] { return ProxyURL(); };
  return client;
}

base::Result<std::string> fetchSmall(const base::CancellationToken& token, const HttpClient& client,
                                     const std::string& url) {
  std::string text;
  Transfer t;
  t.onBody = [&](const char* data, std::size_t size) {
    if (responseCode(t.curl) != 200) {
      return true;  // decided after the transfer
    }
    text.append(data, std::min(size, kSmallTextLimit - text.size()));
    if (text.size() >= kSmallTextLimit) {
      t.abort = Abort::kEnough;
      return false;
    }
    return true;
  };
  KAVROLAB_RETURN_IF_ERROR(perform(token, client, url, t));
  if (const long status = responseCode(t.curl); status != 200) {
    return base::Error(base::Format("HTTP %d", status));
  }
  return text;
}

base::Status download(const base::CancellationToken& token, const HttpClient& client,
                      const std::string& url, const std::filesystem::path& destination,
                      const DownloadProgress& progress) {
  Sink sink(destination);
  std::int64_t done = 0;
  std::int64_t total = -1;
  auto noted = Clock::now();
  Transfer t;
  auto fail = [&](base::Error error) {
    t.abort = Abort::kBodyError;
    t.bodyError = std::move(error);
    return false;
  };
  t.onBody = [&](const char* data, std::size_t size) {
    if (!sink.opened()) {
      if (const long status = responseCode(t.curl); status != 200) {
        return fail(base::Error(base::Format("HTTP %d dari %s", status, hostOf(url))));
      }
      if (auto opened = sink.Open(); !opened.ok()) {
        return fail(opened.error());
      }
      total = announcedLength(t.curl);
    }
    if (auto written = sink.Write(data, size); !written.ok()) {
      return fail(written.error());
    }
    done += static_cast<std::int64_t>(size);
    if (Clock::now() - noted > kProgressInterval) {
      if (progress) {
        progress(done, total);
      }
      noted = Clock::now();
    }
    return true;
  };
  KAVROLAB_RETURN_IF_ERROR(perform(token, client, url, t));
  if (!sink.opened()) {  // a body-less answer
    if (const long status = responseCode(t.curl); status != 200) {
      return base::Error(base::Format("HTTP %d dari %s", status, hostOf(url)));
    }
    KAVROLAB_RETURN_IF_ERROR(sink.Open());
    total = announcedLength(t.curl);
  }
  if (progress) {
    progress(done, total);
  }
  return sink.Close();
}

std::string hostOf(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.starts_with(scheme)) {
      url.remove_prefix(scheme.size());
    }
  }
  return std::string(url.substr(0, url.find('/')));
}

}  // namespace kavrolab::toolchain
