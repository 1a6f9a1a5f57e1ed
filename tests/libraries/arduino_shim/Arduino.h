// The few Arduino core functions the official library's portable part
// uses, for building it on the host in tests. Time is a fake clock that
// only delay() and the test move.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fakearduino {
// The current fake time in milliseconds.
unsigned long& Now();
}  // namespace fakearduino

unsigned long millis();
void delay(unsigned long ms);
char* dtostrf(double value, signed char width, unsigned char precision, char* out);
