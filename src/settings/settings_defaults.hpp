// The built-in values of the agent's settings, written once here: the
// platform's web addresses, the Arduino CLI release location and versions,
// and the board-manager index URLs and hosts the agent trusts.
#pragma once

#include <array>
#include <string_view>

namespace kavrolab::settings::defaults {

inline constexpr std::string_view kPlatformDomain = "kavrolab.id";

// The web application's origins and the address the tray opens.
inline constexpr std::string_view kWebOrigin = "https://kavrolab.id";
inline constexpr std::string_view kWebOriginWWW = "https://www.kavrolab.id";
inline constexpr std::string_view kWebURL = "https://kavrolab.id/app";

inline constexpr std::string_view kCLIVersion = "1.5.1";
inline constexpr std::string_view kCLIBaseURL =
    "https://github.com/arduino/arduino-cli/releases/download";
inline constexpr std::string_view kESP32CoreVersion = "3.3.11";

// Board-manager indexes the agent always accepts, compared exactly.
inline constexpr std::string_view kESP32Index =
    "https://espressif.github.io/arduino-esp32/package_esp32_index.json";
inline constexpr std::string_view kESP32IndexRaw =
    "https://raw.githubusercontent.com/espressif/arduino-esp32/gh-pages/"
    "package_esp32_index.json";
inline constexpr std::string_view kESP8266Index =
    "https://arduino.esp8266.com/stable/package_esp8266com_index.json";

inline constexpr std::array<std::string_view, 11> kKnownIndexURLs = {
    kESP32Index,
    kESP32IndexRaw,
    kESP8266Index,
    "https://github.com/earlephilhower/arduino-pico/releases/download/global/"
    "package_rp2040_index.json",
    "https://raw.githubusercontent.com/stm32duino/BoardManagerFiles/main/"
    "package_stmicroelectronics_index.json",
    "https://github.com/stm32duino/BoardManagerFiles/raw/main/"
    "package_stmicroelectronics_index.json",
    "https://www.pjrc.com/teensy/package_teensy_index.json",
    "https://raw.githubusercontent.com/sparkfun/Arduino_Boards/main/IDE_Board_Manager/"
    "package_sparkfun_index.json",
    "https://adafruit.github.io/arduino-board-index/package_adafruit_index.json",
    "https://raw.githubusercontent.com/digistump/arduino-boards-index/master/"
    "package_digistump_index.json",
    "https://dl.espressif.com/dl/package_esp32_index.json",
};

// Hosts on which other index URLs are accepted, compared exactly with the
// lower-cased host of the URL.
inline constexpr std::array<std::string_view, 8> kKnownIndexHosts = {
    "github.com",          "raw.githubusercontent.com", "espressif.github.io",
    "arduino.esp8266.com", "downloads.arduino.cc",      "adafruit.github.io",
    "www.pjrc.com",        "dl.espressif.com",
};

}  // namespace kavrolab::settings::defaults
