// Arduino's network client interface, as the library sees it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Holds no address; only its type is needed to select the first connect overload.
class IPAddress {};

// Every member is pure virtual, so a test client must implement all twelve before the library can
// use it.
class Client {
 public:
  virtual ~Client() = default;
  virtual int connect(IPAddress ip, uint16_t port) = 0;
  virtual int connect(const char* host, uint16_t port) = 0;
  virtual size_t write(uint8_t value) = 0;
  virtual size_t write(const uint8_t* data, size_t size) = 0;
  virtual int available() = 0;
  virtual int read() = 0;
  virtual int read(uint8_t* data, size_t size) = 0;
  virtual int peek() = 0;
  virtual void flush() = 0;
  virtual void stop() = 0;
  virtual uint8_t connected() = 0;
  virtual operator bool() = 0;
};
