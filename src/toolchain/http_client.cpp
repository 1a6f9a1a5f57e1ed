// Requests with libcurl's easy interface, loaded on the first request. The
// progress callback of libcurl (called at least once a second) is where a
// request notices that its token ended or that the response headers are late.
#include "toolchain/http_client.hpp"

#include <array>
#include <cstdio>
#include <memory>

#include "base/format.hpp"
#include "dynlib/curl_library.hpp"
#include "toolchain/proxy.hpp"

namespace kavrolab::toolchain {
namespace {

using Clock = std::chrono::steady_clock;
using CurlHandle = std::unique_ptr<CURL, decltype(dynlib::CurlLibrary::easyCleanup)>;
using dynlib::CurlLibrary;

// Why a transfer was ended from one of our callbacks, when it was.
enum class Abort { kNone, kCancelled, kHeaderTimeout, kBodyError, kEnough };

// State shared by perform and the header, write and progress callbacks, which reach it through the
// user pointer set in configure.
struct Transfer {
  const base::CancellationToken* token = nullptr;
  const CurlLibrary* lib = nullptr;
  // Owned here rather than by `perform`: the status and length are read from
  // the handle after the transfer has ended, and the handle keeps pointers to
  // this struct and to its error buffer.
  CurlHandle handle{nullptr, nullptr};
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  std::chrono::milliseconds headerTimeout{0};
  // Reset when the request starts and after each interim or redirect answer, so the header
  // deadline runs from the latest one.
  Clock::time_point requestStart = Clock::now();
  bool headersDone = false;
  Abort abort = Abort::kNone;
  std::optional<base::Error> bodyError;
  // Takes body bytes; returns false to end the transfer (after setting
  // `abort` and, for a failure, `bodyError`).
  std::function<bool(const char*, std::size_t)> onBody;
};

long responseCode(const Transfer& t) {
  long code = 0;
  t.lib->easyGetinfo(t.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// A blank line ends one response's header block. A final status (200 to 299, or 400 and above)
// marks headers done; 1xx and 3xx restart the clock, so after a 301 then a 200 the deadline is
// measured from the end of the 301. Returning the full size keeps the transfer going.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    const long code = responseCode(*t);
    if (code >= 200 && (code < 300 || code >= 400)) {
      t->headersDone = true;
    } else {
      t->requestStart = Clock::now();  // an interim answer or a redirect: wait anew
    }
  }
  return size * count;
}

// Returning fewer bytes than given makes libcurl end the transfer with a write error; perform then
// reports the reason onBody left in abort.
std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headersDone = true;
  return t->onBody(data, size * count) ? size * count : 0;
}

// Returning nonzero aborts the transfer; abort records why, and perform reads it rather than the
// resulting CURLcode.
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

bool isLoopback(const CurlLibrary& lib, const std::string& url) {
  std::unique_ptr<CURLU, decltype(lib.urlCleanup)> handle(lib.url(), lib.urlCleanup);
  char* host = nullptr;
  if (!handle || lib.urlSet(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      lib.urlGet(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return false;
  }
  const std::string_view name(host);
  const bool loopback = name == "127.0.0.1" || name == "localhost";
  // The host string was allocated by libcurl and is released with its own free.
  lib.free(host);
  return loopback;
}

// Sets up the request; the proxy is decided here, per request.
void configure(const HttpClient& client, const std::string& url, Transfer& t) {
  const CurlLibrary& lib = *t.lib;
  CURL* curl = t.handle.get();
  lib.easySetopt(curl, CURLOPT_URL, url.c_str());
  lib.easySetopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // At most 10 redirects, and both the first request and every redirect are limited to http and
  // https.
  lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easySetopt(curl, CURLOPT_MAXREDIRS, 10L);
  lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which is required when requests
  // run on several threads.
  lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easySetopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunk));
  lib.easySetopt(curl, CURLOPT_ERRORBUFFER, t.errorBuffer.data());
  // A zero timeout means no limit to libcurl, matching HttpClient's zero.
  lib.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count()));
  std::optional<std::string> proxy;
  // The proxy callback runs per request, so a changed system proxy applies to the next request.
  if (!isLoopback(lib, url) && client.proxy) {
    proxy = client.proxy();
  }
  // An empty proxy also keeps libcurl from reading the variables itself.
  lib.easySetopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easySetopt(curl, CURLOPT_HEADERDATA, &t);
  lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  lib.easySetopt(curl, CURLOPT_WRITEDATA, &t);
  lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  lib.easySetopt(curl, CURLOPT_XFERINFODATA, &t);
}

