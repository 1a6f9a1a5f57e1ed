/*
 * Imitates a compiler's preprocessing pass far enough to learn which libraries a sketch pulls in
 * and which errors stop it. ScanSketch drives one Scanner over translation units: the .ino files
 * together, each other source alone, then each source of every library found so far. Within a
 * file, comments are blanked and directive lines are read. A stack of Branch records tracks the
 * active #if arms, and active directives update the unit's macro map or follow an #include into
 * the resolved file. One ScanResult collects everything, and the first missing header stops the
 * whole scan.
 */
#include "sketch_scan.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <system_error>

#include "store.hpp"

namespace kavrolab::clidouble {
namespace {

namespace fs = std::filesystem;
using Defines = std::map<std::string, long long>;
using Chain = std::vector<std::pair<fs::path, int>>;

bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Splits an #if expression into runs of letters, digits and underscores, the six two-character
// operators, and otherwise single characters. For example, "A>=2&&B" gives "A", ">=", "2", "&&",
// "B". Whitespace only separates tokens.
std::vector<std::string> tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (isIdentChar(c)) {
      while (end < text.size() && isIdentChar(text[end])) {
        ++end;
      }
    } else if (const std::string two = text.substr(i, 2); two == "||" || two == "&&" ||
                                                          two == "==" || two == "!=" ||
                                                          two == "<=" || two == ">=") {
      end = i + 2;
    }
    tokens.push_back(text.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// Recursive descent over the operators #if lines of ordinary sketches use.
class Condition {
 public:
  // Keeps a reference to `defines`, so the map must outlive the object. EvaluateCondition keeps
  // both within one call.
  Condition(const std::string& text, const Defines& defines)
      : tokens_(tokenize(text)), defines_(defines) {}

  // Precedence from loosest to tightest: ||, &&, comparisons, binary + and -, unary ! and -, then
  // primaries. The ||, && and comparison levels yield 0 or 1.
  long long Value() { return orExpr(); }

 private:
  // Past the end both return the empty string, which matches no operator, so a truncated
  // expression ends every loop rather than reading out of range.
  std::string peek() const { return pos_ < tokens_.size() ? tokens_[pos_] : std::string(); }
  std::string next() { return pos_ < tokens_.size() ? tokens_[pos_++] : std::string(); }

  long long orExpr() {
    long long value = andExpr();
    while (peek() == "||") {
      next();
      const long long right = andExpr();
      value = (value != 0 || right != 0) ? 1 : 0;
    }
    return value;
  }
  long long andExpr() {
    long long value = compare();
    while (peek() == "&&") {
      next();
      const long long right = compare();
      value = (value != 0 && right != 0) ? 1 : 0;
    }
    return value;
  }
  // Comparisons chain left to right: "1 < 2 < 1" is (1 < 2) = 1, then 1 < 1 = 0.
  long long compare() {
    long long value = additive();
    for (std::string op = peek();
         op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
         op = peek()) {
      next();
      const long long r = additive();
      value = op == "=="   ? value == r
              : op == "!=" ? value != r
              : op == "<"  ? value < r
              : op == ">"  ? value > r
              : op == "<=" ? value <= r
                           : value >= r;
    }
    return value;
  }
  long long additive() {
    long long value = unary();
    while (peek() == "+" || peek() == "-") {
      const bool plus = next() == "+";
      const long long right = unary();
      value = plus ? value + right : value - right;
    }
    return value;
  }
  long long unary() {
    if (peek() == "!") {
      next();
      return unary() == 0 ? 1 : 0;
    }
    if (peek() == "-") {
      next();
      return -unary();
    }
    return primary();
  }
  // A known name gives its stored value, and an unknown name or stray token is looked up and gives
  // 0.
  long long primary() {
    const std::string token = next();
    if (token == "(") {
      const long long value = orExpr();
      // The closing parenthesis is consumed without being checked.
      next();  // ")"
      return value;
    }
    // Both "defined X" and "defined(X)" work. The result depends on the name's presence, not its
    // value.
    if (token == "defined") {
      const bool paren = peek() == "(";
      if (paren) {
        next();
      }
      const std::string name = next();
      if (paren) {
        next();
      }
      return defines_.contains(name) ? 1 : 0;
    }
    if (!token.empty() && std::isdigit(static_cast<unsigned char>(token[0])) != 0) {
      // Base 0 reads 0x10 as 16 and 010 as 8. Reading stops at a suffix, so "10UL" is 10.
      return std::strtoll(token.c_str(), nullptr, 0);
    }
    const auto found = defines_.find(token);
    return found != defines_.end() ? found->second : 0;
  }

  std::vector<std::string> tokens_;
  const Defines& defines_;
  std::size_t pos_ = 0;
};

// getline drops the line feed and a trailing carriage return is removed, so CRLF and LF files give
// the same lines. Text ending in a line feed gives no empty last line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A recursive library contributes every .c, .cpp and .S file under its src folder. A flat library
// contributes only those directly in its folder and its "utility" subfolder. A folder that cannot
// be read adds nothing. The result is sorted, so scan order does not depend on the order of the
// directory listing.
std::vector<fs::path> librarySources(const Library& library) {
  std::vector<fs::path> out;
  const auto add = [&out](const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".c" || ext == ".cpp" || ext == ".S") {
      out.push_back(file);
    }
  };
  std::error_code ec;
  if (library.recursive) {
    for (fs::recursive_directory_iterator it(library.includeDir, ec), end; !ec && it != end;
         it.increment(ec)) {
      add(it->path());
    }
  } else {
    for (const auto& dir : {library.dir, library.dir / "utility"}) {
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        add(it->path());
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One directive line: its name and the rest, or nothing for other lines.
std::optional<std::pair<std::string, std::string>> directive(const std::string& line,
                                                             std::size_t& nameColumn) {
  // Blanks may stand before and after "#". In "  #  include <x.h>" the name starts at index 5, so
  // nameColumn is the 1-based column 6. A "#" with nothing after it is not a directive.
  const auto hash = line.find_first_not_of(" \t");
  if (hash == std::string::npos || line[hash] != '#') {
    return std::nullopt;
  }
  const auto start = line.find_first_not_of(" \t", hash + 1);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  auto end = start;
  while (end < line.size() && isIdentChar(line[end])) {
    ++end;
  }
  nameColumn = start + 1;
  return std::make_pair(line.substr(start, end - start), trim(line.substr(end)));
}

// One Scanner serves the whole sketch. result_ and counted_ persist across units, while the macro
// map, the visited set and the include chain start fresh for each unit.
class Scanner {
 public:
  explicit Scanner(const SearchPaths& paths) : paths_(paths) {}

  // Scans one translation unit made of `files`; false once a header is missing.
  bool Unit(const std::vector<fs::path>& files) {
    // Each unit starts from the configured defines, so a header included by two units is scanned
    // in both.
    Defines defines = paths_.defines;
    std::set<fs::path> visited;
    Chain chain;
    for (const auto& file : files) {
      if (!scanFile(file, defines, visited, chain)) {
        return false;
      }
    }
    return true;
  }

  ScanResult& result() { return result_; }

 private:
  // parentActive: the enclosing region is active. taken: some arm of this #if was already chosen.
  // active: lines of the current arm count.
  struct Branch {
    bool parentActive;
    bool taken;
    bool active;
  };

  bool scanFile(const fs::path& file, Defines& defines, std::set<fs::path>& visited, Chain& chain) {
    // A file already seen in this unit is skipped, which acts like an include guard and ends
    // include cycles.
    if (!visited.insert(file).second) {
      return true;
    }
    // An unreadable file reads as empty. counted_ adds each file's size to sourceBytes only once
    // across all units.
    const std::string text = ReadText(file).value_or("");
    if (counted_.insert(file).second) {
      result_.sourceBytes += text.size();
    }
    const auto original = splitLines(text);
    // Directives come from the comment-blanked copy, so a commented-out #include is ignored, while
    // `original` holds the text a diagnostic quotes. Blanking keeps line feeds, so both have the
    // same lines.
    const auto lines = splitLines(BlankComments(text));
    std::vector<Branch> branches;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::size_t column = 0;
      const auto found = directive(lines[i], column);
      if (!found) {
        continue;
      }
      const bool active = branches.empty() || branches.back().active;
      const auto& [name, rest] = *found;
      // Conditionals are handled even inside inactive regions so nesting stays balanced. Every
      // other directive in an inactive region is skipped.
      if (conditional(name, rest, active, defines, branches) || !active) {
        continue;
      }
      const Place place{file, static_cast<int>(i + 1), original[i], column};
      if (!act(name, rest, place, defines, visited, chain)) {
        return false;
      }
    }
    return true;
  }

  // Handles the conditional directives; whether `name` was one.
  static bool conditional(const std::string& name, const std::string& rest, bool active,
                          const Defines& defines, std::vector<Branch>& branches) {
    // Inside an inactive region the new entry has parentActive false, so none of its arms can
    // become active.
    if (name == "ifdef" || name == "ifndef" || name == "if") {
      bool value = false;
      if (active) {
        value = name == "if" ? EvaluateCondition(rest, defines)
                             : defines.contains(trim(rest)) == (name == "ifdef");
      }
      branches.push_back({active, value, value});
    } else if (name == "elif" && !branches.empty()) {
      Branch& top = branches.back();
      // With "#if 0", "#elif 1", "#elif 1", the first #elif becomes active and sets taken, and the
      // second finds taken and stays off.
      top.active = top.parentActive && !top.taken && EvaluateCondition(rest, defines);
      top.taken = top.taken || top.active;
    } else if (name == "else" && !branches.empty()) {
      Branch& top = branches.back();
      top.active = top.parentActive && !top.taken;
      top.taken = true;
    } else if (name == "endif") {
      // An #endif without an open conditional is ignored.
      if (!branches.empty()) {
        branches.pop_back();
      }
    } else {
      return false;
    }
    return true;
  }

  struct Place {
    const fs::path& file;
    int line;
    const std::string& source;
    std::size_t nameColumn;
  };

  // An active #define, #undef, #include or #error; false when the scan stops.
  bool act(const std::string& name, const std::string& rest, const Place& place, Defines& defines,
           std::set<fs::path>& visited, Chain& chain) {
    // "#define LED 13" stores 13 and "#define DEBUG" stores 1. A value that does not start with a
    // number stores 0. "#define F(x) ..." is stored under "F". Directives other than these four
    // leave the scan going.
    if (name == "define" || name == "undef") {
      std::istringstream words(rest);
      std::string macro;
      std::string value;
      words >> macro >> value;
      macro = macro.substr(0, macro.find('('));
      if (name == "undef") {
        defines.erase(macro);
      } else {
        defines[macro] = value.empty() ? 1 : std::strtoll(value.c_str(), nullptr, 0);
      }
    } else if (name == "error") {
      // The caret spans the word "error", and the scan continues. Only a missing header stops it.
      diagnose(place, chain, "error", rest.empty() ? "#error" : "#error " + rest, place.nameColumn,
               name.size());
    } else if (name == "include") {
      return include(place, defines, visited, chain);
    }
    return true;
  }

  bool include(const Place& place, Defines& defines, std::set<fs::path>& visited, Chain& chain) {
    // The delimiter is looked for after the word "include", so a computed include such as
    // "#include HEADER" has none.
    const auto open = place.source.find_first_of("<\"", place.source.find("include"));
    if (open == std::string::npos) {
      return true;  // a computed include: nothing to check
    }
    const auto close = place.source.find(place.source[open] == '<' ? '>' : '"', open + 1);
    if (close == std::string::npos) {
      return true;
    }
    const std::string header = place.source.substr(open + 1, close - open - 1);
    bool present = false;
    const auto target = resolve(header, place.source[open] == '"', place.file, present);
    // The column and caret cover the name with its delimiters. In "#include <Foo.h>", open is 9,
    // so the column is 10 and close 15 gives a caret of 7.
    if (!present) {
      diagnose(place, chain, "fatal error", header + ": No such file or directory", open + 1,
               close - open + 1);
      result_.fatal = true;
      return false;
    }
    // Present but with no path means the core supplies the header, so there is nothing to scan.
    if (target.empty()) {
      return true;
    }
    // The chain records the file and line of each #include on the way down, for the includedFrom
    // list of any diagnostic beneath it.
    chain.emplace_back(place.file, place.line);
    const bool ok = scanFile(target, defines, visited, chain);
    chain.pop_back();
    return ok;
  }

  // The file an include names; empty with `present` set for a header the
  // core supplies without a file here.
  fs::path resolve(const std::string& header, bool quoted, const fs::path& from, bool& present) {
    // Libraries already in use are searched before the core's fileless headers and the candidates.
    // So a chosen library wins over a more preferred candidate with the same header. The first
    // candidate with the header joins used.
    present = true;
    if (quoted && isFile(from.parent_path() / header)) {
      return (from.parent_path() / header).lexically_normal();
    }
    std::vector<fs::path> dirs{paths_.sketchDir};
    dirs.insert(dirs.end(), paths_.coreDirs.begin(), paths_.coreDirs.end());
    for (const auto& library : result_.used) {
      dirs.push_back(library.includeDir);
    }
    for (const auto& dir : dirs) {
      if (isFile(dir / header)) {
        return (dir / header).lexically_normal();
      }
    }
    if (paths_.coreHeaders.contains(header)) {
      return {};
    }
    for (const auto& library : paths_.libraries) {
      if (isFile(library.includeDir / header)) {
        // Joining used makes its folder searchable for later includes and queues its sources for
        // ScanSketch.
        result_.used.push_back(library);
        return (library.includeDir / header).lexically_normal();
      }
    }
    present = false;
    return {};
  }

  void diagnose(const Place& place, const Chain& chain, const std::string& severity,
                const std::string& message, std::size_t column, std::size_t caretLength) {
    SourceDiagnostic diagnostic{place.file,  place.line, static_cast<int>(column),
                                severity,    message,    place.source,
                                caretLength, {}};
    // The chain is pushed outermost first, so reversing it gives the innermost-first order of
    // includedFrom.
    diagnostic.includedFrom.assign(chain.rbegin(), chain.rend());
    result_.diagnostics.push_back(std::move(diagnostic));
  }

  const SearchPaths& paths_;
  ScanResult result_;
  std::set<fs::path> counted_;
};

}  // namespace

Library ReadLibrary(const fs::path& dir, const std::string& location) {
  // Defaults before the properties file is read: the folder name as the name, an empty version,
  // and a flat layout that includes from the folder itself.
  Library library{dir.filename().string(), "", location, dir, dir, false};
  std::istringstream in(ReadText(dir / "library.properties").value_or(""));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    // Only lines with "=" count. Keys and values are trimmed, and a later name or version line
    // replaces an earlier one.
    const std::string key = eq == std::string::npos ? "" : trim(line.substr(0, eq));
    if (key == "name" || key == "version") {
      (key == "name" ? library.name : library.version) = trim(line.substr(eq + 1));
    }
  }
  std::error_code ec;
  // A "src" folder makes the library recursive and moves its include folder there.
  if (fs::is_directory(dir / "src", ec)) {
    library.recursive = true;
    library.includeDir = dir / "src";
  }
  return library;
}

std::vector<Library> LibrariesIn(const fs::path& librariesDir, const std::string& location) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::directory_iterator it(librariesDir, ec), end; !ec && it != end; it.increment(ec)) {
    // Folders whose names start with "." are skipped.
    if (it->is_directory(ec) && !it->path().filename().string().starts_with(".")) {
      dirs.push_back(it->path());
    }
  }
  std::sort(dirs.begin(), dirs.end());
  std::vector<Library> out;
  for (const auto& dir : dirs) {
    out.push_back(ReadLibrary(dir, location));
  }
  return out;
}

