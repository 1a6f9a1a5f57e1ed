// MQTT client over an Arduino Client; packet bytes come from
// kavrolab/mqtt_codec.
#include "KavroLabMqtt.h"

#include <string.h>

using namespace kavrolab;

// The port defaults to 8883 and the keep-alive to 60 s until the setters change them.
KavroLabMqtt::KavroLabMqtt(Client& network)
    : net_(network),
      host_(0),
      port_(8883),
      keepAlive_(60),
      handler_(0),
      state_(kDisconnected),
      refused_(0),
      lastId_(0),
      lastSent_(0),
      lastReceived_(0),
      pingSentAt_(0),
      pingOutstanding_(false) {}

void KavroLabMqtt::setServer(const char* host, uint16_t port) {
  host_ = host;
  port_ = port;
}

void KavroLabMqtt::setKeepAlive(uint16_t seconds) {
  keepAlive_ = seconds;
}

void KavroLabMqtt::onMessage(MessageHandler handler) {
  handler_ = handler;
}

bool KavroLabMqtt::connect(const char* clientId, const char* username, const char* password) {
  // A missing host counts as a network failure, and fail() also stops the client.
  if (host_ == 0) {
    fail(kNetworkFailed);
    return false;
  }
  // A connection left over from an earlier session is closed first, so the broker receives a fresh
  // CONNECT.
  if (net_.connected()) {
    net_.stop();
  }
  if (!net_.connect(host_, port_)) {
    fail(kNetworkFailed);
    return false;
  }
  mqtt::ConnectOptions options;
  options.clientId = clientId;
  options.username = username;
  options.password = password;
  options.keepAliveSeconds = keepAlive_;
  options.cleanSession = true;
  // encodeConnect returns 0 when the packet does not fit buffer_. Long ids and tokens can cause
  // this with the 192-byte AVR buffer.
  const size_t size = mqtt::encodeConnect(buffer_, sizeof(buffer_), options);
  if (size == 0) {
    fail(kBufferTooSmall);
    return false;
  }
  state_ = kConnected;  // lets send() and awaitPacket() run
  if (!send(size)) {
    return false;
  }
  // Packets that arrive before the CONNACK go through handlePacket. The wait is bounded by
  // KAVROLAB_MQTT_TIMEOUT_MS, and every failure on the way leaves a negative state through fail().
  const size_t length = awaitPacket(mqtt::kConnack);
  if (length == 0) {
    return false;
  }
  bool sessionPresent = false;
  if (mqtt::decodeConnack(buffer_, length, &sessionPresent, &refused_) != mqtt::kDecodeOk) {
    fail(kProtocolError);
    return false;
  }
  // refused_ keeps the broker's return code, readable through refusedCode().
  if (refused_ != 0) {
    fail(kRefused);
    return false;
  }
  // A ping left over from an earlier session is forgotten, and lastReceived_ restarts the
  // keep-alive clock.
  pingOutstanding_ = false;
  lastReceived_ = millis();
  return true;
}

bool KavroLabMqtt::connected() {
  // A dropped network connection is noticed lazily: the state becomes kNetworkFailed on the first
  // call after the Client reports that it is closed.
  if (state_ == kConnected && !net_.connected()) {
    fail(kNetworkFailed);
  }
  return state_ == kConnected;
}

void KavroLabMqtt::disconnect() {
  if (state_ == kConnected) {
    // DISCONNECT is written only while connected, and the result of the write is not checked
    // because the client is stopped either way.
    const size_t size = mqtt::encodeDisconnect(buffer_, sizeof(buffer_));
    net_.write(buffer_, size);
    net_.flush();
  }
  net_.stop();
  state_ = kDisconnected;
}

