// The device protocol over KavroLabMqtt.
#include "KavroLabDevice.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The MQTT client calls a plain function, so the device that registered
// last receives the commands. One device per sketch is the normal case.
KavroLabDevice::CommandHandler activeHandler = 0;

// dispatch looks for this text in an incoming topic and treats everything after it as the command
// key. Subtracting one from sizeof skips the marker without counting its terminator.
const char kControlMarker[] = "/control/";
// Command values longer than 63 bytes are cut to 63, so they always fit with a terminator. For
// example, a 100-byte payload reaches the handler as its first 63 bytes.
const size_t kValueSize = 64;

}  // namespace

KavroLabDevice::KavroLabDevice(Client& network)
    : mqtt_(network),
      deviceId_(0),
      token_(0),
      handler_(0),
      retryInterval_(5000),
      lastAttempt_(0),
      attempted_(false) {
  // Until setServer() is called, the client points at the default host and port from
  // KavroLabDevice.h.
  mqtt_.setServer(KAVROLAB_DEFAULT_HOST, KAVROLAB_DEFAULT_PORT);
}

void KavroLabDevice::begin(const char* deviceId, const char* deviceToken) {
  deviceId_ = deviceId;
  token_ = deviceToken;
}

void KavroLabDevice::setServer(const char* host, uint16_t port) {
  mqtt_.setServer(host, port);
}

void KavroLabDevice::onCommand(CommandHandler handler) {
  handler_ = handler;
}

void KavroLabDevice::setRetryInterval(unsigned long ms) {
  retryInterval_ = ms;
}

bool KavroLabDevice::connect() {
  // Without an id and a token, nothing is tried and attempted_ stays false, so loop() calls
  // connect() again on every pass.
  if (deviceId_ == 0 || token_ == 0 || deviceId_[0] == '\0') {
    return false;
  }
  // The attempt is stamped before the blocking connect, so the retry interval in loop() counts
  // from the start of a failed attempt, including its timeouts.
  attempted_ = true;
  lastAttempt_ = millis();
  // dispatch is a static function, so the handler is copied to the file-level pointer it reads.
  activeHandler = handler_;
  mqtt_.onMessage(&KavroLabDevice::dispatch);
  // The device id serves as both the client id and the user name, and the token serves as the
  // password.
  if (!mqtt_.connect(deviceId_, deviceId_, token_)) {
    return false;
  }
  char topic[KAVROLAB_TOPIC_SIZE];
  // The filter is "kavrolab/<id>/control/+". The single-level wildcard covers every command key.
  if (!topicFor("control", "+", topic, sizeof(topic))) {
    return false;
  }
  return mqtt_.subscribe(topic, 1);
}

bool KavroLabDevice::connected() {
  return mqtt_.connected();
}

void KavroLabDevice::loop() {
  if (mqtt_.connected()) {
    mqtt_.loop();
    return;
  }
  // Unsigned subtraction keeps this check right when millis() wraps around.
  if (!attempted_ || millis() - lastAttempt_ >= retryInterval_) {
    connect();
  }
}

bool KavroLabDevice::publish(const char* key, const char* value) {
  char topic[KAVROLAB_TOPIC_SIZE];
  if (!topicFor("data", key, topic, sizeof(topic))) {
    return false;
  }
  return mqtt_.publish(topic, value);
}

bool KavroLabDevice::publish(const char* key, long value) {
  char text[16];
  // Where long is 32 bits, 16 bytes hold any value in decimal, with its sign and terminator.
  snprintf(text, sizeof(text), "%ld", value);
  return publish(key, text);
}

bool KavroLabDevice::publish(const char* key, unsigned long value) {
  char text[16];
  snprintf(text, sizeof(text), "%lu", value);
  return publish(key, text);
}

bool KavroLabDevice::publish(const char* key, double value, unsigned char decimals) {
  // dtostrf is in avr-libc and in both ESP cores; printf's %f is not on AVR.
  char text[24];
  dtostrf(value, 1, decimals, text);
  return publish(key, text);
}

bool KavroLabDevice::topicFor(const char* kind, const char* key, char* out, size_t size) const {
  if (deviceId_ == 0 || key == 0 || key[0] == '\0') {
    return false;
  }
  // For example, id "abc", kind "data" and key "temp" give "kavrolab/abc/data/temp". A result of
  // size or more means snprintf cut the text, so the topic is refused rather than sent short.
  const int written = snprintf(out, size, "kavrolab/%s/%s/%s", deviceId_, kind, key);
  return written > 0 && static_cast<size_t>(written) < size;
}

void KavroLabDevice::dispatch(const char* topic, const uint8_t* payload, size_t length) {
  if (activeHandler == 0) {
    return;
  }
  const char* marker = strstr(topic, kControlMarker);
  if (marker == 0) {
    return;
  }
  char value[kValueSize];
  const size_t kept = length < kValueSize - 1 ? length : kValueSize - 1;
  memcpy(value, payload, kept);
  value[kept] = '\0';
  activeHandler(marker + sizeof(kControlMarker) - 1, value);
}
