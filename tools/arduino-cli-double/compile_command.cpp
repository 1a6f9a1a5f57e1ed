// "compile": opens the sketch, checks the FQBN against the installed
// platform and its boards.txt menus, follows the includes through the
// sketch, the core and the libraries (sketch_scan.hpp), and then either
// prints the compiler's errors or the size lines and writes the firmware
// into the build path, in text or in the JSON form.
//
// Scenario members it reads (slow runs and scripted output come from the
// usual rule steps, e.g. {"sleep_ms": 5000} before {"builtin": true}):
//   "compile_warnings": ["unused variable 'x' [-Wunused-variable]", ...]
//        GCC warnings in the main sketch file (line 1, 2, ...), unless
//        "--warnings none"
//   "compile_fault": "too_big" | "data_too_big" | "invalid_option"
//        the program or the data does not fit the board, or the board
//        rejects an option, whatever the sources hold
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <system_error>

#include "command_set.hpp"
#include "compile_output.hpp"
#include "output.hpp"
#include "sketch_scan.hpp"
#include "store.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

constexpr std::string_view kTipsURL = "https://support.arduino.cc/hc/en-us/articles/360013825179";

// A parsed board name: the three colon-separated parts and the menu options in the order they were
// set.
struct FQBN {
  std::string vendor;
  std::string architecture;
  std::string board;
  std::vector<std::pair<std::string, std::string>> options;
  [[nodiscard]] std::string Base() const { return vendor + ":" + architecture + ":" + board; }
};

// "key=value,..." into `options`, a later key replacing an earlier one.
bool addOptions(const std::string& text,
                std::vector<std::pair<std::string, std::string>>& options) {
  // Walks comma-separated pieces, each of which must hold '=' after a non-empty key. Empty text
  // adds nothing and succeeds, while a trailing or doubled comma yields an empty piece and fails.
  // Example: "cpu=a,speed=b,cpu=c" leaves speed=b then cpu=c, since a repeated key is removed and
  // appended again.
  std::size_t from = 0;
  while (from <= text.size() && !text.empty()) {
    const auto comma = std::min(text.find(',', from), text.size());
    const std::string piece = text.substr(from, comma - from);
    const auto eq = piece.find('=');
    if (eq == std::string::npos || eq == 0) {
      return false;
    }
    const std::string key = piece.substr(0, eq);
    std::erase_if(options, [&key](const auto& option) { return option.first == key; });
    options.emplace_back(key, piece.substr(eq + 1));
    from = comma + 1;
  }
  return true;
}

std::optional<FQBN> parseFQBN(const std::string& text) {
  std::vector<std::string> parts;
  // Splits off at most three colon-ended parts; everything after the third colon stays one piece
  // for the options. Example: "arduino:avr:uno:cpu=x" gives arduino, avr, uno and "cpu=x", while
  // "arduino:avr:" fails because its board part is empty.
  std::size_t from = 0;
  for (std::size_t colon = text.find(':'); parts.size() < 3 && colon != std::string::npos;
       colon = text.find(':', from)) {
    parts.push_back(text.substr(from, colon - from));
    from = colon + 1;
  }
  parts.push_back(text.substr(from));
  if (parts.size() < 3 || std::any_of(parts.begin(), parts.begin() + 3,
                                      [](const std::string& part) { return part.empty(); })) {
    return std::nullopt;
  }
  FQBN fqbn{parts[0], parts[1], parts[2], {}};
  if (parts.size() == 4 && !addOptions(parts[3], fqbn.options)) {
    return std::nullopt;
  }
  return fqbn;
}

// Collects what the run prints: straight to the streams in text form, into
// "compiler_out" / "compiler_err" in the JSON form.
class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  void Out(const std::string& line) { put(Stream::kStdout, out_, line); }
  void Err(const std::string& line) { put(Stream::kStderr, err_, line); }
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  // Text mode writes each line at once, so the terminal shows lines in call order; JSON mode only
  // appends to the kept buffer, with a line feed after each line.
  void put(Stream stream, std::string& kept, const std::string& line) {
    if (json_) {
      kept += line + "\n";
    } else {
      Write(stream, line + "\n");
    }
  }
  bool json_;
  std::string out_;
  std::string err_;
};

