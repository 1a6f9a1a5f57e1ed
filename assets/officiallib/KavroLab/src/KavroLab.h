// KavroLab: connects an Arduino board to the Kavro Lab platform over MQTT.
//
// The portable core (KavroLabDevice) works over any Arduino Client and
// compiles on every architecture. On ESP32 and ESP8266 boards KavroLabWiFi
// adds the WiFi and TLS connection on top.
//
// The device id and device token come from your sketch (see the examples'
// Connection.h); the library holds no credentials of its own.
#ifndef KAVROLAB_H
#define KAVROLAB_H

#define KAVROLAB_VERSION "1.4.0"

#include "KavroLabDevice.h"
#include "KavroLabMqtt.h"
#include "KavroLabStreamClient.h"

#if defined(ARDUINO_ARCH_ESP32) || defined(ARDUINO_ARCH_ESP8266)
#include "KavroLabWiFi.h"
#endif

#endif  // KAVROLAB_H
