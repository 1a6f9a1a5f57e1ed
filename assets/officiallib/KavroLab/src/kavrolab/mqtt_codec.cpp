// MQTT 3.1.1 packet codec (see mqtt_codec.h). Strings on the wire are a
// two-byte big-endian length followed by UTF-8 bytes; the codec passes the
// bytes through as given.
#include "mqtt_codec.h"

#include <string.h>

namespace kavrolab {
namespace mqtt {
namespace {

// Level 4 marks MQTT 3.1.1 in the CONNECT variable header.
const uint8_t kProtocolLevel = 4;  // MQTT 3.1.1
const uint8_t kFlagUsername = 0x80;
const uint8_t kFlagPassword = 0x40;
const uint8_t kFlagCleanSession = 0x02;

// Writes packets front to back and remembers whether anything overflowed.
class Writer {
 public:
  // After the first overflow, ok_ stays false and finish() returns 0, even though later writes are
  // still attempted.
  Writer(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity), used_(0), ok_(true) {}

  // A byte that does not fit is dropped, and the overflow is recorded.
  void byte(uint8_t value) {
    if (used_ >= capacity_) {
      ok_ = false;
      return;
    }
    out_[used_++] = value;
  }
  void u16(uint16_t value) {
    byte(static_cast<uint8_t>(value >> 8));
    byte(static_cast<uint8_t>(value & 0xFF));
  }
  void bytes(const uint8_t* data, size_t length) {
    // Comparing against capacity_ - used_ rather than used_ + length means a huge length cannot
    // wrap the sum and pass the check.
    if (length > capacity_ - used_ || used_ > capacity_) {
      ok_ = false;
      return;
    }
    if (length > 0) {
      memcpy(out_ + used_, data, length);
    }
    used_ += length;
  }
  // Strings longer than 65535 bytes cannot be described by the two-byte length prefix.
  void string(const char* text) {
    const size_t length = strlen(text);
    if (length > 0xFFFF) {
      ok_ = false;
      return;
    }
    u16(static_cast<uint16_t>(length));
    bytes(reinterpret_cast<const uint8_t*>(text), length);
  }
  // For example, remaining 200 encodes as 0xC8 0x01, which gives a 3-byte fixed header.
  void header(uint8_t typeAndFlags, uint32_t remaining) {
    uint8_t encoded[4];
    const size_t size = encodeRemainingLength(remaining, encoded);
    if (size == 0) {
      ok_ = false;
      return;
    }
    byte(typeAndFlags);
    bytes(encoded, size);
  }
  // 0 means failure to callers. No valid packet is empty, so 0 is never a real size.
  size_t finish() const { return ok_ ? used_ : 0; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t used_;
  bool ok_;
};

// This is a string's size on the wire: two prefix bytes plus its text, so "MQTT" takes 6.
uint32_t stringSize(const char* text) {
  return 2 + static_cast<uint32_t>(strlen(text));
}

// The two bytes are read big-endian: high byte first.
uint16_t readU16(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

// The body after the fixed header when the header is well formed, of
// type `want` and exactly as long as `length` says.
const uint8_t* bodyOf(const uint8_t* packet, size_t length, uint8_t want, uint8_t* flags,
                      uint32_t* remaining) {
  uint8_t type = 0;
  size_t headerSize = 0;
  // The header must be complete, of the wanted type, and exactly as long as the packet, so
  // trailing or missing bytes are rejected.
  if (decodeFixedHeader(packet, length, &type, flags, remaining, &headerSize) != kDecodeOk ||
      type != want || headerSize + *remaining != length) {
    return 0;
  }
  return packet + headerSize;
}

}  // namespace

size_t encodeRemainingLength(uint32_t length, uint8_t* out) {
  // Lengths above the codec's maximum cannot be expressed in four digits.
  if (length > kMaxRemainingLength) {
    return 0;
  }
  size_t used = 0;
  // The length is written in base 128, low digit first, and bit 7 marks that another digit
  // follows. For example, 321 becomes 0xC1 0x02.
  do {
    uint8_t digit = static_cast<uint8_t>(length % 128);
    length /= 128;
    if (length > 0) {
      digit |= 0x80;
    }
    out[used++] = digit;
  } while (length > 0);
  return used;
}

DecodeResult decodeFixedHeader(const uint8_t* in, size_t available, uint8_t* type, uint8_t* flags,
                               uint32_t* remaining, size_t* headerSize) {
  // At least the type byte and one length byte are needed.
  if (available < 2) {
    return kDecodeIncomplete;
  }
  uint32_t value = 0;
  uint32_t multiplier = 1;
  // At most four length bytes are read. A fourth byte that still has its continuation bit set
  // makes the header malformed.
  for (size_t i = 1; i <= 4; ++i) {
    if (i >= available) {
      return kDecodeIncomplete;
    }
    const uint8_t digit = in[i];
    // For example, the bytes 0xC1 0x02 decode to 65 + 2 × 128 = 321, with a header size of 3.
    value += (digit & 0x7F) * multiplier;
    if ((digit & 0x80) == 0) {
      // A longer form than needed for the value ("0x80 0x00") is not allowed.
      if (i > 1 && digit == 0) {
        return kDecodeMalformed;
      }
      *type = static_cast<uint8_t>(in[0] >> 4);
      *flags = static_cast<uint8_t>(in[0] & 0x0F);
      *remaining = value;
      *headerSize = i + 1;
      return kDecodeOk;
    }
    multiplier *= 128;
  }
  return kDecodeMalformed;
}

size_t encodeConnect(uint8_t* out, size_t capacity, const ConnectOptions& options) {
  // MQTT 3.1.1 does not allow a password without a user name, so that case and a missing client id
  // encode nothing.
  if (options.clientId == 0 || (options.password != 0 && options.username == 0)) {
    return 0;
  }
  uint8_t flags = options.cleanSession ? kFlagCleanSession : 0;
  // The fixed part is 10 bytes: "MQTT" takes 6, then level 1, flags 1 and keep-alive 2. For
  // example, client id and user "dev1" add 6 each and password "tok" adds 5, giving 27.
  uint32_t remaining = stringSize("MQTT") + 1 + 1 + 2 + stringSize(options.clientId);
  if (options.username != 0) {
    flags |= kFlagUsername;
    remaining += stringSize(options.username);
  }
  if (options.password != 0) {
    flags |= kFlagPassword;
    remaining += stringSize(options.password);
  }
  // The remaining length is summed before writing because the header that carries it comes first.
  Writer w(out, capacity);
  w.header(kConnect << 4, remaining);
  w.string("MQTT");
  w.byte(kProtocolLevel);
  w.byte(flags);
  w.u16(options.keepAliveSeconds);
  w.string(options.clientId);
  if (options.username != 0) {
    w.string(options.username);
  }
  if (options.password != 0) {
    w.string(options.password);
  }
  return w.finish();
}

size_t encodePublish(uint8_t* out, size_t capacity, const char* topic, const uint8_t* payload,
                     size_t payloadLength, uint8_t qos, bool retain, uint16_t packetId) {
  // Only QoS 0 and 1 are encoded, and a QoS 1 publish needs a non-zero packet id.
  if (topic == 0 || topic[0] == '\0' || qos > 1 || (qos == 1 && packetId == 0)) {
    return 0;
  }
  uint32_t remaining = stringSize(topic) + static_cast<uint32_t>(payloadLength);
  if (qos == 1) {
    remaining += 2;
  }
  // Bits 1 and 2 hold the QoS and bit 0 the retain flag. For example, QoS 1 with retain gives
  // 0x03.
  const uint8_t flags = static_cast<uint8_t>((qos << 1) | (retain ? 1 : 0));
  Writer w(out, capacity);
  w.header(static_cast<uint8_t>((kPublish << 4) | flags), remaining);
  w.string(topic);
  if (qos == 1) {
    w.u16(packetId);
  }
  w.bytes(payload, payloadLength);
  return w.finish();
}

size_t encodeSubscribe(uint8_t* out, size_t capacity, uint16_t packetId, const char* filter,
                       uint8_t qos) {
  if (filter == 0 || filter[0] == '\0' || qos > 1 || packetId == 0) {
    return 0;
  }
  Writer w(out, capacity);
  // SUBSCRIBE carries the reserved flags 0010.
  w.header((kSubscribe << 4) | 0x02, 2 + stringSize(filter) + 1);
  w.u16(packetId);
  w.string(filter);
  w.byte(qos);
  return w.finish();
}

size_t encodePuback(uint8_t* out, size_t capacity, uint16_t packetId) {
  Writer w(out, capacity);
  w.header(kPuback << 4, 2);
  w.u16(packetId);
  return w.finish();
}

size_t encodePingreq(uint8_t* out, size_t capacity) {
  Writer w(out, capacity);
  w.header(kPingreq << 4, 0);
  return w.finish();
}

size_t encodeDisconnect(uint8_t* out, size_t capacity) {
  Writer w(out, capacity);
  w.header(kDisconnect << 4, 0);
  return w.finish();
}

DecodeResult decodeConnack(const uint8_t* packet, size_t length, bool* sessionPresent,
                           uint8_t* returnCode) {
  uint8_t flags = 0;
  uint32_t remaining = 0;
  const uint8_t* body = bodyOf(packet, length, kConnack, &flags, &remaining);
  // The body is an acknowledge-flags byte, in which only bit 0 may be set, and a return code from
  // 0 to 5.
  if (body == 0 || flags != 0 || remaining != 2 || (body[0] & 0xFE) != 0 || body[1] > 5) {
    return kDecodeMalformed;
  }
  *sessionPresent = (body[0] & 0x01) != 0;
  *returnCode = body[1];
  return kDecodeOk;
}

DecodeResult decodeSuback(const uint8_t* packet, size_t length, uint16_t* packetId,
                          uint8_t* granted) {
  uint8_t flags = 0;
  uint32_t remaining = 0;
  const uint8_t* body = bodyOf(packet, length, kSuback, &flags, &remaining);
  if (body == 0 || flags != 0 || remaining != 3) {
    return kDecodeMalformed;
  }
  const uint8_t code = body[2];
  // Granted codes 0, 1 and 2 and the failure code 0x80 are accepted, and any other value is
  // malformed.
  if (code > 2 && code != 0x80) {
    return kDecodeMalformed;
  }
  *packetId = readU16(body);
  *granted = code;
  return kDecodeOk;
}

DecodeResult decodePuback(const uint8_t* packet, size_t length, uint16_t* packetId) {
  uint8_t flags = 0;
  uint32_t remaining = 0;
  const uint8_t* body = bodyOf(packet, length, kPuback, &flags, &remaining);
  if (body == 0 || flags != 0 || remaining != 2) {
    return kDecodeMalformed;
  }
  *packetId = readU16(body);
  return kDecodeOk;
}

DecodeResult decodePublish(const uint8_t* packet, size_t length, Message* message) {
  uint8_t flags = 0;
  uint32_t remaining = 0;
  const uint8_t* body = bodyOf(packet, length, kPublish, &flags, &remaining);
  if (body == 0 || remaining < 2) {
    return kDecodeMalformed;
  }
  // The QoS sits in flag bits 1 and 2, and the value 3 is invalid.
  const uint8_t qos = static_cast<uint8_t>((flags >> 1) & 0x03);
  if (qos == 3) {
    return kDecodeMalformed;
  }
  const uint32_t topicLength = readU16(body);
  const uint32_t idSize = qos > 0 ? 2 : 0;
  // The topic must be non-empty, and its prefix, its text and any packet id must fit inside the
  // body.
  if (topicLength == 0 || 2 + topicLength + idSize > remaining) {
    return kDecodeMalformed;
  }
  // These pointers point into the packet itself and stay valid only while that buffer is
  // unchanged.
  message->topic = body + 2;
  message->topicLength = topicLength;
  message->qos = qos;
  message->retain = (flags & 0x01) != 0;
  // Bit 3 of the flags is the duplicate-delivery marker.
  message->duplicate = (flags & 0x08) != 0;
  message->packetId = 0;
  if (qos > 0) {
    message->packetId = readU16(body + 2 + topicLength);
    if (message->packetId == 0) {
      return kDecodeMalformed;
    }
  }
  message->payload = body + 2 + topicLength + idSize;
  // For example, with remaining 12, topic "a/b" and QoS 1, the payload is 12 − 2 − 3 − 2 = 5
  // bytes.
  message->payloadLength = remaining - 2 - topicLength - idSize;
  return kDecodeOk;
}

}  // namespace mqtt
}  // namespace kavrolab