// Folds each byte into the hash by exclusive-or and then multiplication by a fixed prime, wrapping
// modulo 2^64; the caller passes the starting value, so calls can be chained over several texts.
std::uint64_t fnv(std::uint64_t hash, std::string_view text) {
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

// Lays out rows as left-aligned columns, padding each column but the last to its widest cell plus
// one space. Example: rows {"Used platform","Version"} and {"a:b","1.2"} give "Used platform
// Version" and "a:b" followed by 11 spaces and "1.2". Needs at least one row, and no row may have
// more cells than the first. The result ends with a line feed.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += i + 1 < row.size() ? row[i] + std::string(widths[i] - row[i].size() + 1, ' ') : row[i];
    }
    out += "\n";
  }
  return out;
}

// One compile from start to end: Execute runs the steps in order, any of which can stop the run
// after fail() has recorded the message, and JSON() later reads the members those steps filled, so
// its document shows how far a failed run got.
class CompileRun {
 public:
  CompileRun(const Context& context, Output& output) : context_(context), output_(output) {}

  // Steps in order: sketch folder, board and options, include scan, size check, firmware files,
  // then the library and platform tables; any failing step returns 1 and skips the rest.
  int Execute() {
    if (!openSketch() || !checkBoard()) {
      return 1;
    }
    if (!scan() || !size()) {
      return 1;
    }
    if (!writeOutputs()) {
      return 1;
    }
    printTables();
    return 0;
  }

  // Members appear only for steps that were reached: section sizes once size() ran, the platform
  // once it was found, and "error" only on failure; the compiler text is what Output kept.
  [[nodiscard]] bj::object JSON(bool success) const {
    bj::object result{{"build_path", buildPath_.string()}};
    bj::array libraries;
    for (const auto& library : used_) {
      libraries.push_back({{"name", library.name},
                           {"version", library.version},
                           {"install_dir", library.dir.string()},
                           {"source_dir", library.includeDir.string()},
                           {"location", library.location},
                           {"layout", library.recursive ? "recursive" : "flat"}});
    }
    result["used_libraries"] = std::move(libraries);
    if (sized_) {
      result["executable_sections_size"] =
          bj::array{{{"name", "text"}, {"size", sizes_.program}, {"max_size", family_.programMax}},
                    {{"name", "data"}, {"size", sizes_.data}, {"max_size", family_.dataMax}}};
    }
    if (platform_) {
      const bj::object platform{{"id", platform_->vendor + ":" + platform_->architecture},
                                {"version", platform_->version},
                                {"install_dir", platform_->dir.string()}};
      result["board_platform"] = platform;
      result["build_platform"] = platform;
    }
    result["build_properties"] = bj::array();
    result["diagnostics"] = diagnosticsJSON();
    bj::object doc{{"compiler_out", output_.out()},
                   {"compiler_err", output_.err()},
                   {"builder_result", std::move(result)},
                   {"upload_result", bj::object()},
                   {"success", success}};
    if (!success) {
      doc["error"] = error_;
    }
    return doc;
  }

 private:
  // Keeps the message for the JSON "error" member, prints it prefixed on the error side, and
  // returns false so that a step can end with `return fail(...)`.
  bool fail(const std::string& message) {
    error_ = message;
    output_.Err("Error during build: " + message);
    return false;
  }

  bool openSketch() {
    const auto& words = context_.args.words;
    std::error_code ec;
    // The sketch is words[1] when given, else the current folder. A path ending in a separator
    // normalises to an empty file name and is cut back to the folder, and a path to a file, such
    // as the main .ino, is replaced by the folder holding it.
    fs::path dir = fs::absolute(words.size() > 1 ? fs::path(words[1]) : fs::current_path(ec), ec)
                       .lexically_normal();
    if (!dir.has_filename()) {
      dir = dir.parent_path();
    }
    if (fs::is_regular_file(dir, ec)) {
      dir = dir.parent_path();
    }
    if (!fs::is_directory(dir, ec)) {
      return fail("Can't open sketch: no such file or directory: " + dir.string());
    }
    sketchDir_ = dir;
    // The main file must be named after its folder: /x/Blink needs /x/Blink/Blink.ino.
    const fs::path main = dir / (dir.filename().string() + ".ino");
    if (!fs::is_regular_file(main, ec)) {
      return fail("Can't open sketch: main file missing from sketch: " + main.string());
    }
    inoFiles_ = {main};
    collectSources();
    return true;
  }

