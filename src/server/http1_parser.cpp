#include "server/http1_parser.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "server/request_target.hpp"

namespace kavrolab::server {

namespace http = boost::beast::http;

namespace {

// Enough to avoid regrowing small bodies, without letting a declared length
// alone claim memory.
constexpr std::size_t kMaxBodyReserve = 64 * 1024;

}  // namespace

RequestParser::RequestParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : request_(std::make_shared<Request>()), maxBodyBytes_(maxBodyBytes) {
  header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(maxHeaderBytes, UINT32_MAX)));
  // The cap is applied by on_body_impl, which keeps the first bytes.
  body_limit(boost::none);
  eager(true);
}

std::size_t RequestParser::Feed(std::string_view bytes, ErrorCode& ec) {
  // Beast 1.81 asserts (where assertions are on) when the last chunk of a
  // chunked body is offered again with fewer than five bytes. Such input can
  // never finish the body ("0\r\n\r\n" alone is five), so wait for more.
  if (is_header_done() && chunked() && !is_done() && bytes.size() < 5) {
    ec = http::error::need_more;
    return 0;
  }
  return put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
}

ParseFailure RequestParser::failure(const ErrorCode& ec) const {
  if (failure_ != ParseFailure::kNone) {
    return failure_;
  }
  if (ec == http::error::header_limit) {
    return ParseFailure::kHeaderTooLarge;
  }
  return ParseFailure::kBadRequest;
}

std::string RequestParser::failureText(const ErrorCode& ec) const {
  if (!failureWhy_.empty()) {
    return std::string(failureWhy_);
  }
  return ec.message();
}

void RequestParser::fail(ParseFailure failure, std::string_view why, ErrorCode& ec) {
  failure_ = failure;
  failureWhy_ = why;
  ec = http::error::bad_value;
}

void RequestParser::on_request_impl(http::verb method, boost::beast::string_view methodText,
                                    boost::beast::string_view target, int version, ErrorCode& ec) {
  // Beast accepts only HTTP/1.0 and HTTP/1.1; anything else (an HTTP/2
  // preface on a plain connection, say) is a bad request.
  version_ = version;
  request_->method.assign(methodText.data(), methodText.size());
  request_->target.assign(target.data(), target.size());
  if (method == http::verb::connect) {
    authority_ = request_->target;
    return;
  }
  auto parsed = ParseRequestTarget(target);
  if (!parsed) {
    fail(ParseFailure::kBadRequest, "malformed request target", ec);
    return;
  }
  request_->path = std::move(parsed->path);
  request_->rawQuery = std::move(parsed->rawQuery);
  authority_ = std::move(parsed->authority);
}

void RequestParser::on_response_impl(int, boost::beast::string_view, int, ErrorCode& ec) {
  ec = http::error::bad_method;
}

void RequestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, ErrorCode&) {
  if (name == http::field::host) {
    ++hostFields_;
  } else if (name == http::field::expect) {
    if (EqualsIgnoreCase(value, "100-continue")) {
      expectContinue_ = true;
    } else {
      unsupportedExpect_ = true;
    }
  }
  request_->headers.Add(std::string(nameText), std::string(value));
}

void RequestParser::on_header_impl(ErrorCode& ec) {
  const bool connect = request_->method == "CONNECT";
  if (hostFields_ > 1) {
    fail(ParseFailure::kBadRequest, "too many Host headers", ec);
    return;
  }
  if (hostFields_ == 0 && version_ >= 11 && !connect) {
    fail(ParseFailure::kBadRequest, "missing required Host header", ec);
    return;
  }
  if (unsupportedExpect_) {
    fail(ParseFailure::kExpectationFailed, "unsupported Expect header", ec);
    return;
  }
  request_->host =
      authority_.empty() ? std::string(request_->headers.Get("Host")) : std::move(authority_);
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& contentLength,
                                      ErrorCode&) {
  if (contentLength) {
    request_->body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*contentLength, kMaxBodyReserve)));
  }
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, ErrorCode& ec) {
  std::string& stored = request_->body;
  const std::size_t room = maxBodyBytes_ - stored.size();
  if (body.size() > room) {
    // Past the cap: keep the first bytes and stop reading here.
    stored.append(body.data(), room);
    request_->bodyTruncated = true;
    ec = http::error::body_limit;
    return body.size();
  }
  stored.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              ErrorCode& ec) {
  return on_body_impl(body, ec);
}

}  // namespace kavrolab::server
