/*
 * Writes boost::json values as JSON text, compact or indented. write dispatches on the value's
 * kind and recurses through writeObject and writeArray. They carry the indent width and nesting
 * depth so that newline can place each member and closing bracket. With indent zero newline writes
 * nothing, which gives the compact form. Keys and string values both pass through AppendQuoted,
 * and doubles through appendDouble.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace kavrolab::base::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(code >> shift) & 0xF];
  }
}

void appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  // Whole numbers below 1e21 in magnitude are written in fixed notation with no fraction, e.g. 3.0
  // as "3" and 1e20 as twenty-one digits, which fits the 32-byte buffer. Other values take the
  // shortest round-trip form, e.g. 0.5 as "0.5".
  if (value == std::floor(value) && std::fabs(value) < 1e21) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, res.ptr);
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Declared ahead because writeObject and writeArray call it, and it calls them.
void write(std::string& out, const bj::value& value, int indent, int depth);

void newline(std::string& out, int indent, int depth) {
  if (indent > 0) {
    out += '\n';
    // Members sit at depth + 1 and the closing bracket at depth. With indent 2, {"a":1} becomes a
    // brace, a line of two spaces then "a": 1, and a closing brace on its own line.
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
  }
}

void writeObject(std::string& out, const bj::object& object, int indent, int depth) {
  if (object.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& member : object) {
    if (!first) {
      out += ',';
    }
    first = false;
    newline(out, indent, depth + 1);
    AppendQuoted(out, member.key());
    out += indent > 0 ? ": " : ":";
    write(out, member.value(), indent, depth + 1);
  }
  newline(out, indent, depth);
  out += '}';
}

void writeArray(std::string& out, const bj::array& array, int indent, int depth) {
  if (array.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : array) {
    if (!first) {
      out += ',';
    }
    first = false;
    newline(out, indent, depth + 1);
    write(out, element, indent, depth + 1);
  }
  newline(out, indent, depth);
  out += ']';
}

void write(std::string& out, const bj::value& value, int indent, int depth) {
  switch (value.kind()) {
    case bj::kind::null:
      out += "null";
      break;
    case bj::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case bj::kind::int64:
      out += std::to_string(value.get_int64());
      break;
    case bj::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case bj::kind::double_:
      appendDouble(out, value.get_double());
      break;
    case bj::kind::string:
      AppendQuoted(out, value.get_string());
      break;
    case bj::kind::array:
      writeArray(out, value.get_array(), indent, depth);
      break;
    case bj::kind::object:
      writeObject(out, value.get_object(), indent, depth);
      break;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // ASCII is handled byte by byte without decoding; '<', '>' and '&' reach the default branch
    // and are copied as they are.
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const std::size_t len = DecodeUTF8(text, i, rune);
    // Each byte that does not start valid UTF-8 becomes its own U+FFFD escape, so two bad bytes
    // give two escapes.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      appendUnicodeEscape(out, rune);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::string Serialize(const bj::value& value) {
  std::string out;
  write(out, value, 0, 0);
  return out;
}

std::string SerializeIndented(const bj::value& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

}  // namespace kavrolab::base::json
