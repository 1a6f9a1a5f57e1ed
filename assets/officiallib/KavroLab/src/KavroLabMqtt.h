// A small MQTT 3.1.1 client over any Arduino Client (WiFiClient,
// WiFiClientSecure, EthernetClient, a serial bridge). One fixed buffer, no
// heap; QoS 0 and 1 for publishing, QoS 0 and 1 subscriptions, keep-alive
// pings and a clean disconnect.
#ifndef KAVROLAB_MQTT_H
#define KAVROLAB_MQTT_H

#include <Arduino.h>
#include <Client.h>

#include "kavrolab/mqtt_codec.h"

#ifndef KAVROLAB_MQTT_BUFFER_SIZE
#if defined(__AVR__)
#define KAVROLAB_MQTT_BUFFER_SIZE 192
#else
#define KAVROLAB_MQTT_BUFFER_SIZE 1024
#endif
#endif

#ifndef KAVROLAB_MQTT_TIMEOUT_MS
#define KAVROLAB_MQTT_TIMEOUT_MS 10000UL
#endif

class KavroLabMqtt {
 public:
  // Called for every message received: the topic (terminated), the payload
  // (not terminated) and its length.
  typedef void (*MessageHandler)(const char* topic, const uint8_t* payload, size_t length);

  enum State {
    kDisconnected = 0,
    kConnected = 1,
    kNetworkFailed = -1,     // the TCP (or TLS) connection could not be opened
    kTimedOut = -2,          // the broker did not answer in time
    kProtocolError = -3,     // the broker sent something we could not read
    kRefused = -4,           // CONNACK with a non-zero return code, see refusedCode()
    kKeepAliveExpired = -5,  // no PINGRESP within the keep-alive interval
    kBufferTooSmall = -6     // the packet does not fit KAVROLAB_MQTT_BUFFER_SIZE
  };

  explicit KavroLabMqtt(Client& network);

  void setServer(const char* host, uint16_t port);
  void setKeepAlive(uint16_t seconds);
  void onMessage(MessageHandler handler);

  // Opens the network connection and sends CONNECT; true once the broker
  // accepted it.
  bool connect(const char* clientId, const char* username, const char* password);
  bool connected();
  void disconnect();

  bool publish(const char* topic, const uint8_t* payload, size_t length, uint8_t qos = 0,
               bool retain = false);
  bool publish(const char* topic, const char* text, uint8_t qos = 0, bool retain = false);
  // Waits for the SUBACK; false when the broker refused the filter.
  bool subscribe(const char* filter, uint8_t qos = 0);

  // Reads what has arrived, delivers messages and keeps the connection
  // alive. Call it often (every loop()).
  bool loop();

  State state() const { return state_; }
  uint8_t refusedCode() const { return refused_; }

 private:
  bool send(size_t length);
  // Reads one packet into the buffer; its size, or 0 on timeout or error.
  size_t readPacket(unsigned long timeoutMs);
  bool readByte(uint8_t* out, unsigned long deadline);
  // Reads packets until one of `type` arrives (messages on the way are
  // delivered); its size, or 0.
  size_t awaitPacket(uint8_t type);
  void handlePacket(size_t length);
  uint16_t nextPacketId();
  void fail(State state);

  Client& net_;
  const char* host_;
  uint16_t port_;
  uint16_t keepAlive_;
  MessageHandler handler_;
  State state_;
  uint8_t refused_;
  uint16_t lastId_;
  unsigned long lastSent_;
  unsigned long lastReceived_;
  unsigned long pingSentAt_;
  bool pingOutstanding_;
  uint8_t buffer_[KAVROLAB_MQTT_BUFFER_SIZE];
};

#endif  // KAVROLAB_MQTT_H