  void collectSources() {
    std::vector<fs::path> ino;
    std::error_code ec;
    // Top level only: other .ino files join after the main one, and .cpp, .c and .S files become
    // sources; under "src" any depth is taken, but only those three extensions. A missing "src"
    // folder sets `ec` and skips the second loop.
    for (fs::directory_iterator it(sketchDir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext == ".ino" && it->path() != inoFiles_.front()) {
        ino.push_back(it->path());
      } else if (ext == ".cpp" || ext == ".c" || ext == ".S") {
        sources_.push_back(it->path());
      }
    }
    for (fs::recursive_directory_iterator it(sketchDir_ / "src", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext == ".cpp" || ext == ".c" || ext == ".S") {
        sources_.push_back(it->path());
      }
    }
    // Sorting makes the file order, and so the firmware seed, independent of directory listing
    // order; the main file stays first.
    std::sort(ino.begin(), ino.end());
    std::sort(sources_.begin(), sources_.end());
    inoFiles_.insert(inoFiles_.end(), ino.begin(), ino.end());
  }

  bool checkBoard() {
    const std::string text = context_.args.Value("fqbn");
    if (text.empty()) {
      return fail("Missing FQBN (Fully Qualified Board Name)");
    }
    auto fqbn = parseFQBN(text);
    // Options from "--board-options" are merged after those in the FQBN, so for a key given in
    // both places the option's value wins.
    if (!fqbn || !addOptions(context_.args.Value("board-options"), fqbn->options)) {
      return fail("Invalid FQBN: not an FQBN: " + text);
    }
    fqbn_ = *fqbn;
    // No break: when several installed platforms match, the last one in the list is used.
    for (auto& platform : InstalledPlatforms(context_.config)) {
      if (platform.vendor == fqbn_.vendor && platform.architecture == fqbn_.architecture) {
        platform_ = std::move(platform);
      }
    }
    if (!platform_) {
      return fail("Platform '" + fqbn_.vendor + ":" + fqbn_.architecture +
                  "' not found: platform not installed");
    }
    const auto board =
        std::find_if(platform_->boards.begin(), platform_->boards.end(),
                     [this](const BoardEntry& entry) { return entry.id == fqbn_.board; });
    if (board == platform_->boards.end()) {
      return fail("Invalid FQBN: board " + fqbn_.Base() + " not found");
    }
    return checkOptions(*board);
  }

  bool checkOptions(const BoardEntry& board) {
    const std::string prefix =
        "Invalid FQBN: getting build properties for board " + fqbn_.Base() + ": ";
    // The scenario fault rejects the first option key, or a placeholder name when the FQBN has no
    // options, before any real check runs.
    if (ScenarioText(context_, "compile_fault") == "invalid_option") {
      return fail(prefix + "invalid option '" +
                  (fqbn_.options.empty() ? std::string("Foo") : fqbn_.options.front().first) + "'");
    }
    // Each option key must name a menu of the board, and its value must be one of that menu's
    // entries; the first mismatch ends the check.
    for (const auto& [key, value] : fqbn_.options) {
      const auto values = board.values.find(key);
      if (values == board.values.end()) {
        return fail(prefix + "invalid option '" + key + "'");
      }
      const bool known =
          std::any_of(values->second.begin(), values->second.end(),
                      [&value = value](const auto& entry) { return entry.first == value; });
      if (!known) {
        return fail(prefix + "invalid value '" + value + "' for option '" + key + "'");
      }
    }
    return true;
  }

  [[nodiscard]] bool verbose() const { return context_.args.Has("verbose"); }

  SearchPaths searchPaths() const {
    // The sketch folder, then an empty list filled below with every entry of the platform's cores
    // and variants folders, then the core's header names, the user's libraries and the board's
    // defines; the platform's bundled libraries are appended after the user's.
    SearchPaths paths{sketchDir_,
                      {},
                      CoreHeaders(fqbn_.architecture),
                      LibrariesIn(context_.config.user / "libraries", "user"),
                      BoardDefines(fqbn_.architecture, fqbn_.board)};
    for (const auto* folder : {"cores", "variants"}) {
      std::error_code ec;
      for (fs::directory_iterator it(platform_->dir / folder, ec), end; !ec && it != end;
           it.increment(ec)) {
        paths.coreDirs.push_back(it->path());
      }
    }
    auto bundled = LibrariesIn(platform_->dir / "libraries", "platform");
    paths.libraries.insert(paths.libraries.end(), bundled.begin(), bundled.end());
    return paths;
  }

