// The official library's MQTT client and device protocol, built on the host
// over a scripted network client and a fake clock: what goes on the wire,
// what comes back to the sketch, and how the connection fails.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "KavroLabDevice.h"
#include "KavroLabMqtt.h"
#include "kavrolab/mqtt_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace mqtt = kavrolab::mqtt;

// A network client whose incoming bytes the test queues and whose outgoing
// bytes it reads.
class ScriptedClient : public Client {
 public:
  // The address overload forwards to the host overload with an empty host, so after a connect by
  // IP address `host_` holds "".
  int connect(IPAddress /*ip*/, uint16_t port) override { return connect("", port); }
  int connect(const char* host, uint16_t port) override {
    host_ = host;
    port_ = port;
    // `open_` copies `accept_`, so setting `accept_` to false before the device connects makes the
    // socket connect return 0 and leaves the client closed.
    open_ = accept_;
    return open_ ? 1 : 0;
  }
  size_t write(uint8_t value) override { return write(&value, 1); }
  // On a closed client, writes return 0 and record nothing, so `takeSent()` shows no bytes written
  // after `stop()`.
  size_t write(const uint8_t* data, size_t size) override {
    if (!open_) {
      return 0;
    }
    sent_.insert(sent_.end(), data, data + size);
    return size;
  }
  // While closed, this reports 0 bytes available even when bytes are still queued.
  int available() override { return open_ ? static_cast<int>(incoming_.size()) : 0; }
  int read() override {
    if (!open_ || incoming_.empty()) {
      return -1;
    }
    const int value = incoming_.front();
    incoming_.pop_front();
    return value;
  }
  int read(uint8_t* data, size_t size) override {
    size_t n = 0;
    while (n < size && !incoming_.empty()) {
      data[n++] = static_cast<uint8_t>(read());
    }
    return static_cast<int>(n);
  }
  int peek() override { return incoming_.empty() ? -1 : incoming_.front(); }
  void flush() override {}
  // `stop()` counts its calls in `stops_` as well as closing the client; bytes already queued stay
  // queued.
  void stop() override {
    open_ = false;
    ++stops_;
  }
  uint8_t connected() override { return open_ ? 1 : 0; }
  operator bool() override { return open_; }

  // Queued bytes are appended, so packets queued in separate calls, or joined with `operator+`,
  // arrive as one continuous stream.
  void queue(const Bytes& bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }
  // Returns everything written since the last call and empties the record, so each check sees only
  // the traffic that came after it.
  Bytes takeSent() { return std::exchange(sent_, {}); }

  bool accept_ = true;
  std::string host_;
  uint16_t port_ = 0;
  int stops_ = 0;

 private:
  bool open_ = false;
  std::deque<uint8_t> incoming_;
  Bytes sent_;
};

// Encodes into a 512-byte scratch buffer and shrinks it to the length the encoder returns; an
// encoder that refuses returns 0, which leaves an empty vector and fails the expectation.
template <typename Encode>
Bytes packet(Encode encode) {
  Bytes out(512);
  out.resize(encode(out.data(), out.size()));
  EXPECT_FALSE(out.empty());
  return out;
}

