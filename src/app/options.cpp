/*
 * Turns the arguments after the program name into an Options value, and builds the usage text from
 * the same table. ParseOptions walks the arguments and splits "name=value". It looks each name up
 * in kOptionTable through findOption and hands the entry to apply. apply picks the parser from the
 * kind of member pointer the entry holds: parseBool for flags, parseInteger for numbers and none
 * for strings. apply may take the next argument as a value by advancing the shared index `next`,
 * so the loop in ParseOptions then skips that argument.
 */
#include "app/options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <variant>

#include "base/format.hpp"

namespace kavrolab::app {
namespace {

using base::Format;

// One table entry. The alternative `field` holds decides both how apply parses the value and the
// type word UsageText prints, which is none for bool.
struct OptionSpec {
  std::string_view name;
  std::string_view help;
  std::variant<bool Options::*, std::int64_t Options::*, std::string Options::*> field;
};

// Sorted by name: the usage text lists them in this order.
constexpr std::array<OptionSpec, 11> kOptionTable = {{
    {"background", "dijalankan otomatis saat masuk", &Options::background},
    {"data-dir", "folder data agent", &Options::dataDir},
    {"install", "langkah pemasang", &Options::install},
    {"no-tray", "tanpa ikon tray", &Options::noTray},
    {"parent-pid", "berhenti saat proses ini berhenti", &Options::parentPid},
    {"port", "port lokal", &Options::port},
    {"self-test", "periksa instalasi", &Options::selfTest},
    {"stop", "hentikan agent yang sedang berjalan", &Options::stop},
    {"trust-cert", "pasang ulang sertifikat HTTPS", &Options::trustCert},
    {"uninstall", "langkah penghapus", &Options::uninstall},
    {"version", "tampilkan versi", &Options::version},
}};

// A linear search over the table. An unknown name gives nullptr, which ParseOptions then checks
// against h and help.
const OptionSpec* findOption(std::string_view name) {
  const auto it = std::find_if(kOptionTable.begin(), kOptionTable.end(),
                               [&](const OptionSpec& spec) { return spec.name == name; });
  return it == kOptionTable.end() ? nullptr : &*it;
}

// Only exact matches count: "yes", "TrUe" or an empty string give nullopt, which apply turns into
// an error.
std::optional<bool> parseBool(std::string_view text) {
  for (const auto yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) {
      return true;
    }
  }
  for (const auto no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) {
      return false;
    }
  }
  return std::nullopt;
}

// Integers in decimal, or with a 0x, 0o, 0b or leading-0 (octal) prefix, with
// an optional sign; underscores between digits are allowed after a prefix.
// Returns an empty reason on success.
std::string parseInteger(std::string_view text, std::int64_t& out) {
  std::string_view rest = text;
  bool negative = false;
  // Only a single sign is taken here. from_chars on an unsigned type accepts no sign, so a second
  // one, as in "--5", fails there as a parse error.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A lone "0" stays decimal. After a leading 0, the next character, lower-cased by setting bit
  // 0x20, picks x, o or b. Anything else means octal with only the 0 removed, so "0X1F" gives 31
  // and "017" gives 15.
  if (rest.size() > 1 && rest[0] == '0') {
    const char marker = static_cast<char>(rest[1] | 0x20);
    base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 8;
    rest.remove_prefix(marker == 'x' || marker == 'o' || marker == 'b' ? 2 : 1);
    prefixed = true;
  }
  std::string digits;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An underscore is dropped only after a prefix, with a character before it and a
    // non-underscore after it. "0xff_ff" becomes "ffff", "0x_ff" keeps its leading underscore and
    // fails, and "1_000" fails because decimal has no prefix.
    if (rest[i] == '_' && prefixed && i > 0 && i + 1 < rest.size() && rest[i + 1] != '_') {
      continue;
    }
    digits += rest[i];
  }
  // Reached by "", "+", "0x" or "0b" with nothing after the prefix.
  if (digits.empty()) {
    return "parse error";
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    return "value out of range";
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return "parse error";
  }
  constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
  // The magnitude is read unsigned, so a negative value may reach one past the largest positive.
  // "-0x8000000000000000" passes, while the same value without the sign is out of range.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return "value out of range";
  }
  // Negating in unsigned arithmetic wraps instead of overflowing, so a magnitude of 2^63 becomes
  // the smallest int64.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return {};
}

// Applies one option; returns the parser's message on failure.
std::string apply(const OptionSpec& spec, Options& options, std::optional<std::string_view> value,
                  std::span<const std::string_view> rest, std::size_t& next) {
  // Flags never take the following argument: "-stop false" sets stop to true and leaves "false" as
  // the first non-option, which ends parsing.
  if (const auto* flag = std::get_if<bool Options::*>(&spec.field)) {
    if (!value) {
      options.*(*flag) = true;
      return {};
    }
    const auto parsed = parseBool(*value);
    if (!parsed) {
      return Format("invalid boolean value %q for -%s: parse error", *value, spec.name);
    }
    options.*(*flag) = *parsed;
    return {};
  }
  // Numbers and strings without "=" take the next argument whatever it looks like, so "-port -5"
  // sets -5. Advancing `next` here makes ParseOptions skip that argument.
  if (!value) {
    if (next >= rest.size()) {
      return Format("flag needs an argument: -%s", spec.name);
    }
    value = rest[next++];
  }
  // Strings are stored as given, so "-data-dir=" sets an empty directory.
  if (const auto* text = std::get_if<std::string Options::*>(&spec.field)) {
    options.*(*text) = std::string(*value);
    return {};
  }
  std::int64_t number = 0;
  if (const std::string reason = parseInteger(*value, number); !reason.empty()) {
    return Format("invalid value %q for flag -%s: %s", *value, spec.name, reason);
  }
  // Only the int64 alternative is left at this point, so std::get cannot throw.
  options.*std::get<std::int64_t Options::*>(spec.field) = number;
  return {};
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions result;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // A lone "-" counts as a non-option; parsing ends there without reading it as a flag.
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the first non-option ends parsing
    }
    ++next;
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (arg == "--") {
      break;
    }
    // Rejects a third dash or an empty name, as in "---port", "-=5" or "--=5".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // Every error and help outcome returns default Options, not the values parsed before it.
      return {ParsedOptions::Outcome::kError, {}, Format("bad flag syntax: %s", arg)};
    }
    std::optional<std::string_view> value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) {
      // Help is honoured only when no table entry has that name, and it ends parsing at once,
      // whatever follows.
      if (name == "h" || name == "help") {
        return {ParsedOptions::Outcome::kHelp, {}, {}};
      }
      return {
          ParsedOptions::Outcome::kError, {}, Format("flag provided but not defined: -%s", name)};
    }
    if (std::string error = apply(*spec, result.options, value, args, next); !error.empty()) {
      return {ParsedOptions::Outcome::kError, {}, std::move(error)};
    }
  }
  return result;
}

std::string UsageText(std::string_view program) {
  std::string out = Format("Usage of %s:\n", program);
  // Walks the table in its stored order, so the text comes out sorted by name. Only port gets a
  // default suffix; other defaults are not printed.
  for (const OptionSpec& spec : kOptionTable) {
    out += "  -";
    out += spec.name;
    if (std::holds_alternative<std::int64_t Options::*>(spec.field)) {
      out += " int";
    } else if (std::holds_alternative<std::string Options::*>(spec.field)) {
      out += " string";
    }
    out += "\n    \t";
    out += spec.help;
    if (spec.name == "port") {
      out += Format(" (default %d)", kDefaultPort);
    }
    out += '\n';
  }
  return out;
}

}  // namespace kavrolab::app
