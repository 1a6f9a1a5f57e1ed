// The fake clock and number formatting behind Arduino.h.
#include "Arduino.h"

namespace fakearduino {

unsigned long& Now() {
  static unsigned long now = 0;
  return now;
}

}  // namespace fakearduino

unsigned long millis() {
  return fakearduino::Now();
}

void delay(unsigned long ms) {
  fakearduino::Now() += ms;
}

char* dtostrf(double value, signed char width, unsigned char precision, char* out) {
  snprintf(out, 24, "%*.*f", width, precision, value);
  return out;
}
