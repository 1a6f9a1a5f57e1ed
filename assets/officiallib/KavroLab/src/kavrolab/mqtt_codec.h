// MQTT 3.1.1 packet encoding and decoding over caller-owned buffers.
//
// Plain C++ (no Arduino headers, no heap) so the same code runs on an AVR
// board, an ESP32 and a desktop test. Every encoder writes one whole packet
// into `out` and returns its length, or 0 when it does not fit or an
// argument is out of range. Every decoder takes one whole packet, fixed
// header included, as read from the wire.
#ifndef KAVROLAB_MQTT_CODEC_H
#define KAVROLAB_MQTT_CODEC_H

#include <stddef.h>
#include <stdint.h>

namespace kavrolab {
namespace mqtt {

enum PacketType {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kSubscribe = 8,
  kSuback = 9,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14
};

// The largest value the remaining-length field can carry (four bytes).
const uint32_t kMaxRemainingLength = 268435455UL;

enum DecodeResult { kDecodeOk = 0, kDecodeIncomplete = 1, kDecodeMalformed = 2 };

// Writes `length` as 1 to 4 bytes into `out` (room for 4). Returns the
// number of bytes, or 0 when `length` exceeds kMaxRemainingLength.
size_t encodeRemainingLength(uint32_t length, uint8_t* out);

// Reads the fixed header at the start of `in`: the packet type, its four
// flag bits, the remaining length and the header's own size.
DecodeResult decodeFixedHeader(const uint8_t* in, size_t available, uint8_t* type, uint8_t* flags,
                               uint32_t* remaining, size_t* headerSize);

struct ConnectOptions {
  const char* clientId;  // required, may be ""
  const char* username;  // NULL: none
  const char* password;  // NULL: none; needs a username
  uint16_t keepAliveSeconds;
  bool cleanSession;
};

size_t encodeConnect(uint8_t* out, size_t capacity, const ConnectOptions& options);

// QoS 0 or 1; `packetId` is used (and must be non-zero) only for QoS 1.
size_t encodePublish(uint8_t* out, size_t capacity, const char* topic, const uint8_t* payload,
                     size_t payloadLength, uint8_t qos, bool retain, uint16_t packetId);

// One topic filter per packet, requested QoS 0 or 1.
size_t encodeSubscribe(uint8_t* out, size_t capacity, uint16_t packetId, const char* filter,
                       uint8_t qos);

size_t encodePuback(uint8_t* out, size_t capacity, uint16_t packetId);
size_t encodePingreq(uint8_t* out, size_t capacity);
size_t encodeDisconnect(uint8_t* out, size_t capacity);

// CONNACK: flags 0, remaining length 2, only the session-present bit, and a
// return code 0..5. Anything else is malformed.
DecodeResult decodeConnack(const uint8_t* packet, size_t length, bool* sessionPresent,
                           uint8_t* returnCode);

// SUBACK for one filter: `granted` is 0, 1, 2 or 0x80 (refused).
DecodeResult decodeSuback(const uint8_t* packet, size_t length, uint16_t* packetId,
                          uint8_t* granted);

DecodeResult decodePuback(const uint8_t* packet, size_t length, uint16_t* packetId);

struct Message {
  const uint8_t* topic;  // not terminated; points into the packet
  size_t topicLength;
  const uint8_t* payload;
  size_t payloadLength;
  uint8_t qos;
  bool retain;
  bool duplicate;
  uint16_t packetId;  // 0 for QoS 0
};

// PUBLISH: the topic and payload point into `packet`.
DecodeResult decodePublish(const uint8_t* packet, size_t length, Message* message);

}  // namespace mqtt
}  // namespace kavrolab

#endif  // KAVROLAB_MQTT_CODEC_H