bool KavroLabMqtt::publish(const char* topic, const uint8_t* payload, size_t length, uint8_t qos,
                           bool retain) {
  if (!connected()) {
    return false;
  }
  // QoS 0 publishes carry no packet id, so the counter advances only for QoS 1.
  const uint16_t id = qos > 0 ? nextPacketId() : 0;
  const size_t size =
      mqtt::encodePublish(buffer_, sizeof(buffer_), topic, payload, length, qos, retain, id);
  if (size == 0) {
    return false;  // too big for the buffer; the connection stays up
  }
  if (!send(size)) {
    return false;
  }
  if (qos == 0) {
    return true;
  }
  // This blocks until the PUBACK arrives, and messages received meanwhile are delivered first.
  // Success needs the acknowledged id to match the one just sent.
  const size_t ack = awaitPacket(mqtt::kPuback);
  uint16_t acked = 0;
  return ack > 0 && mqtt::decodePuback(buffer_, ack, &acked) == mqtt::kDecodeOk && acked == id;
}

bool KavroLabMqtt::publish(const char* topic, const char* text, uint8_t qos, bool retain) {
  return publish(topic, reinterpret_cast<const uint8_t*>(text), strlen(text), qos, retain);
}

bool KavroLabMqtt::subscribe(const char* filter, uint8_t qos) {
  if (!connected()) {
    return false;
  }
  const uint16_t id = nextPacketId();
  const size_t size = mqtt::encodeSubscribe(buffer_, sizeof(buffer_), id, filter, qos);
  if (size == 0 || !send(size)) {
    return false;
  }
  const size_t length = awaitPacket(mqtt::kSuback);
  uint16_t acked = 0;
  uint8_t granted = 0;
  if (length == 0 || mqtt::decodeSuback(buffer_, length, &acked, &granted) != mqtt::kDecodeOk ||
      acked != id) {
    return false;
  }
  // 0x80 is the SUBACK failure code. Any granted QoS counts as success.
  return granted != 0x80;
}

bool KavroLabMqtt::loop() {
  if (!connected()) {
    return false;
  }
  // Every packet whose bytes have started arriving is read in turn. Once the first byte is in,
  // readPacket can wait up to the timeout for the rest.
  while (state_ == kConnected && net_.available() > 0) {
    const size_t length = readPacket(KAVROLAB_MQTT_TIMEOUT_MS);
    if (length == 0) {
      return false;
    }
    handlePacket(length);
  }
  const unsigned long now = millis();
  // A keep-alive of 0 turns pings off entirely.
  const unsigned long interval = keepAlive_ * 1000UL;
  if (interval == 0) {
    return true;
  }
  // With no PINGRESP within one full interval after the PINGREQ, the connection is treated as
  // dead.
  if (pingOutstanding_ && now - pingSentAt_ > interval) {
    fail(kKeepAliveExpired);
    return false;
  }
  // For example, with a 60 s keep-alive, a PINGREQ still goes out when a publish left 10 s ago but
  // nothing has arrived for 60 s.
  if (!pingOutstanding_ && (now - lastSent_ >= interval || now - lastReceived_ >= interval)) {
    const size_t size = mqtt::encodePingreq(buffer_, sizeof(buffer_));
    if (!send(size)) {
      return false;
    }
    pingOutstanding_ = true;
    pingSentAt_ = now;
  }
  return state_ == kConnected;
}

bool KavroLabMqtt::send(size_t length) {
  // A short write counts as a failure and closes the connection.
  if (net_.write(buffer_, length) != length) {
    fail(kNetworkFailed);
    return false;
  }
  lastSent_ = millis();
  return true;
}