// Runs the request; the error is the token's, ours, or the transport's.
base::Status perform(const base::CancellationToken& token, const HttpClient& client,
                     const std::string& url, Transfer& t) {
  if (token.Done()) {
    return token.Err();
  }
  auto lib = dynlib::Curl();
  if (!lib.ok()) {
    return base::Error(base::Format("Get %q: %v", url, lib.error()));
  }
  t.lib = *lib;
  t.handle = CurlHandle(t.lib->easyInit(), t.lib->easyCleanup);
  if (!t.handle) {
    return base::Error("curl_easy_init failed");
  }
  t.token = &token;
  t.headerTimeout = client.headerTimeout;
  t.requestStart = Clock::now();
  configure(client, url, t);
  const CURLcode code = t.lib->easyPerform(t.handle.get());
  // Our own aborts are checked before the CURLcode, which for them only says a callback stopped
  // the transfer; kEnough is a deliberate stop and counts as success.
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
    // A token that ended during a failing transfer still wins over the transport error.
    if (token.Done()) {
      return token.Err();
    }
    // The error buffer's text is preferred over the generic text for the code.
    const std::string reason =
        t.errorBuffer[0] != '\0' ? t.errorBuffer.data() : t.lib->easyStrerror(code);
    return base::Error(base::Format("Get %q: %s", url, reason));
  }
  return base::Ok();
}

std::int64_t announcedLength(const Transfer& t) {
  curl_off_t length = -1;
  if (t.lib->easyGetinfo(t.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

// The destination file of a download, opened once the status is known.
class Sink {
 public:
  // The file is created only by Open, which download calls after seeing a 200, so other answers
  // never create or truncate the destination.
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
    // exchange clears file_ first, so the destructor does not close the file a second time.
    std::FILE* file = std::exchange(file_, nullptr);
    if (file != nullptr && std::fclose(file) != 0) {
      return fileError("close");
    }
    return base::Ok();
  }

 private:
  // errno is read when the error is built, so it must be built right after the failing call.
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
  // ProxyURL is asked at each request, not when the client is made.
  client.proxy = [] { return ProxyURL(); };
  return client;
}

base::Result<std::string> fetchSmall(const base::CancellationToken& token, const HttpClient& client,
                                     const std::string& url) {
  std::string text;
  Transfer t;
  // Bodies of non-200 answers are read and dropped, and the status is reported after the transfer.
  // At most kSmallTextLimit minus the current size is kept: at 1,040,000 bytes a 16,384-byte chunk
  // adds 8,576, reaching 1,048,576 and stopping with kEnough, which perform treats as success.
  t.onBody = [&](const char* data, std::size_t size) {
    if (responseCode(t) != 200) {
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
  if (const long status = responseCode(t); status != 200) {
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
  // Records a body failure for perform to return; false ends the transfer.
  auto fail = [&](base::Error error) {
    t.abort = Abort::kBodyError;
    t.bodyError = std::move(error);
    return false;
  };
  t.onBody = [&](const char* data, std::size_t size) {
    // The first chunk decides: a status other than 200 ends the transfer before any file exists;
    // otherwise the file is opened and the announced length read once.
    if (!sink.opened()) {
      if (const long status = responseCode(t); status != 200) {
        return fail(base::Error(base::Format("HTTP %d dari %s", status, hostOf(url))));
      }
      if (auto opened = sink.Open(); !opened.ok()) {
        return fail(opened.error());
      }
      total = announcedLength(t);
    }
    if (auto written = sink.Write(data, size); !written.ok()) {
      return fail(written.error());
    }
    done += static_cast<std::int64_t>(size);
    // Progress is sent only when more than 300 ms have passed since the last report.
    if (Clock::now() - noted > kProgressInterval) {
      if (progress) {
        progress(done, total);
      }
      noted = Clock::now();
    }
    return true;
  };
  KAVROLAB_RETURN_IF_ERROR(perform(token, client, url, t));
  // A 200 with an empty body still creates an empty destination file and a final report of 0
  // bytes.
  if (!sink.opened()) {  // a body-less answer
    if (const long status = responseCode(t); status != 200) {
      return base::Error(base::Format("HTTP %d dari %s", status, hostOf(url)));
    }
    KAVROLAB_RETURN_IF_ERROR(sink.Open());
    total = announcedLength(t);
  }
  if (progress) {
    progress(done, total);
  }
  // Close's result is returned, so a failure flushing the last buffered bytes fails the download.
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
