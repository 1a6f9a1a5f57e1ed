// WiFi and TLS connection for ESP32 and ESP8266 boards: joins the network,
// sets the clock (certificates need it), checks the broker's certificate
// against the root certificate you give, and keeps the device connected.
//
// The broker's certificate is always checked: without a root certificate
// the device does not connect.
#ifndef KAVROLAB_WIFI_H
#define KAVROLAB_WIFI_H

#if defined(ARDUINO_ARCH_ESP32) || defined(ARDUINO_ARCH_ESP8266)

#include <Arduino.h>

#if defined(ARDUINO_ARCH_ESP32)
#include <WiFi.h>
#include <WiFiClientSecure.h>
#else
#include <ESP8266WiFi.h>
#include <WiFiClientSecure.h>
#endif

#include "KavroLabDevice.h"

class KavroLabWiFi {
 public:
  KavroLabWiFi();

  // rootCA is the PEM text of the certificate authority that signed the
  // broker's certificate; it must stay valid (a string literal).
  void begin(const char* ssid, const char* password, const char* deviceId, const char* deviceToken,
             const char* rootCA);
  void setServer(const char* host, uint16_t port) { device_.setServer(host, port); }
  void onCommand(KavroLabDevice::CommandHandler handler) { device_.onCommand(handler); }

  // Rejoins the WiFi network and the broker when either is lost. Call it
  // every loop().
  void loop();
  bool connected() { return WiFi.status() == WL_CONNECTED && device_.connected(); }

  bool publish(const char* key, const char* value) { return device_.publish(key, value); }
  bool publish(const char* key, long value) { return device_.publish(key, value); }
  bool publish(const char* key, unsigned long value) { return device_.publish(key, value); }
  bool publish(const char* key, int value) { return device_.publish(key, value); }
  bool publish(const char* key, unsigned int value) { return device_.publish(key, value); }
  bool publish(const char* key, double value, unsigned char decimals = 2) {
    return device_.publish(key, value, decimals);
  }

  KavroLabDevice& device() { return device_; }

 private:
  bool joinWiFi();
  void setClock();

#if defined(ARDUINO_ARCH_ESP32)
  WiFiClientSecure tls_;
#else
  BearSSL::WiFiClientSecure tls_;
  BearSSL::X509List* anchors_;
#endif
  KavroLabDevice device_;
  const char* ssid_;
  const char* password_;
  bool trusted_;
  bool clockSet_;
};

#endif  // ARDUINO_ARCH_ESP32 || ARDUINO_ARCH_ESP8266
#endif  // KAVROLAB_WIFI_H
