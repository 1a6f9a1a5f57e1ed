// HTTP/1.1 over a connection (plain or TLS): one request at a time, in
// order. The next request is parsed only after the answer to the previous
// one is written, so pipelined requests are answered in the order sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/http1_parser.hpp"
#include "server/session.hpp"

namespace kavrolab::server {

class Connection;

class Http1Session final : public Session {
 public:
  explicit Http1Session(Connection& connection) : connection_(connection) {}

  void Start() override;
  void OnData(std::string_view bytes) override;
  void OnWriteDone() override;
  void OnResponse(std::uint32_t id, Response response) override;
  void OnDeadline() override;
  void OnShutdown() override;
  // Dispatching is the last step of taking a request in, so its answer may
  // follow at once.
  [[nodiscard]] bool AnswersDuringDispatch() const override { return true; }

 private:
  // Parses from `bytes` (pending_ itself, or fresh bytes) and returns how
  // many were used; stops after a complete request.
  std::size_t parse(std::string_view bytes);
  void parsePending();
  void onHeaderProgress();
  void dispatch();
  void reject(ParseFailure failure, const std::string& why);
  void waitForNextRequest();
  [[nodiscard]] bool idle() const { return !busy_ && !parser_ && pending_.empty(); }

  Connection& connection_;
  std::optional<RequestParser> parser_;
  std::string pending_;  // bytes received but not parsed yet
  std::uint32_t current_ = 0;
  bool busy_ = false;        // a request is with the handler or its answer is going out
  bool answering_ = false;   // the answer is being written
  bool headerSeen_ = false;  // of the request being parsed
  bool head_ = false;
  bool keepAlive_ = true;
  bool keepAliveHeader_ = false;
  bool closeAfter_ = false;
};

}  // namespace kavrolab::server
