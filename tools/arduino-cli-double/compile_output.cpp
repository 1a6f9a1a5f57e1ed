/*
 * Supplies the board-dependent facts the compile command needs and writes its results:
 * per-architecture size limits, predefined macros and the header names a core provides, the size
 * and diagnostic lines in the compiler's wording, and the firmware files themselves. Firmware
 * contents are pseudo-random bytes drawn from a seed the caller derives, so the same seed yields
 * the same files, and the program image's length is the computed program size. Nothing here keeps
 * state between calls.
 */
#include "compile_output.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace kavrolab::clidouble {
namespace {

namespace fs = std::filesystem;

// Headers every Arduino core brings: the C library, the C++ library where
// the compiler has one, and the Arduino API.
const std::set<std::string> kCommonHeaders = {
    "Arduino.h",    "Client.h",       "Server.h",  "Stream.h", "Print.h",
    "Printable.h",  "IPAddress.h",    "WString.h", "Udp.h",    "HardwareSerial.h",
    "WCharacter.h", "pins_arduino.h", "Wire.h",    "SPI.h",    "EEPROM.h",
    "assert.h",     "ctype.h",        "errno.h",   "float.h",  "inttypes.h",
    "limits.h",     "math.h",         "setjmp.h",  "stdarg.h", "stdbool.h",
    "stddef.h",     "stdint.h",       "stdio.h",   "stdlib.h", "string.h",
    "time.h",       "avr/pgmspace.h"};

// Added for every architecture except avr (see CoreHeaders).
const std::set<std::string> kCppHeaders = {
    "algorithm", "array",      "atomic", "cmath",  "cstdint", "cstdio", "cstdlib",
    "cstring",   "functional", "map",    "memory", "new",     "string", "utility",
    "vector",    "queue",      "deque",  "list",   "set",     "tuple",  "type_traits"};

const std::set<std::string> kEsp32Headers = {"WiFi.h",
                                             "WiFiClient.h",
                                             "WiFiClientSecure.h",
                                             "WiFiServer.h",
                                             "WiFiUdp.h",
                                             "WiFiMulti.h",
                                             "HTTPClient.h",
                                             "WebServer.h",
                                             "ESPmDNS.h",
                                             "Preferences.h",
                                             "FS.h",
                                             "SPIFFS.h",
                                             "LittleFS.h",
                                             "SD.h",
                                             "Update.h",
                                             "Ticker.h",
                                             "BluetoothSerial.h",
                                             "BLEDevice.h",
                                             "esp_system.h",
                                             "esp_wifi.h",
                                             "esp_sleep.h",
                                             "esp_timer.h",
                                             "freertos/FreeRTOS.h",
                                             "freertos/task.h",
                                             "driver/gpio.h",
                                             "sys/time.h",
                                             "ArduinoOTA.h",
                                             "DNSServer.h",
                                             "NetworkClient.h"};

const std::set<std::string> kEsp8266Headers = {"ESP8266WiFi.h",
                                               "ESP8266WiFiMulti.h",
                                               "ESP8266HTTPClient.h",
                                               "ESP8266WebServer.h",
                                               "ESP8266mDNS.h",
                                               "WiFiClient.h",
                                               "WiFiClientSecure.h",
                                               "WiFiServer.h",
                                               "WiFiUdp.h",
                                               "FS.h",
                                               "LittleFS.h",
                                               "SD.h",
                                               "Ticker.h",
                                               "ArduinoOTA.h",
                                               "DNSServer.h",
                                               "sys/time.h",
                                               "user_interface.h"};

const std::set<std::string> kAvrHeaders = {"avr/io.h",     "avr/interrupt.h", "avr/wdt.h",
                                           "avr/sleep.h",  "avr/eeprom.h",    "avr/power.h",
                                           "util/delay.h", "util/atomic.h",   "SoftwareSerial.h"};

std::string upper(std::string text) {
  for (auto& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Advances the state by a fixed odd step and returns a scrambled copy; the state is updated
// through the reference, so successive calls give a fixed sequence for a given start.
std::uint64_t nextRandom(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// Exactly `size` bytes, each the low byte of the next value in the sequence; ESP-style images get
// a fixed first byte.
std::string image(std::size_t size, std::uint64_t seed, bool espImage) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    byte = static_cast<char>(nextRandom(seed) & 0xFFU);
  }
  if (espImage && !bytes.empty()) {
    bytes[0] = static_cast<char>(0xE9);
  }
  return bytes;
}

// One record: ':' then the byte count, the 16-bit address and the type as hex, the data bytes as
// hex, and a checksum that makes all record bytes sum to zero modulo 256. Example: one zero byte
// at address 0 gives sum 1 and checksum FF, so ":0100000000FF".
std::string hexRecord(std::uint16_t address, std::uint8_t type, std::string_view data) {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  std::string line = head;
  unsigned sum = data.size() + (address >> 8U) + (address & 0xFFU) + type;
  for (const char c : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    line += pair;
    sum += static_cast<unsigned char>(c);
  }
  char check[4];
  std::snprintf(check, sizeof check, "%02X\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
  return line + check;
}

// Intel HEX of `program`, 16 bytes a record, as avr-objcopy writes it.
std::string intelHex(const std::string& program) {
  std::string out;
  for (std::size_t at = 0; at < program.size(); at += 16) {
    out += hexRecord(
        static_cast<std::uint16_t>(at), 0,
        std::string_view(program).substr(at, std::min<std::size_t>(16, program.size() - at)));
  }
  // The end-of-file record closes every file, including one for an empty program.
  return out + ":00000001FF\n";
}

std::string elf(const std::string& program, bool avr) {
  std::string header(
      "\x7f"
      "ELF\x01\x01\x01",
      7);
  // Only the seven identification bytes and the machine field at offset 18 are set; the rest of
  // the 52-byte header stays zero, and the program bytes follow it directly.
  header.resize(52, '\0');
  header[18] = avr ? static_cast<char>(0x53) : static_cast<char>(0x5E);  // e_machine
  return header + program;
}

bool writeFile(const fs::path& path, const std::string& content, std::string& error) {
  // Truncates any earlier file; a failure to open or write shows in the stream state after the
  // write, and the message names only the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    error = "open " + path.string() + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace

BoardFamily FamilyFor(const std::string& architecture, const std::string& board) {
  if (architecture == "avr") {
    // Boards whose id starts with "mega" get the larger avr limits and every other avr board
    // shares one set; any architecture other than avr or esp8266 gets the last set.
    const bool mega = board.starts_with("mega");
    return {mega ? 253952U : 32256U, mega ? 8192U : 2048U, 444, 9, true, false};
  }
  if (architecture == "esp8266") {
    return {1044464, 81920, 240000, 27000, false, true};
  }
  return {1310720, 327680, 260000, 20000, false, true};
}

std::map<std::string, long long> BoardDefines(const std::string& architecture,
                                              const std::string& board) {
  // Example for avr and "uno": ARDUINO, ARDUINO_ARCH_AVR, ARDUINO_UNO and __cplusplus here, then
  // __AVR__ and ARDUINO_AVR_UNO below.
  std::map<std::string, long long> defines{{"ARDUINO", 10607},
                                           {"ARDUINO_ARCH_" + upper(architecture), 1},
                                           {"ARDUINO_" + upper(board), 1},
                                           {"__cplusplus", 201703}};
  if (architecture == "esp32") {
    defines["ESP32"] = 1;
  } else if (architecture == "esp8266") {
    defines["ESP8266"] = 1;
  } else if (architecture == "avr") {
    defines["__AVR__"] = 1;
    defines["ARDUINO_AVR_" + upper(board)] = 1;
  }
  return defines;
}

std::set<std::string> CoreHeaders(const std::string& architecture) {
  std::set<std::string> headers = kCommonHeaders;
  // An unknown architecture adds no headers of its own, only the common and C++ library ones.
  const auto& own = architecture == "esp32"     ? kEsp32Headers
                    : architecture == "esp8266" ? kEsp8266Headers
                    : architecture == "avr"     ? kAvrHeaders
                                                : std::set<std::string>();
  headers.insert(own.begin(), own.end());
  if (architecture != "avr") {
    headers.insert(kCppHeaders.begin(), kCppHeaders.end());
  }
  return headers;
}

Sizes SizesFor(const BoardFamily& family, std::uintmax_t sourceBytes) {
  if (family.avr) {
    // Sizes grow linearly with the sources' byte count, more steeply for non-avr program space.
    // Example on avr with 6400 source bytes: program base + 3200, data base + 100.
    return {family.programBase + sourceBytes / 2, family.dataBase + sourceBytes / 64};
  }
  return {family.programBase + sourceBytes * 2, family.dataBase + sourceBytes / 32};
}

std::vector<std::string> SizeLines(const BoardFamily& family, const Sizes& sizes) {
  // Whole percent rounded down, and 0 for a zero limit; "leaving" goes negative when data exceeds
  // the limit.
  const auto percent = [](std::uint64_t used, std::uint64_t max) {
    return std::to_string(max > 0 ? used * 100 / max : 0);
  };
  const long long left =
      static_cast<long long>(family.dataMax) - static_cast<long long>(sizes.data);
  return {"Sketch uses " + std::to_string(sizes.program) + " bytes (" +
              percent(sizes.program, family.programMax) +
              "%) of program storage space. Maximum is " + std::to_string(family.programMax) +
              " bytes.",
          "Global variables use " + std::to_string(sizes.data) + " bytes (" +
              percent(sizes.data, family.dataMax) + "%) of dynamic memory, leaving " +
              std::to_string(left) + " bytes for local variables. Maximum is " +
              std::to_string(family.dataMax) + " bytes."};
}

std::vector<std::string> DiagnosticLines(const SourceDiagnostic& diagnostic, bool gutters) {
  std::vector<std::string> lines;
  // The include chain comes first: the first line reads "In file included from" and later ones a
  // padded "from", each ending in ',' except the last, which ends in ':'. The non-gutter style
  // adds ":0" after each line number.
  for (std::size_t i = 0; i < diagnostic.includedFrom.size(); ++i) {
    const auto& [file, line] = diagnostic.includedFrom[i];
    const bool last = i + 1 == diagnostic.includedFrom.size();
    lines.push_back(std::string(i == 0 ? "In file included from " : "                 from ") +
                    file.string() + ":" + std::to_string(line) + (gutters ? "" : ":0") +
                    (last ? ":" : ","));
  }
  lines.push_back(diagnostic.file.string() + ":" + std::to_string(diagnostic.line) + ":" +
                  std::to_string(diagnostic.column) + ": " + diagnostic.severity + ": " +
                  diagnostic.message);
  // Caret under the column: column 5 with length 3 gives four spaces, then "^~~". Column and
  // caretLength are expected to be at least 1.
  const std::string caret = std::string(static_cast<std::size_t>(diagnostic.column - 1), ' ') +
                            "^" + std::string(diagnostic.caretLength - 1, '~');
  if (gutters) {
    char number[16];
    std::snprintf(number, sizeof number, "%5d | ", diagnostic.line);
    lines.push_back(number + diagnostic.sourceLine);
    lines.push_back("      | " + caret);
  } else {
    lines.push_back(" " + diagnostic.sourceLine);
    lines.push_back(" " + caret);
  }
  return lines;
}

bool WriteFirmware(const fs::path& dir, const std::string& sketch, const BoardFamily& family,
                   const Sizes& sizes, std::uint64_t seed, std::string& error) {
  std::error_code ec;
  // Creates the folder and its parents; an error here stops before any file is written.
  fs::create_directories(dir, ec);
  if (ec) {
    error = "mkdir " + dir.string() + ": " + ec.message();
    return false;
  }
  const std::string base = sketch + ".ino";
  const std::string program = image(sizes.program, seed, family.espImage);
  // Each write runs only if the earlier ones succeeded, so `error` holds the first failure and
  // later files are not attempted.
  bool ok = writeFile(dir / (base + ".bin"), program, error) &&
            writeFile(dir / (base + ".elf"), elf(program, family.avr), error);
  if (ok && family.avr) {
    // avr builds add a HEX copy of the program and an .eep holding only the end record.
    ok = writeFile(dir / (base + ".hex"), intelHex(program), error) &&
         writeFile(dir / (base + ".eep"), ":00000001FF\n", error);
  } else if (ok) {
    // Other boards add a bootloader and a partition table image, seeded one and two past the
    // program's seed so their bytes differ from it; the table's first two bytes are fixed.
    std::string partitions = image(3072, seed + 1, false);
    partitions[0] = static_cast<char>(0xAA);
    partitions[1] = static_cast<char>(0x50);
    ok = writeFile(dir / (base + ".bootloader.bin"), image(17536, seed + 2, true), error) &&
         writeFile(dir / (base + ".partitions.bin"), partitions, error);
  }
  return ok;
}

}  // namespace kavrolab::clidouble
