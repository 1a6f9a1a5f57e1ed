// The official library's MQTT 3.1.1 codec, built on the host, against
// packets written out by hand from the protocol.
#include "kavrolab/mqtt_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavrolab::mqtt {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints, so values such as 0x80 and 27 can be listed without casts; each value is cut to its
// low 8 bits.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values) {
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Appends text characters, so topics and payloads can be written out as strings in the expected
// packets.
Bytes operator+(Bytes a, const std::string& text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

Bytes operator+(Bytes a, const Bytes& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Encodes into a buffer of `capacity` bytes, then resizes it to the returned length; a refusal
// returns 0 and yields an empty vector.
template <typename Encode>
Bytes encoded(std::size_t capacity, Encode encode) {
  Bytes out(capacity);
  out.resize(encode(out.data(), out.size()));
  return out;
}

// The remaining length holds 7 bits per byte, least significant group first, with the high bit
// meaning that another byte follows; 128 becomes 0x80 0x01 (0 + 1×128), and 16383 becomes 0xFF
// 0x7F (127 + 127×128). The cases sit on both sides of each point where one more byte is needed,
// up to 268435455, the largest value four bytes can hold.
TEST(RemainingLength, Boundaries) {
  struct Case {
    uint32_t length;
    Bytes bytes;
  } cases[] = {
      {0, bytesOf({0x00})},
      {127, bytesOf({0x7F})},
      {128, bytesOf({0x80, 0x01})},
      {16383, bytesOf({0xFF, 0x7F})},
      {16384, bytesOf({0x80, 0x80, 0x01})},
      {2097151, bytesOf({0xFF, 0xFF, 0x7F})},
      {2097152, bytesOf({0x80, 0x80, 0x80, 0x01})},
      {268435455, bytesOf({0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const auto& c : cases) {
    uint8_t out[4] = {};
    const std::size_t size = encodeRemainingLength(c.length, out);
    EXPECT_EQ(Bytes(out, out + size), c.bytes) << c.length;

    // Each encoding is also decoded behind a first byte of 0x30, which decodes as `kPublish`; the
    // header size is one type byte plus the length bytes.
    Bytes packet = bytesOf({0x30});
    packet.insert(packet.end(), c.bytes.begin(), c.bytes.end());
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t remaining = 0;
    std::size_t header = 0;
    ASSERT_EQ(decodeFixedHeader(packet.data(), packet.size(), &type, &flags, &remaining, &header),
              kDecodeOk)
        << c.length;
    EXPECT_EQ(type, kPublish);
    EXPECT_EQ(remaining, c.length);
    EXPECT_EQ(header, 1 + c.bytes.size());
  }
  uint8_t out[4];
  // One past the four-byte maximum, so the encoder returns 0 instead of writing a fifth byte.
  EXPECT_EQ(encodeRemainingLength(268435456, out), 0U);
}

// Incomplete means that more bytes could still finish the header; malformed means no further bytes
// can make it valid.
TEST(RemainingLength, BadHeaders) {
  struct Case {
    Bytes bytes;
    DecodeResult want;
  } cases[] = {
      {bytesOf({0x30}), kDecodeIncomplete},
      {bytesOf({0x30, 0x80}), kDecodeIncomplete},
      {bytesOf({0x30, 0xFF, 0xFF, 0xFF}), kDecodeIncomplete},
      {bytesOf({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), kDecodeMalformed},  // five bytes
      {bytesOf({0x30, 0x80, 0x00}), kDecodeMalformed},                    // longer than needed
  };
  for (const auto& c : cases) {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t remaining = 0;
    std::size_t header = 0;
    EXPECT_EQ(decodeFixedHeader(c.bytes.data(), c.bytes.size(), &type, &flags, &remaining, &header),
              c.want);
  }
}

TEST(Encode, ConnectWithUserAndPassword) {
  const ConnectOptions options{"dev1", "dev1", "tok", 60, true};
  // Remaining length 27 = 10 bytes of variable header (2-byte length, "MQTT", level 4, flags,
  // 2-byte keep-alive) + 6 for "dev1" + 6 for "dev1" + 5 for "tok". In the flags 0xC2, 0x80 marks
  // the user name, 0x40 the password, and 0x02 comes from the last option; keep-alive 60 is
  // 0x003C.
  const Bytes want = bytesOf({0x10, 27, 0x00, 0x04}) + "MQTT" +
                     bytesOf({0x04, 0xC2, 0x00, 0x3C, 0x00, 0x04}) + "dev1" +
                     bytesOf({0x00, 0x04}) + "dev1" + bytesOf({0x00, 0x03}) + "tok";
  EXPECT_EQ(encoded(64, [&](uint8_t* b, std::size_t n) { return encodeConnect(b, n, options); }),
            want);
  // One byte short of the packet: nothing.
  EXPECT_EQ(encodeConnect(Bytes(64).data(), want.size() - 1, options), 0U);
}

TEST(Encode, ConnectWithoutCredentials) {
  const ConnectOptions options{"", nullptr, nullptr, 0, false};
  const Bytes want =
      bytesOf({0x10, 12, 0x00, 0x04}) + "MQTT" + bytesOf({0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(encoded(64, [&](uint8_t* b, std::size_t n) { return encodeConnect(b, n, options); }),
            want);
  const ConnectOptions passwordOnly{"c", nullptr, "p", 10, true};
  // A password without a user name is refused.
  EXPECT_EQ(encodeConnect(Bytes(64).data(), 64, passwordOnly), 0U);
}

TEST(Encode, Publish) {
  const auto payload = reinterpret_cast<const uint8_t*>("hi");
  EXPECT_EQ(encoded(32,
                    [&](uint8_t* b, std::size_t n) {
                      return encodePublish(b, n, "a/b", payload, 2, 0, false, 0);
                    }),
            bytesOf({0x30, 0x07, 0x00, 0x03}) + "a/bhi");
  EXPECT_EQ(encoded(32,
                    [&](uint8_t* b, std::size_t n) {
                      return encodePublish(b, n, "a/b", payload, 2, 1, true, 10);
                    }),
            bytesOf({0x33, 0x09, 0x00, 0x03}) + "a/b" + bytesOf({0x00, 0x0A}) + "hi");
  uint8_t out[32];
  EXPECT_EQ(encodePublish(out, sizeof(out), "a", payload, 2, 1, false, 0), 0U)
      << "QoS 1 needs an id";
  EXPECT_EQ(encodePublish(out, sizeof(out), "a", payload, 2, 2, false, 1), 0U) << "no QoS 2";
  EXPECT_EQ(encodePublish(out, sizeof(out), "", payload, 2, 0, false, 0), 0U);
}

TEST(Encode, PublishAtTheThreeByteBoundary) {
  // The remaining length is 2 + 1 for the topic + 16381 = 16384, the first value that needs three
  // length bytes, so the packet totals 1 + 3 + 16384 bytes.
  const std::string payload(16381, 'p');  // 3 (topic) + 16381 = 16384
  Bytes out(20000);
  const std::size_t size =
      encodePublish(out.data(), out.size(), "t", reinterpret_cast<const uint8_t*>(payload.data()),
                    payload.size(), 0, false, 0);
  ASSERT_EQ(size, 4 + 16384U);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 7),
            bytesOf({0x30, 0x80, 0x80, 0x01, 0x00, 0x01, 't'}));
  EXPECT_EQ(out[size - 1], 'p');
}

TEST(Encode, SubscribeAndSmallPackets) {
  EXPECT_EQ(
      encoded(32, [](uint8_t* b, std::size_t n) { return encodeSubscribe(b, n, 1, "a/#", 1); }),
      bytesOf({0x82, 0x08, 0x00, 0x01, 0x00, 0x03}) + "a/#" + bytesOf({0x01}));
  // The packet id goes out big-endian: 0x1234 becomes 0x12 0x34.
  EXPECT_EQ(encoded(8, [](uint8_t* b, std::size_t n) { return encodePuback(b, n, 0x1234); }),
            bytesOf({0x40, 0x02, 0x12, 0x34}));
  EXPECT_EQ(encoded(8, [](uint8_t* b, std::size_t n) { return encodePingreq(b, n); }),
            bytesOf({0xC0, 0x00}));
  EXPECT_EQ(encoded(8, [](uint8_t* b, std::size_t n) { return encodeDisconnect(b, n); }),
            bytesOf({0xE0, 0x00}));
  uint8_t out[8];
  // Packet id 0 is refused, and a PINGREQ needs two bytes, so a capacity of 1 fails.
  EXPECT_EQ(encodeSubscribe(out, sizeof(out), 0, "a", 0), 0U) << "packet id 0";
  EXPECT_EQ(encodePingreq(out, 1), 0U);
}

TEST(Decode, Connack) {
  // The outputs start with the opposite values, so the checks show that the decode overwrites
  // them.
  bool session = true;
  uint8_t code = 9;
  const Bytes accepted = bytesOf({0x20, 0x02, 0x00, 0x00});
  ASSERT_EQ(decodeConnack(accepted.data(), accepted.size(), &session, &code), kDecodeOk);
  EXPECT_FALSE(session);
  EXPECT_EQ(code, 0);
  const Bytes refused = bytesOf({0x20, 0x02, 0x01, 0x05});
  ASSERT_EQ(decodeConnack(refused.data(), refused.size(), &session, &code), kDecodeOk);
  EXPECT_TRUE(session);
  EXPECT_EQ(code, 5);
}

// Each packet must be rejected as malformed, including the truncated ones; here a short CONNACK
// counts as malformed, not as incomplete the way `decodeFixedHeader` reports a short header.
TEST(Decode, MalformedConnack) {
  const Bytes cases[] = {
      bytesOf({0x20, 0x03, 0x00, 0x00, 0x00}),  // remaining length 3
      bytesOf({0x20, 0x02, 0x02, 0x00}),        // reserved acknowledge flag
      bytesOf({0x20, 0x02, 0x00, 0x06}),        // unknown return code
      bytesOf({0x21, 0x02, 0x00, 0x00}),        // fixed-header flags
      bytesOf({0x20, 0x02, 0x00}),              // cut short
      bytesOf({0x30, 0x02, 0x00, 0x00}),        // not a CONNACK
      bytesOf({0x20}),
  };
  for (const auto& packet : cases) {
    bool session = false;
    uint8_t code = 0;
    EXPECT_EQ(decodeConnack(packet.data(), packet.size(), &session, &code), kDecodeMalformed)
        << ::testing::PrintToString(packet);
  }
}

TEST(Decode, SubackAndPuback) {
  uint16_t id = 0;
  uint8_t granted = 0;
  const Bytes granted1 = bytesOf({0x90, 0x03, 0x00, 0x07, 0x01});
  ASSERT_EQ(decodeSuback(granted1.data(), granted1.size(), &id, &granted), kDecodeOk);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(granted, 1);
  const Bytes refused = bytesOf({0x90, 0x03, 0x00, 0x07, 0x80});
  // A granted value of 0x80 is a refused subscription, but it still decodes successfully.
  ASSERT_EQ(decodeSuback(refused.data(), refused.size(), &id, &granted), kDecodeOk);
  EXPECT_EQ(granted, 0x80);
  const Bytes bad = bytesOf({0x90, 0x03, 0x00, 0x07, 0x03});
  // 0x03 is rejected as a granted value.
  EXPECT_EQ(decodeSuback(bad.data(), bad.size(), &id, &granted), kDecodeMalformed);
  const Bytes ack = bytesOf({0x40, 0x02, 0x01, 0x02});
  ASSERT_EQ(decodePuback(ack.data(), ack.size(), &id), kDecodeOk);
  EXPECT_EQ(id, 0x0102);
}

TEST(Decode, Publish) {
  // 0x3B is 0x30 with the duplicate flag (0x08), QoS 1 (0x02) and retain (0x01); remaining length
  // 10 = 2 + 4 for the topic + 2 for id 5 + 2 for the payload.
  const Bytes qos1 = bytesOf({0x3B, 0x0A, 0x00, 0x04}) + "x/yz" + bytesOf({0x00, 0x05}) + "on";
  Message message{};
  ASSERT_EQ(decodePublish(qos1.data(), qos1.size(), &message), kDecodeOk);
  EXPECT_EQ(std::string(message.topic, message.topic + message.topicLength), "x/yz");
  EXPECT_EQ(std::string(message.payload, message.payload + message.payloadLength), "on");
  EXPECT_EQ(message.qos, 1);
  EXPECT_TRUE(message.retain);
  EXPECT_TRUE(message.duplicate);
  EXPECT_EQ(message.packetId, 5);

  // Remaining length 3 covers only the topic length and "t", so the payload is empty; a QoS 0
  // packet reports id 0.
  const Bytes empty = bytesOf({0x30, 0x03, 0x00, 0x01}) + "t";
  ASSERT_EQ(decodePublish(empty.data(), empty.size(), &message), kDecodeOk);
  EXPECT_EQ(message.payloadLength, 0U);
  EXPECT_EQ(message.packetId, 0);

  const Bytes malformed[] = {
      bytesOf({0x30, 0x03, 0x00, 0x05}) + "t",                          // topic past the end
      bytesOf({0x36, 0x05, 0x00, 0x01}) + "t" + bytesOf({0x00, 0x01}),  // QoS 3
      bytesOf({0x32, 0x03, 0x00, 0x01}) + "t",                          // QoS 1 without id
      bytesOf({0x32, 0x05, 0x00, 0x01}) + "t" + bytesOf({0x00, 0x00}),  // packet id 0
      bytesOf({0x30, 0x02, 0x00, 0x00}),                                // empty topic
  };
  for (const auto& packet : malformed) {
    EXPECT_EQ(decodePublish(packet.data(), packet.size(), &message), kDecodeMalformed)
        << ::testing::PrintToString(packet);
  }
}

TEST(RoundTrip, PublishDecodesToWhatWasEncoded) {
  const std::string payload = "21.5";
  uint8_t out[64];
  const std::size_t size = encodePublish(out, sizeof(out), "kavrolab/d1/data/temp",
                                         reinterpret_cast<const uint8_t*>(payload.data()),
                                         payload.size(), 1, false, 300);
  Message message{};
  ASSERT_EQ(decodePublish(out, size, &message), kDecodeOk);
  EXPECT_EQ(std::string(message.topic, message.topic + message.topicLength),
            "kavrolab/d1/data/temp");
  EXPECT_EQ(std::string(message.payload, message.payload + message.payloadLength), payload);
  // Id 300 needs both bytes of the packet id, so it checks the high byte as well as the low byte.
  EXPECT_EQ(message.packetId, 300);
}

}  // namespace
}  // namespace kavrolab::mqtt