// A CONNACK with session-present 0 and the given return code: `connack(0)` accepts, and
// `connack(5)` refuses.
Bytes connack(uint8_t code) {
  return {0x20, 0x02, 0x00, code};
}
// The packet id goes out as two big-endian bytes, followed by the granted QoS; for example,
// `suback(1, 1)` gives {0x90, 0x03, 0x00, 0x01, 0x01}.
Bytes suback(uint16_t id, uint8_t granted) {
  return {0x90, 0x03, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), granted};
}
// Builds with the codec under test, never retained, so expected broker traffic and the client's
// own publishes are encoded the same way.
Bytes publishPacket(const std::string& topic, const std::string& payload, uint8_t qos,
                    uint16_t id) {
  return packet([&](uint8_t* b, size_t n) {
    return mqtt::encodePublish(b, n, topic.c_str(),
                               reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                               qos, false, id);
  });
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The command callback is a plain function pointer with no context, so it reaches the fixture's
// vector through this global; `SetUp` sets the global and `TearDown` clears it.
std::vector<std::pair<std::string, std::string>>* commands = nullptr;
void recordCommand(const char* key, const char* value) {
  commands->emplace_back(key, value);
}

class Device : public ::testing::Test {
 protected:
  // Fixes the fake clock at 1000 ms before anything starts, then begins the device as "d1" with a
  // token and registers the recorder.
  void SetUp() override {
    fakearduino::Now() = 1000;
    commands = &received_;
    device_.begin("d1", "tok");
    device_.onCommand(recordCommand);
  }
  void TearDown() override { commands = nullptr; }

  // `connect()` reads the broker's answers from whatever is already queued, so the CONNACK and the
  // SUBACK for packet id 1 must be queued first; the CONNECT and SUBSCRIBE that were sent are then
  // discarded, so that tests see only later traffic.
  void connectDevice() {
    net_.queue(connack(0) + suback(1, 1));
    ASSERT_TRUE(device_.connect());
    net_.takeSent();
  }

  ScriptedClient net_;
  // `net_` is declared before `device_`, so the client already exists when the device is
  // constructed with it.
  KavroLabDevice device_{net_};
  std::vector<std::pair<std::string, std::string>> received_;
};

TEST_F(Device, ConnectSignsInAndSubscribesToCommands) {
  net_.queue(connack(0) + suback(1, 1));
  ASSERT_TRUE(device_.connect());
  EXPECT_EQ(net_.host_, "mqtt.kavrolab.id");
  EXPECT_EQ(net_.port_, 8883);
  // The device id serves as both client id and user name, the token serves as the password, and
  // the keep-alive is 60 s.
  const mqtt::ConnectOptions options{"d1", "d1", "tok", 60, true};
  const Bytes want =
      packet([&](uint8_t* b, size_t n) { return mqtt::encodeConnect(b, n, options); }) +
      packet([](uint8_t* b, size_t n) {
        // The `+` wildcard matches exactly one topic level under control/; the request uses QoS 1
        // and packet id 1.
        return mqtt::encodeSubscribe(b, n, 1, "kavrolab/d1/control/+", 1);
      });
  EXPECT_EQ(net_.takeSent(), want);
  EXPECT_TRUE(device_.connected());
}

// Each case builds its own client and device, so one failed connect cannot affect the next case;
// the fixture's `net_` is not used here.
TEST_F(Device, FailedConnections) {
  struct Case {
    const char* name;
    Bytes answer;
    bool accept;
    KavroLabMqtt::State want;
  } cases[] = {
      {"refused", connack(5), true, KavroLabMqtt::kRefused},
      {"malformed", {0x20, 0x02, 0x00, 0x09}, true, KavroLabMqtt::kProtocolError},
      {"silent", {}, true, KavroLabMqtt::kTimedOut},
      {"unreachable", {}, false, KavroLabMqtt::kNetworkFailed},
  };
  for (const auto& c : cases) {
    ScriptedClient net;
    net.accept_ = c.accept;
    KavroLabDevice device(net);
    device.begin("d1", "tok");
    net.queue(c.answer);
    EXPECT_FALSE(device.connect()) << c.name;
    EXPECT_EQ(device.mqtt().state(), c.want) << c.name;
    EXPECT_FALSE(device.connected()) << c.name;
    // After every kind of failure, the network client must be left closed.
    EXPECT_FALSE(net.connected()) << c.name;
  }
}

TEST_F(Device, RefusedSubscriptionFailsTheConnect) {
  // The CONNACK accepts the session, but the SUBACK grants 0x80, and that alone makes `connect()`
  // return false.
  net_.queue(connack(0) + suback(1, 0x80));
  EXPECT_FALSE(device_.connect());
}

TEST_F(Device, CommandsReachTheSketchAndQos1IsAcknowledged) {
  connectDevice();
  // One loop drains all three packets: a QoS 1 message with id 7, a QoS 0 message, and a message
  // outside the control filter, which is not delivered.
  net_.queue(publishPacket("kavrolab/d1/control/relay", "1", 1, 7) +
             publishPacket("kavrolab/d1/control/mode", "eco", 0, 0) +
             publishPacket("kavrolab/d1/other/x", "y", 0, 0));
  device_.loop();
  // The sketch receives the last topic level as the key and the payload as the value, in arrival
  // order.
  EXPECT_EQ(received_,
            (std::vector<std::pair<std::string, std::string>>{{"relay", "1"}, {"mode", "eco"}}));
  // Only the QoS 1 message is acknowledged; the PUBACK carries its id 7 as 0x00 0x07.
  EXPECT_EQ(net_.takeSent(), (Bytes{0x40, 0x02, 0x00, 0x07}));
  EXPECT_TRUE(device_.connected());
}

TEST_F(Device, PublishesValuesAsText) {
  connectDevice();
  ASSERT_TRUE(device_.publish("temp", 21.5));
  ASSERT_TRUE(device_.publish("count", 42L));
  ASSERT_TRUE(device_.publish("state", "on"));
  ASSERT_TRUE(device_.publish("int", -7));
  ASSERT_TRUE(device_.publish("ms", 4000000000UL));
  // Values go to data/<name> at QoS 0 as text: 21.5 becomes "21.50", and 4000000000UL keeps its
  // unsigned value.
  EXPECT_EQ(net_.takeSent(), publishPacket("kavrolab/d1/data/temp", "21.50", 0, 0) +
                                 publishPacket("kavrolab/d1/data/count", "42", 0, 0) +
                                 publishPacket("kavrolab/d1/data/state", "on", 0, 0) +
                                 publishPacket("kavrolab/d1/data/int", "-7", 0, 0) +
                                 publishPacket("kavrolab/d1/data/ms", "4000000000", 0, 0));
  // An empty value name is refused.
  EXPECT_FALSE(device_.publish("", "x"));
}

TEST_F(Device, Qos1PublishWaitsForItsAcknowledgement) {
  connectDevice();
  // The PUBACK must be queued before the publish, because the publish reads its acknowledgement
  // from what is already queued.
  net_.queue({0x40, 0x02, 0x00, 0x02});  // ids 1 went to the subscription
  EXPECT_TRUE(device_.mqtt().publish("t", "x", 1));
  net_.takeSent();
  net_.queue({0x40, 0x02, 0x00, 0x09});  // someone else's id
  // An acknowledgement whose id does not match the publish's own id makes the QoS 1 publish return
  // false.
  EXPECT_FALSE(device_.mqtt().publish("t", "x", 1));
}

TEST_F(Device, KeepAlivePingsAndGivesUpWithoutAnswer) {
  connectDevice();
  // After 60 000 ms with no traffic, which is one keep-alive period, `loop()` sends a PINGREQ
  // (0xC0 0x00).
  fakearduino::Now() += 60'000;
  device_.loop();
  EXPECT_EQ(net_.takeSent(), (Bytes{0xC0, 0x00}));
  fakearduino::Now() += 1'000;
  device_.loop();
  EXPECT_TRUE(device_.connected()) << "an answer may take a while";
  // A PINGRESP (0xD0 0x00) answers the outstanding ping, so the next ping comes a full period
  // later.
  net_.queue({0xD0, 0x00});
  device_.loop();

  fakearduino::Now() += 60'000;
  device_.loop();
  EXPECT_EQ(net_.takeSent(), (Bytes{0xC0, 0x00}));
  // The second ping goes unanswered for 60 001 ms, one more than a period, which ends the
  // connection with `kKeepAliveExpired`.
  fakearduino::Now() += 60'001;
  device_.loop();
  EXPECT_EQ(device_.mqtt().state(), KavroLabMqtt::kKeepAliveExpired);
  EXPECT_FALSE(device_.connected());
}

TEST_F(Device, ReconnectsAfterTheRetryInterval) {
  connectDevice();
  net_.stop();
  // The clock has not moved since the connect at 1000 ms, so no new attempt is due yet.
  device_.loop();  // notices the loss; the last attempt was just now
  EXPECT_FALSE(device_.connected());
  // The reconnect subscribes with packet id 2, because ids continue from the first session.
  net_.queue(connack(0) + suback(2, 1));
  // Moving the clock 5000 ms lets the next `loop()` make the new attempt.
  fakearduino::Now() += 5'000;
  device_.loop();
  EXPECT_TRUE(device_.connected());
}

TEST_F(Device, OversizedMessageIsDroppedWithTheConnection) {
  connectDevice();
  net_.queue(
      publishPacket("kavrolab/d1/control/big", std::string(KAVROLAB_MQTT_BUFFER_SIZE, 'x'), 0, 0));
  device_.loop();
  EXPECT_TRUE(received_.empty());
  // Nothing reaches the sketch, and the state records `kBufferTooSmall`.
  EXPECT_EQ(device_.mqtt().state(), KavroLabMqtt::kBufferTooSmall);
}

}  // namespace
