// What the stand-in's compile learns from the sources without a compiler:
// a small preprocessor that follows #if/#ifdef/#else/#endif, #define and
// #undef, resolves every active #include against the sketch, the core and
// the libraries (picking a library by the header it provides, as the real
// library detection does), follows includes transitively, and collects
// active #error directives and the first header that cannot be found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kavrolab::clidouble {

struct Library {
  std::string name;
  std::string version;
  std::string location;  // "user" or "platform"
  std::filesystem::path dir;
  std::filesystem::path includeDir;  // "src" of a recursive library, else the folder
  bool recursive = false;
};

// Where includes are looked for, in this order after the including file's
// own folder (quoted includes only): the sketch, the core's folders, the
// headers the core supplies without files here, the libraries.
struct SearchPaths {
  std::filesystem::path sketchDir;
  std::vector<std::filesystem::path> coreDirs;
  std::set<std::string> coreHeaders;
  std::vector<Library> libraries;  // candidates, most preferred first
  std::map<std::string, long long> defines;
};

// A compiler message about one place in a file.
struct SourceDiagnostic {
  std::filesystem::path file;
  int line = 0;
  int column = 0;
  std::string severity;  // "fatal error" or "error"
  std::string message;
  std::string sourceLine;
  std::size_t caretLength = 1;
  std::vector<std::pair<std::filesystem::path, int>> includedFrom;  // innermost first
};

struct ScanResult {
  std::vector<Library> used;  // in the order they were found
  std::vector<SourceDiagnostic> diagnostics;
  bool fatal = false;  // a header is missing; the scan stopped there
  std::uintmax_t sourceBytes = 0;
};

// The library in `dir`, read from its "library.properties" when present.
[[nodiscard]] Library ReadLibrary(const std::filesystem::path& dir, const std::string& location);

// The libraries in a "libraries" folder, sorted by folder name.
[[nodiscard]] std::vector<Library> LibrariesIn(const std::filesystem::path& librariesDir,
                                               const std::string& location);

// Scans the sketch's translation units: `inoFiles` together as one, each of
// `otherSources` on its own, then the sources of every library found.
[[nodiscard]] ScanResult ScanSketch(const SearchPaths& paths,
                                    const std::vector<std::filesystem::path>& inoFiles,
                                    const std::vector<std::filesystem::path>& otherSources);

// Replaces comments by blanks, keeping line breaks and columns.
[[nodiscard]] std::string BlankComments(const std::string& text);

// Evaluates an #if expression; unknown names count as 0.
[[nodiscard]] bool EvaluateCondition(const std::string& expression,
                                     const std::map<std::string, long long>& defines);

}  // namespace kavrolab::clidouble
