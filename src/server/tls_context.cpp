/*
 * Makes the TLS context at most once, even with concurrent callers: Prepare runs the maker under a
 * once flag and keeps either the context or its error, and Get reuses that outcome.
 */
#include "server/tls_context.hpp"

namespace kavrolab::server {

TlsContextSource::TlsContextSource(SslContextPtr ready) : context_(std::move(ready)) {}

TlsContextSource::TlsContextSource(TlsContextMaker maker) : maker_(std::move(maker)) {}

base::Status TlsContextSource::Prepare() {
  std::call_once(once_, [this] {
    if (!maker_) {
      return;
    }
    auto made = maker_();
    maker_ = nullptr;  // what it holds may not outlive the start
    if (made.ok()) {
      context_ = std::move(made).value();
    } else {
      error_ = made.error();
    }
  });
  // Every later call returns the same stored error; the maker is never run again.
  if (error_) {
    return *error_;
  }
  return base::Ok();
}

ssl_ctx_st* TlsContextSource::Get() {
  (void)Prepare();
  return context_.get();
}

}  // namespace kavrolab::server