ScanResult ScanSketch(const SearchPaths& paths, const std::vector<fs::path>& inoFiles,
                      const std::vector<fs::path>& otherSources) {
  Scanner scanner(paths);
  bool ok = scanner.Unit(inoFiles);
  // Scanning stops at the first unit with a missing header. Results already gathered are kept.
  for (std::size_t i = 0; ok && i < otherSources.size(); ++i) {
    ok = scanner.Unit({otherSources[i]});
  }
  // Libraries found while scanning add their own sources, which may bring
  // in further libraries: walk the growing list by index.
  for (std::size_t i = 0; ok && i < scanner.result().used.size(); ++i) {
    // Copied rather than referenced, because scanning the library's sources can grow used and move
    // its elements.
    const Library library = scanner.result().used[i];
    for (const auto& source : librarySources(library)) {
      if (ok) {
        ok = scanner.Unit({source});
      }
    }
  }
  return std::move(scanner.result());
}

std::string BlankComments(const std::string& text) {
  std::string out = text;
  enum class State { kCode, kLine, kBlock, kString, kChar } state = State::kCode;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case State::kCode:
        if (c == '/' && (next == '/' || next == '*')) {
          state = next == '/' ? State::kLine : State::kBlock;
          out[i] = ' ';
          // Both characters of the opener are blanked, and i moves past the second one.
          out[++i] = ' ';
        } else if (c == '"' || c == '\'') {
          state = c == '"' ? State::kString : State::kChar;
        }
        break;
      case State::kLine:
        if (c == '\n') {
          state = State::kCode;
        } else {
          out[i] = ' ';
        }
        break;
      case State::kBlock:
        if (c == '*' && next == '/') {
          state = State::kCode;
          out[i] = ' ';
          out[++i] = ' ';
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case State::kString:
      case State::kChar:
        if (c == '\\') {
          ++i;
        } else if (c == '\n' || c == (state == State::kString ? '"' : '\'')) {
          state = State::kCode;
        }
        break;
    }
  }
  return out;
}

// Any nonzero value counts as true.
bool EvaluateCondition(const std::string& expression, const Defines& defines) {
  Condition condition(expression, defines);
  return condition.Value() != 0;
}

}  // namespace kavrolab::clidouble
