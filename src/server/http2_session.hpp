// HTTP/2 over TLS, sans-I/O: nghttp2 is fed the bytes the connection reads
// and drained for the bytes to send. Output is only collected here and sent
// by the connection, one write at a time, never from inside an nghttp2
// callback. Each stream becomes one Request; its handler may answer at any
// time, and a slow answer never holds up the other streams.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "server/session.hpp"

namespace kavrolab::server {

class Connection;

// The nghttp2 callback table and options, made once per server.
class Http2Setup {
 public:
  [[nodiscard]] static base::Result<Http2Setup> Make();

  [[nodiscard]] const nghttp2_session_callbacks* callbacks() const { return callbacks_.get(); }
  [[nodiscard]] const nghttp2_option* options() const { return options_.get(); }

 private:
  std::shared_ptr<nghttp2_session_callbacks> callbacks_;
  std::shared_ptr<nghttp2_option> options_;
};

class Http2Session final : public Session {
 public:
  explicit Http2Session(Connection& connection) : connection_(connection) {}
  ~Http2Session() override;
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  void Start() override;
  void OnData(std::string_view bytes) override;
  void OnWriteDone() override;
  void OnResponse(std::uint32_t id, Response response) override;
  void OnDeadline() override;
  void OnShutdown() override;

  static void InstallCallbacks(nghttp2_session_callbacks* callbacks);

 private:
  struct Stream {
    std::shared_ptr<Request> request;
    std::string responseBody;
    std::size_t responseSent = 0;
    std::size_t headerBytes = 0;
    bool headersTooLarge = false;
    bool ready = false;     // queued for its handler (or for an error answer)
    bool complete = false;  // the client ended its side of the stream
    bool answered = false;
    bool head = false;
  };

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                      std::uint8_t flags, void* self);
  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t streamId,
                         const std::uint8_t* data, std::size_t length, void* self);
  static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                           void* self);
  static int onError(nghttp2_session*, int libErrorCode, const char* message, std::size_t length,
                     void* self);
  static ssize_t readBody(nghttp2_session*, std::int32_t streamId, std::uint8_t* buffer,
                          std::size_t length, std::uint32_t* dataFlags, nghttp2_data_source* source,
                          void* self);

  Stream* find(std::int32_t streamId);
  void markReady(std::int32_t streamId, Stream& stream);
  void dispatchReady();
  void submit(std::int32_t streamId, Stream& stream, Response response);
  void flush();
  void goAway();
  void updateIdle();

  Connection& connection_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, Stream> streams_;
  std::vector<std::int32_t> ready_;
  std::string output_;
  bool idleArmed_ = false;
  bool goingAway_ = false;
  bool errorLogged_ = false;
};

}  // namespace kavrolab::server
