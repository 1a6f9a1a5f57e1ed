// A Client over a Stream, for boards that reach the network through a
// transparent serial-to-TCP bridge (a WiFi or cellular module running a
// bridge firmware that is already connected to the broker). Opening and
// closing the connection is the bridge's business: connect() only checks
// that the stream is there.
#ifndef KAVROLAB_STREAM_CLIENT_H
#define KAVROLAB_STREAM_CLIENT_H

#include <Arduino.h>
#include <Client.h>

class KavroLabStreamClient : public Client {
 public:
  explicit KavroLabStreamClient(Stream& stream) : stream_(stream), open_(false) {}

  int connect(IPAddress, uint16_t) { return open(); }
  int connect(const char*, uint16_t) { return open(); }
  size_t write(uint8_t value) { return stream_.write(value); }
  size_t write(const uint8_t* data, size_t size) { return stream_.write(data, size); }
  int available() { return stream_.available(); }
  int read() { return stream_.read(); }
  int read(uint8_t* data, size_t size) {
    return static_cast<int>(stream_.readBytes(reinterpret_cast<char*>(data), size));
  }
  int peek() { return stream_.peek(); }
  void flush() { stream_.flush(); }
  void stop() { open_ = false; }
  uint8_t connected() { return open_ ? 1 : 0; }
  operator bool() { return open_; }

 private:
  int open() {
    open_ = true;
    return 1;
  }

  Stream& stream_;
  bool open_;
};

#endif  // KAVROLAB_STREAM_CLIENT_H
