// ESP32 / ESP8266 connection helper.
#include "KavroLabWiFi.h"

#if defined(ARDUINO_ARCH_ESP32) || defined(ARDUINO_ARCH_ESP8266)

#include <time.h>

namespace {

// begin() and loop() can each block for up to 20 s while joining the network.
const unsigned long kJoinTimeoutMs = 20000;
// If the clock is not set within 15 s, clockSet_ stays false and the next loop() tries again.
const unsigned long kClockTimeoutMs = 15000;
// Any time after this (2024-01-01) means the clock has been set.
const time_t kClockValidAfter = 1704067200;

}  // namespace

// device_ holds a reference to tls_, and tls_ is declared before it, so tls_ is built first.
KavroLabWiFi::KavroLabWiFi()
    :
#if defined(ARDUINO_ARCH_ESP8266)
      anchors_(0),
#endif
      device_(tls_),
      ssid_(0),
      password_(0),
      trusted_(false),
      clockSet_(false) {
}

void KavroLabWiFi::begin(const char* ssid, const char* password, const char* deviceId,
                         const char* deviceToken, const char* rootCA) {
  ssid_ = ssid;
  password_ = password;
  device_.begin(deviceId, deviceToken);
  // A null or empty root certificate leaves trusted_ false. loop() then returns at once, so no
  // connection is ever made.
  trusted_ = rootCA != 0 && rootCA[0] != '\0';
  if (!trusted_) {
    Serial.println(F("KavroLab: no root certificate given; not connecting"));
    return;
  }
#if defined(ARDUINO_ARCH_ESP32)
  tls_.setCACert(rootCA);
#else
  // When begin() runs again, the previous anchor list is freed before a new one is built, because
  // tls_ keeps a pointer to the list.
  delete anchors_;
  anchors_ = new BearSSL::X509List(rootCA);
  tls_.setTrustAnchors(anchors_);
#endif
  WiFi.mode(WIFI_STA);
  joinWiFi();
}

void KavroLabWiFi::loop() {
  if (!trusted_) {
    return;
  }
  // A lost network is rejoined here, and the rejoin blocks like the first join.
  if (WiFi.status() != WL_CONNECTED && !joinWiFi()) {
    return;
  }
  if (!clockSet_) {
    // If setClock times out, device_.loop() still runs this pass.
    setClock();
  }
  device_.loop();
}

bool KavroLabWiFi::joinWiFi() {
  WiFi.begin(ssid_, password_);
  const unsigned long started = millis();
  while (WiFi.status() != WL_CONNECTED) {
    if (millis() - started > kJoinTimeoutMs) {
      return false;
    }
    delay(250);
  }
  return true;
}

void KavroLabWiFi::setClock() {
  // The clock is kept in UTC with no daylight-saving offset.
  configTime(0, 0, "pool.ntp.org", "time.google.com");
  const unsigned long started = millis();
  while (time(0) < kClockValidAfter) {
    if (millis() - started > kClockTimeoutMs) {
      return;
    }
    delay(200);
  }
  clockSet_ = true;
}

#endif  // ARDUINO_ARCH_ESP32 || ARDUINO_ARCH_ESP8266
