// Any board (an Uno, say) that reaches the broker through a serial-to-TCP
// bridge module: reads an analog input and sends it every 5 seconds, and
// lights the built-in LED on the command "led".
#include <KavroLab.h>

#include "Connection.h"

KavroLabStreamClient bridge(Serial);
KavroLabDevice kavro(bridge);
unsigned long lastSent = 0;

void onCommand(const char* key, const char* value) {
  if (strcmp(key, "led") == 0) {
    digitalWrite(LED_BUILTIN, strcmp(value, "1") == 0 ? HIGH : LOW);
  }
}

void setup() {
  Serial.begin(BRIDGE_BAUD);
  pinMode(LED_BUILTIN, OUTPUT);
  kavro.begin(DEVICE_ID, DEVICE_TOKEN);
  kavro.onCommand(onCommand);
}

void loop() {
  kavro.loop();
  if (kavro.connected() && millis() - lastSent >= 5000) {
    lastSent = millis();
    kavro.publish("a0", analogRead(A0));
    kavro.publish("volts", analogRead(A0) * 5.0 / 1023.0);
  }
}