bool KavroLabMqtt::readByte(uint8_t* out, unsigned long deadline) {
  while (net_.available() <= 0) {
    // Casting the difference to signed keeps the deadline test right across a millis() wrap.
    // delay(1) yields between polls.
    if (!net_.connected() || static_cast<long>(millis() - deadline) >= 0) {
      return false;
    }
    delay(1);
  }
  const int value = net_.read();
  if (value < 0) {
    return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

size_t KavroLabMqtt::readPacket(unsigned long timeoutMs) {
  // One deadline covers the whole packet, header and body alike.
  const unsigned long deadline = millis() + timeoutMs;
  size_t used = 0;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t remaining = 0;
  size_t headerSize = 0;
  for (;;) {
    // Bytes are added one at a time until decodeFixedHeader can read the remaining length, which
    // takes at most five header bytes.
    if (!readByte(&buffer_[used], deadline)) {
      fail(net_.connected() ? kTimedOut : kNetworkFailed);
      return 0;
    }
    ++used;
    const mqtt::DecodeResult header =
        mqtt::decodeFixedHeader(buffer_, used, &type, &flags, &remaining, &headerSize);
    if (header == mqtt::kDecodeMalformed) {
      fail(kProtocolError);
      return 0;
    }
    if (header == mqtt::kDecodeOk) {
      break;
    }
  }
  // For example, with a 1024-byte buffer and a 2-byte header, any body over 1022 bytes is too
  // long.
  if (remaining > sizeof(buffer_) - headerSize) {
    // Too long to keep: read it off the wire and report the loss.
    for (uint32_t i = 0; i < remaining; ++i) {
      uint8_t skipped;
      if (!readByte(&skipped, deadline)) {
        fail(kTimedOut);
        return 0;
      }
    }
    fail(kBufferTooSmall);
    return 0;
  }
  for (uint32_t i = 0; i < remaining; ++i) {
    if (!readByte(&buffer_[used++], deadline)) {
      fail(net_.connected() ? kTimedOut : kNetworkFailed);
      return 0;
    }
  }
  lastReceived_ = millis();
  return used;
}

size_t KavroLabMqtt::awaitPacket(uint8_t type) {
  const unsigned long started = millis();
  // The total wait is bounded by the timeout, even across several unrelated packets.
  while (millis() - started < KAVROLAB_MQTT_TIMEOUT_MS) {
    const size_t length = readPacket(KAVROLAB_MQTT_TIMEOUT_MS);
    if (length == 0) {
      return 0;
    }
    // The packet type is the high nibble of the first byte.
    if ((buffer_[0] >> 4) == type) {
      return length;
    }
    handlePacket(length);
    // A packet handled on the way, such as a malformed PUBLISH, may have failed the connection, so
    // the wait stops.
    if (state_ != kConnected) {
      return 0;
    }
  }
  fail(kTimedOut);
  return 0;
}

void KavroLabMqtt::handlePacket(size_t length) {
  const uint8_t type = buffer_[0] >> 4;
  if (type == mqtt::kPingresp) {
    pingOutstanding_ = false;
    return;
  }
  if (type != mqtt::kPublish) {
    return;  // late acknowledgements are of no further use
  }
  mqtt::Message message;
  if (mqtt::decodePublish(buffer_, length, &message) != mqtt::kDecodeOk) {
    fail(kProtocolError);
    return;
  }
  // Terminate the topic in place: move it one byte left over its length
  // field, which has been read already.
  char* topic = reinterpret_cast<char*>(const_cast<uint8_t*>(message.topic)) - 1;
  // For example, topic "a/b" arrives as 00 03 'a' '/' 'b'. After the move, "a/b" begins at the
  // second length byte, and the old 'b' slot takes the terminator, so the payload is untouched.
  memmove(topic, message.topic, message.topicLength);
  topic[message.topicLength] = '\0';
  const uint16_t id = message.packetId;
  if (handler_ != 0) {
    handler_(topic, message.payload, message.payloadLength);
  }
  // encodePuback overwrites buffer_, so the topic and payload pointers are stale after the handler
  // returns. A handler must copy anything it keeps.
  if (message.qos == 1) {
    const size_t size = mqtt::encodePuback(buffer_, sizeof(buffer_), id);
    send(size);
  }
}

uint16_t KavroLabMqtt::nextPacketId() {
  // The counter wraps from 65535 to 1 and skips 0, which MQTT does not allow as a packet id.
  if (++lastId_ == 0) {
    lastId_ = 1;
  }
  return lastId_;
}

// Every failure also closes the network connection, so connected() stays false until the next
// connect().
void KavroLabMqtt::fail(State state) {
  state_ = state;
  net_.stop();
}
