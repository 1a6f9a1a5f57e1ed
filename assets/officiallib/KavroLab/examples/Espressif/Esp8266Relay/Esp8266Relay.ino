// Switches a relay on pin D1 from the Kavro Lab dashboard: send "1" or "0"
// to the control key "relay". The new state is reported back as data.
#include <KavroLab.h>

#include "Connection.h"

const uint8_t kRelayPin = D1;
KavroLabWiFi kavro;

void onCommand(const char* key, const char* value) {
  if (strcmp(key, "relay") != 0) {
    return;
  }
  const bool on = strcmp(value, "1") == 0;
  digitalWrite(kRelayPin, on ? HIGH : LOW);
  kavro.publish("relay", on ? "1" : "0");
}

void setup() {
  Serial.begin(115200);
  pinMode(kRelayPin, OUTPUT);
  kavro.onCommand(onCommand);
  kavro.begin(WIFI_SSID, WIFI_PASSWORD, DEVICE_ID, DEVICE_TOKEN, ROOT_CA);
}

void loop() {
  kavro.loop();
}
