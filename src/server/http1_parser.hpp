// The HTTP/1.1 request parser: Beast's incremental parser turned straight
// into a Request, with the agent's header and body limits. It does no I/O, so
// the session feeds it whatever bytes arrive and the fuzz target feeds it
// arbitrary input.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "server/http_types.hpp"

namespace kavrolab::server {

// Why a request could not be parsed, which decides the error answer.
enum class ParseFailure {
  kNone,
  kBadRequest,         // 400
  kHeaderTooLarge,     // 431
  kExpectationFailed,  // 417
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using ErrorCode = boost::beast::error_code;

  RequestParser(std::size_t maxHeaderBytes, std::size_t maxBodyBytes);

  // Parses as much of `bytes` as it can and returns how many it used. The
  // request is complete when is_done() holds, or when bodyTruncated() holds
  // (the body passed the cap and reading stops there). On any other error,
  // failure() says which answer to send.
  std::size_t Feed(std::string_view bytes, ErrorCode& ec);

  [[nodiscard]] ParseFailure failure(const ErrorCode& ec) const;
  // What went wrong, for the log.
  [[nodiscard]] std::string failureText(const ErrorCode& ec) const;
  [[nodiscard]] bool bodyTruncated() const { return request_->bodyTruncated; }
  // The request asked for "100 Continue" before sending its body.
  [[nodiscard]] bool expectsContinue() const { return expectContinue_; }
  [[nodiscard]] bool isHead() const { return request_->method == "HEAD"; }
  [[nodiscard]] int version() const { return version_; }

  // The parsed request; the parser is spent afterwards.
  [[nodiscard]] std::shared_ptr<Request> TakeRequest() { return std::move(request_); }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version, ErrorCode& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, ErrorCode& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, ErrorCode& ec) override;
  void on_header_impl(ErrorCode& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength,
                         ErrorCode& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, ErrorCode& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 ErrorCode& ec) override;
  void on_finish_impl(ErrorCode&) override {}

  void fail(ParseFailure failure, std::string_view why, ErrorCode& ec);

  std::shared_ptr<Request> request_;
  std::size_t maxBodyBytes_;
  std::string authority_;  // of an absolute-form target
  ParseFailure failure_ = ParseFailure::kNone;
  std::string_view failureWhy_;
  int version_ = 11;
  int hostFields_ = 0;
  bool expectContinue_ = false;
  bool unsupportedExpect_ = false;
};

}  // namespace kavrolab::server
