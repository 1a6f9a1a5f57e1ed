// The interface between a connection and the HTTP session that runs over it
// once the connection is classified (HTTP/1.1 or HTTP/2).
#pragma once

#include <cstdint>
#include <string_view>

#include "server/http_types.hpp"

namespace kavrolab::server {

// The HTTP session over a connection once it is classified.
class Session {
 public:
  virtual ~Session() = default;
  virtual void Start() = 0;
  // Application bytes from the peer.
  virtual void OnData(std::string_view bytes) = 0;
  // Everything sent so far has been written.
  virtual void OnWriteDone() = 0;
  // A handler answered the request `id`.
  virtual void OnResponse(std::uint32_t id, Response response) = 0;
  // The deadline set through the connection passed.
  virtual void OnDeadline() = 0;
  // The server is shutting down.
  virtual void OnShutdown() = 0;
  // Whether OnResponse may come right after the dispatch of that request,
  // still inside the session's own call that dispatched it.
  [[nodiscard]] virtual bool AnswersDuringDispatch() const { return false; }
};

}  // namespace kavrolab::server