  bool scan() {
    if (verbose()) {
      output_.Out("Using board '" + fqbn_.board +
                  "' from platform in folder: " + platform_->dir.string());
      output_.Out("Using core '" + fqbn_.architecture +
                  "' from platform in folder: " + platform_->dir.string());
      output_.Out("Detecting libraries used...");
    }
    ScanResult result = ScanSketch(searchPaths(), inoFiles_, sources_);
    used_ = result.used;
    sourceBytes_ = result.sourceBytes;
    diagnostics_ = result.diagnostics;
    // Diagnostics use the gutter style for non-avr boards and the plain style for avr.
    for (const auto& diagnostic : result.diagnostics) {
      for (const auto& line : DiagnosticLines(diagnostic, !family().avr)) {
        output_.Err(line);
      }
    }
    if (result.fatal) {
      output_.Err("compilation terminated.");
    }
    // Any diagnostic from the scan fails the build, not only fatal ones; the scripted warnings are
    // added later, in printWarnings, and never fail it.
    if (!result.diagnostics.empty()) {
      return fail("exit status 1");
    }
    printProgress();
    return true;
  }

  void printProgress() {
    if (verbose()) {
      output_.Out("Generating function prototypes...");
      output_.Out("Compiling sketch...");
      output_.Out("Compiling libraries...");
      for (const auto& library : used_) {
        output_.Out("Compiling library \"" + library.name + "\"");
      }
      output_.Out("Compiling core...");
      output_.Out("Linking everything together...");
    }
    // Warnings print unless "--warnings none" is given, whatever the verbose setting.
    if (context_.args.Value("warnings", "default") != "none") {
      printWarnings();
    }
    if (verbose()) {
      for (const auto& library : used_) {
        output_.Out("Using library " + library.name + " at version " + library.version +
                    " in folder: " + library.dir.string());
      }
    }
  }

  void printWarnings() {
    const auto* warnings = context_.scenario.doc.if_contains("compile_warnings");
    if (warnings == nullptr || !warnings->is_array()) {
      return;
    }
    std::vector<std::string> lines;
    std::istringstream in(ReadText(inoFiles_.front()).value_or(""));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    int n = 0;
    for (const auto& text : warnings->as_array()) {
      const std::size_t index = std::min<std::size_t>(n++, lines.empty() ? 0 : lines.size() - 1);
      SourceDiagnostic warning{inoFiles_.front(),
                               static_cast<int>(index + 1),
                               1,
                               "warning",
                               text.is_string() ? std::string(text.as_string()) : "",
                               lines.empty() ? "" : lines[index],
                               1,
                               {}};
      // Kept in diagnostics_ so that the JSON form lists them too.
      diagnostics_.push_back(warning);
      for (const auto& line : DiagnosticLines(warning, !family().avr)) {
        output_.Err(line);
      }
    }
  }

  [[nodiscard]] BoardFamily family() const { return FamilyFor(fqbn_.architecture, fqbn_.board); }

  bool size() {
    family_ = family();
    sizes_ = SizesFor(family_, sourceBytes_);
    const std::string fault = ScenarioText(context_, "compile_fault");
    if (fault == "too_big") {
      // An injected fault sets the size to the limit plus a tenth of it, e.g. 32256 + 3225 =
      // 35481, so the check below fails whatever the sources hold.
      sizes_.program = family_.programMax + family_.programMax / 10;
    } else if (fault == "data_too_big") {
      sizes_.data = family_.dataMax + family_.dataMax / 10;
    }
    sized_ = true;
    // The size lines print before any limit check, so a failing run still shows them, and sized_
    // is already set for the JSON sections member.
    for (const auto& line : SizeLines(family_, sizes_)) {
      output_.Out(line);
    }
    if (sizes_.program > family_.programMax) {
      output_.Err("Sketch too big; see " + std::string(kTipsURL) + " for tips on reducing it.");
      return fail("text section exceeds available space in board");
    }
    if (sizes_.data > family_.dataMax) {
      output_.Err("Not enough memory; see " + std::string(kTipsURL) +
                  " for tips on reducing your footprint.");
      return fail("data section exceeds available space in board");
    }
    // Warns above three quarters of dynamic memory, in integer arithmetic: with a 2048-byte limit,
    // 1536 bytes passes and 1537 warns (153700 > 153600).
    if (sizes_.data * 100 > family_.dataMax * 75) {
      output_.Err("Low memory available, stability problems may occur.");
    }
    return true;
  }

