#include "base/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace kavrolab::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes one byte as \xHH with lower-case digits, e.g. 0x1B as "\x1b". Used for controls without a
// letter escape and for each byte of invalid UTF-8.
void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Whether a character is shown as it is in a quoted text, for the characters
// that matter in paths and messages: controls, separators and invisible format
// characters are not printable.
bool isPrintable(char32_t r) {
  // The range 0x80 to 0xA0 covers the C1 controls and the no-break space; 0xAD is the soft hyphen.
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0xA0) || r == 0xAD) {
    return false;
  }
  // Zero-width characters, direction marks and overrides, the line and paragraph separators, the
  // byte order mark and the interlinear annotation marks all hide or reorder text.
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) {
    return false;
  }
  return true;
}

void appendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Controls without a letter escape are written as \xHH, e.g. 0x1B gives "\x1b".
  if (r < 0x20 || r == 0x7F) {
    appendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  const bool wide = r > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
    out += kHex[(r >> shift) & 0xF];
  }
}

std::string formatDouble(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buf[64];
  // Without a format argument, to_chars writes the shortest text that reads back to the same
  // value, e.g. 0.1 as "0.1".
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// Builds the marker for a verb its argument does not fit, e.g. "%d" with "x" gives
// "%!d(string=x)".
std::string badVerb(char verb, const FormatArg& arg) {
  std::string out = "%!";
  out += verb;
  out += '(';
  out += arg.TypeName();
  out += '=';
  out += arg.Natural();
  out += ')';
  return out;
}

std::string formatOne(char verb, const FormatArg& arg) {
  switch (verb) {
    case 'v':
    case 'w':
      return arg.Natural();
    case 's':
      // IsText includes errors, so an error argument is accepted by %s and %q as well as %v.
      return arg.IsText() ? arg.Natural() : badVerb(verb, arg);
    case 'd':
      return arg.IsInteger() ? arg.Natural() : badVerb(verb, arg);
    case 'q':
      return arg.IsText() ? Quote(arg.Natural()) : badVerb(verb, arg);
    default:
      return badVerb(verb, arg);
  }
}

}  // namespace

std::string FormatArg::Natural() const {
  switch (kind_) {
    case Kind::kText:
      return std::string(text_);
    case Kind::kError:
      return owned_;
    case Kind::kSigned:
      return std::to_string(signed_);
    case Kind::kUnsigned:
      return std::to_string(unsigned_);
    case Kind::kBool:
      return unsigned_ != 0 ? "true" : "false";
    case Kind::kDouble:
      return formatDouble(double_);
  }
  return {};
}

std::string_view FormatArg::TypeName() const {
  switch (kind_) {
    case Kind::kText:
      return "string";
    case Kind::kError:
      return "error";
    case Kind::kSigned:
      return "int";
    case Kind::kUnsigned:
      return "uint";
    case Kind::kBool:
      return "bool";
    case Kind::kDouble:
      return "float64";
  }
  return "?";
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // A lone '%' at the end takes no argument, so any argument still unused also shows up in the
    // EXTRA marker.
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Advancing i here makes the loop skip the verb byte; "%%" consumes no argument.
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next < args.size()) {
      out += formatOne(verb, args[next++]);
    } else {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
  }
  // Unused arguments are listed after the text, e.g. Format("a", 1, "b") gives "a%!(EXTRA int=1,
  // string=b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      out += k == next ? "" : ", ";
      out += args[k].TypeName();
      out += '=';
      out += args[k].Natural();
    }
    out += ')';
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    // A zero length means the bytes at i do not start valid UTF-8; only that one byte is escaped,
    // and decoding resumes at the next byte.
    const std::size_t len = DecodeUTF8(text, i, rune);
    if (len == 0) {
      appendHexByte(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (isPrintable(rune)) {
      // Printable runes keep their original UTF-8 bytes.
      out.append(text.substr(i, len));
    } else {
      appendEscapedRune(out, rune);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace kavrolab::base
