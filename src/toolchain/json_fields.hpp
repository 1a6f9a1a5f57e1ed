// Lenient reading of the CLI's JSON answers: a member that is missing or of
// an unexpected type reads as empty, so one odd field never loses a whole
// answer. Internal to the toolchain readers.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::toolchain::json_fields {

// The text parsed as a JSON object; an error for anything else.
[[nodiscard]] base::Result<boost::json::object> ParseObject(std::string_view text);

[[nodiscard]] std::string Text(const boost::json::object& object, std::string_view key);
[[nodiscard]] bool Flag(const boost::json::object& object, std::string_view key);
// The member as an object or array; a shared empty one when absent.
[[nodiscard]] const boost::json::object& Object(const boost::json::object& object,
                                                std::string_view key);
[[nodiscard]] const boost::json::array& Array(const boost::json::object& object,
                                              std::string_view key);

}  // namespace kavrolab::toolchain::json_fields
