// Sends the ESP32's uptime and free memory to Kavro Lab every 10 seconds.
#include <KavroLab.h>

#include "Connection.h"

KavroLabWiFi kavro;
unsigned long lastSent = 0;

void setup() {
  Serial.begin(115200);
  kavro.begin(WIFI_SSID, WIFI_PASSWORD, DEVICE_ID, DEVICE_TOKEN, ROOT_CA);
}

void loop() {
  kavro.loop();
  if (kavro.connected() && millis() - lastSent >= 10000) {
    lastSent = millis();
    kavro.publish("uptime", millis() / 1000);
    kavro.publish("free_heap", ESP.getFreeHeap());
  }
}