  // The same sketch folder always gives the same build path: the folder's text is hashed and
  // written as 16 upper-case hex digits under <temp>/arduino/sketches.
  [[nodiscard]] fs::path defaultBuildPath() const {
    char hex[17];
    std::snprintf(
        hex, sizeof hex, "%016llX",
        static_cast<unsigned long long>(fnv(14695981039346656037ULL, sketchDir_.string())));
    return fs::temp_directory_path() / "arduino" / "sketches" / hex;
  }

  // Firmware bytes depend on the board name and on the content of every sketch file, taken in
  // inoFiles_ then sources_ order, so an unchanged sketch gives identical files and any edit
  // changes them; an unreadable file adds nothing.
  [[nodiscard]] std::uint64_t seed() const {
    std::uint64_t hash = fnv(14695981039346656037ULL, fqbn_.Base());
    for (const auto& file : inoFiles_) {
      hash = fnv(hash, ReadText(file).value_or(""));
    }
    for (const auto& file : sources_) {
      hash = fnv(hash, ReadText(file).value_or(""));
    }
    return hash;
  }

  bool writeOutputs() {
    std::error_code ec;
    const std::string given = context_.args.Value("build-path");
    buildPath_ = given.empty() ? defaultBuildPath() : fs::absolute(given, ec).lexically_normal();
    // Firmware goes into the build path first, then into "--output-dir" if given, then with
    // "--export-binaries" into build/<vendor>.<arch>.<board> inside the sketch, e.g.
    // build/arduino.avr.uno; the first failed write ends the step.
    std::vector<fs::path> dirs{buildPath_};
    if (const std::string out = context_.args.Value("output-dir"); !out.empty()) {
      dirs.push_back(fs::absolute(out, ec).lexically_normal());
    }
    if (context_.args.Has("export-binaries")) {
      std::string name = fqbn_.Base();
      std::replace(name.begin(), name.end(), ':', '.');
      dirs.push_back(sketchDir_ / "build" / name);
    }
    const std::string sketch = sketchDir_.filename().string();
    for (const auto& dir : dirs) {
      std::string error;
      if (!WriteFirmware(dir, sketch, family_, sizes_, seed(), error)) {
        return fail(error);
      }
    }
    return true;
  }

  void printTables() {
    // The library table prints only when a library was used; the platform table always prints.
    if (!used_.empty()) {
      std::vector<std::vector<std::string>> rows{{"Used library", "Version", "Path"}};
      for (const auto& library : used_) {
        rows.push_back({library.name, library.version, library.dir.string()});
      }
      output_.Out("");
      // table() ends with a line feed and Out adds its own, so the last character is dropped.
      output_.Out(table(rows).substr(0, table(rows).size() - 1));
    }
    const std::vector<std::vector<std::string>> platform{
        {"Used platform", "Version", "Path"},
        {platform_->vendor + ":" + platform_->architecture, platform_->version,
         platform_->dir.string()}};
    output_.Out("");
    output_.Out(table(platform).substr(0, table(platform).size() - 1));
  }

  [[nodiscard]] bj::array diagnosticsJSON() const {
    bj::array out;
    for (const auto& diagnostic : diagnostics_) {
      out.push_back({{"severity", diagnostic.severity},
                     {"message", diagnostic.message},
                     {"file", diagnostic.file.string()},
                     {"line", diagnostic.line},
                     {"column", diagnostic.column}});
    }
    return out;
  }

  const Context& context_;
  Output& output_;
  std::string error_;
  fs::path sketchDir_;
  std::vector<fs::path> inoFiles_;
  std::vector<fs::path> sources_;
  FQBN fqbn_;
  std::optional<InstalledPlatform> platform_;
  std::vector<Library> used_;
  std::vector<SourceDiagnostic> diagnostics_;
  std::uintmax_t sourceBytes_ = 0;
  BoardFamily family_;
  Sizes sizes_;
  bool sized_ = false;
  fs::path buildPath_;
};

}  // namespace

// In the JSON form the document is written once the run has ended, success or not, and holds
// everything Output kept; in text form everything was already printed during the run.
int Compile(const Context& context) {
  Output output(context.args.JSON());
  CompileRun run(context, output);
  const int status = run.Execute();
  if (context.args.JSON()) {
    WriteJSON(run.JSON(status == 0));
  }
  return status;
}

}  // namespace kavrolab::clidouble
