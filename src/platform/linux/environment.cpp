/*
 * Reads one environment variable; an unset variable and an empty one both give an empty string.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <string>

namespace kavrolab::platform {

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace kavrolab::platform
