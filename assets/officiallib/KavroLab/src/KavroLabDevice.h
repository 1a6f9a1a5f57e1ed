// The platform's device protocol over MQTT: a device signs in with its id
// as user name and its token as password, publishes values under
// "kavrolab/<device id>/data/<key>" and receives commands published to
// "kavrolab/<device id>/control/<key>".
#ifndef KAVROLAB_DEVICE_H
#define KAVROLAB_DEVICE_H

#include <Arduino.h>
#include <Client.h>

#include "KavroLabMqtt.h"

#ifndef KAVROLAB_DEFAULT_HOST
#define KAVROLAB_DEFAULT_HOST "mqtt.kavrolab.id"
#endif
#ifndef KAVROLAB_DEFAULT_PORT
#define KAVROLAB_DEFAULT_PORT 8883
#endif
#ifndef KAVROLAB_TOPIC_SIZE
#define KAVROLAB_TOPIC_SIZE 96
#endif

class KavroLabDevice {
 public:
  // Called with the command's key and its value as text.
  typedef void (*CommandHandler)(const char* key, const char* value);

  explicit KavroLabDevice(Client& network);

  // The device id and token must stay valid while the device is used
  // (string literals or globals).
  void begin(const char* deviceId, const char* deviceToken);
  void setServer(const char* host, uint16_t port);
  void onCommand(CommandHandler handler);
  // How long to wait between connection attempts (default 5 s).
  void setRetryInterval(unsigned long ms);

  // Connects and subscribes to the device's commands.
  bool connect();
  bool connected();
  // Keeps the connection up (reconnecting after the retry interval) and
  // delivers commands. Call it every loop().
  void loop();

  bool publish(const char* key, const char* value);
  bool publish(const char* key, long value);
  bool publish(const char* key, unsigned long value);
  bool publish(const char* key, int value) { return publish(key, static_cast<long>(value)); }
  bool publish(const char* key, unsigned int value) {
    return publish(key, static_cast<unsigned long>(value));
  }
  bool publish(const char* key, double value, unsigned char decimals = 2);

  KavroLabMqtt& mqtt() { return mqtt_; }

 private:
  static void dispatch(const char* topic, const uint8_t* payload, size_t length);
  bool topicFor(const char* kind, const char* key, char* out, size_t size) const;

  KavroLabMqtt mqtt_;
  const char* deviceId_;
  const char* token_;
  CommandHandler handler_;
  unsigned long retryInterval_;
  unsigned long lastAttempt_;
  bool attempted_;
};

#endif  // KAVROLAB_DEVICE_H
