// Lenient member access for the CLI's JSON answers.
#include "toolchain/json_fields.hpp"

namespace kavrolab::toolchain::json_fields {
namespace bj = boost::json;

base::Result<bj::object> ParseObject(std::string_view text) {
  boost::system::error_code ec;
  bj::value doc = bj::parse(text, ec);
  if (ec) {
    return base::Error("invalid JSON output: " + ec.message());
  }
  if (!doc.is_object()) {
    return base::Error("invalid JSON output: not an object");
  }
  // Moves the object out of the parsed value instead of copying it.
  return std::move(doc.as_object());
}

std::string Text(const bj::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  // A missing member or a non-string member reads as "".
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

bool Flag(const bj::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  // Only a JSON true reads as true; the string "true" or the number 1 reads as false.
  return value != nullptr && value->is_bool() && value->as_bool();
}

const bj::object& Object(const bj::object& object, std::string_view key) {
  // One static empty object is shared by all calls, so the returned reference stays valid after
  // the call.
  static const bj::object kEmpty;
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_object() ? value->as_object() : kEmpty;
}

const bj::array& Array(const bj::object& object, std::string_view key) {
  static const bj::array kEmpty;
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_array() ? value->as_array() : kEmpty;
}

}  // namespace kavrolab::toolchain::json_fields
