/*
 * Reads a small line-based subset of YAML into a boost::json object tree, derives the data,
 * downloads and user folders and the extra board URLs from it, and writes trees back out as YAML.
 * ReadConfig opens the file, runs `parse`, which keeps a stack of nested levels by indentation and
 * reads "key: scalar", "key:" and "- item" lines, and then runs fillFolders. fillFolders falls
 * back to DefaultConfig, which derives its folders from $HOME. YAMLText goes the other way, and
 * `quoted` single-quotes any string that `scalar` would otherwise read differently.
 */
#include "cli_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

// Only spaces, tabs and CR are trimmed, so a CRLF line ending is removed as well.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Reads a scalar; false when a quoted one is not closed.
bool scalar(std::string_view text, std::string& out) {
  text = trim(text);
  out.clear();
  // Inside single quotes, "''" stands for one quote and there are no other escapes. After the
  // closing quote, only blanks or a comment may follow, so 'it''s' reads as it's, while 'a' b
  // fails.
  if (!text.empty() && text.front() == '\'') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') {
        out += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        return trim(text.substr(i + 1)).empty() || trim(text.substr(i + 1)).front() == '#';
      }
    }
    return false;
  }
  // Backslash-n and backslash-t become a newline and a tab, and any other escaped character is
  // kept as is. Text after the closing quote is ignored.
  if (!text.empty() && text.front() == '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '"') {
        return true;
      }
      if (text[i] == '\\' && i + 1 < text.size()) {
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      } else {
        out += text[i];
      }
    }
    return false;
  }
  // A comment needs a blank before the '#', so "a#b" stays whole. Empty text gives an empty value
  // and still succeeds.
  if (const auto comment = text.find(" #"); comment != std::string_view::npos) {
    text = trim(text.substr(0, comment));
  }
  out = std::string(text);
  return true;
}

struct Level {
  // The column a later line must reach to stay at this level: a key's indent plus one.
  std::size_t indent;
  bj::value* node;  // an object, or an array for "- item" lines
};

bool parse(std::istream& in, bj::object& root, std::string& error) {
  // The bottom level is the root at indent 0 and is never popped.
  std::vector<Level> stack = {{0, nullptr}};
  bj::value rootValue = bj::object();
  stack[0].node = &rootValue;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string_view body = trim(line);
    if (body.empty() || body.front() == '#') {
      continue;
    }
    // Only spaces count as indentation; a leading tab gives indent 0.
    const std::size_t indent = line.find_first_not_of(' ');
    // With "a:" at column 0, level indent 1 is pushed, so "  b: x" stays under a, and a following
    // "c: y" at column 0 pops back to the root.
    while (stack.size() > 1 && indent < stack.back().indent) {
      stack.pop_back();
    }
    bj::value& parent = *stack.back().node;
    std::string value;
    if (body.starts_with("- ") || body == "-") {
      // "key:" first creates an empty object, and the first item line turns it into an array. This
      // only happens while it is still empty, so a key line followed by items is rejected.
      if (parent.is_object() && parent.as_object().empty()) {
        parent = bj::array();
      }
      if (!parent.is_array() || !scalar(body.substr(1), value)) {
        error = "yaml: line " + std::to_string(number) + ": did not find expected key";
        return false;
      }
      parent.as_array().emplace_back(value);
      continue;
    }
    const auto colon = body.find(':');
    if (colon == std::string_view::npos || !parent.is_object()) {
      error = "yaml: line " + std::to_string(number) + ": could not find expected ':'";
      return false;
    }
    const std::string key(trim(body.substr(0, colon)));
    const std::string_view rest = trim(body.substr(colon + 1));
    // Nothing after the colon, or only a comment, opens a nested object that receives the more
    // deeply indented lines.
    if (rest.empty() || rest.front() == '#') {
      bj::value& child = parent.as_object()[key] = bj::object();
      stack.push_back({indent + 1, &child});
      continue;
    }
    if (!scalar(rest, value)) {
      error = "yaml: line " + std::to_string(number) + ": found unexpected end of stream";
      return false;
    }
    // Every value is stored as a JSON string, so "jobs: 4" holds "4", not a number.
    parent.as_object()[key] = value;
  }
  // The tree is built in a local value, so `root` changes only when the whole input parses.
  root = std::move(rootValue.as_object());
  return true;
}

// Follows a key path and returns the leaf only if it is a string. A missing key, a non-object
// along the way, a non-string leaf or an empty path gives "". For example,
// {"directories":{"data":"/x"}} with the path directories, data gives "/x".
std::string text(const bj::object& tree, std::initializer_list<std::string_view> path) {
  const bj::object* node = &tree;
  const bj::value* leaf = nullptr;
  for (const auto key : path) {
    leaf = node != nullptr ? node->if_contains(key) : nullptr;
    if (leaf == nullptr) {
      return {};
    }
    node = leaf->if_object();
  }
  return leaf != nullptr && leaf->is_string() ? std::string(leaf->as_string()) : std::string();
}

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  // With HOME unset, the default folders are placed under the current directory.
  return value != nullptr ? value : ".";
}

void fillFolders(CLIConfig& config) {
  const CLIConfig defaults = DefaultConfig();
  const std::string data = text(config.tree, {"directories", "data"});
  config.data = data.empty() ? defaults.data : std::filesystem::path(data);
  const std::string downloads = text(config.tree, {"directories", "downloads"});
  // The downloads folder follows a custom data folder: data "/opt/a" with no downloads entry gives
  // "/opt/a/staging".
  config.downloads = downloads.empty() ? config.data / "staging" : std::filesystem::path(downloads);
  const std::string user = text(config.tree, {"directories", "user"});
  config.user = user.empty() ? defaults.user : std::filesystem::path(user);
  if (const auto* manager = config.tree.if_contains("board_manager")) {
    if (const auto* list =
            manager->is_object() ? manager->as_object().if_contains("additional_urls") : nullptr;
        list != nullptr && list->is_array()) {
      for (const auto& url : list->as_array()) {
        // Non-string entries in additional_urls are skipped.
        if (url.is_string()) {
          config.additionalURLs.emplace_back(url.as_string());
        }
      }
    }
  }
}

std::string quoted(std::string_view value) {
  // A value is left bare only if it is non-empty, has none of YAML's special characters, no blank
  // at either end and no leading dash. Anything else is single-quoted with every quote doubled,
  // which `scalar` reads back, so "a:b" becomes 'a:b' and "" becomes ''.
  const bool plain = !value.empty() &&
                     value.find_first_of(":#'\"{}[],&*!|>%@`") == std::string_view::npos &&
                     value.front() != ' ' && value.back() != ' ' && value.front() != '-';
  if (plain) {
    return std::string(value);
  }
  std::string out = "'";
  for (const char c : value) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

}  // namespace

bool ReadConfig(const std::filesystem::path& path, CLIConfig& config, std::string& error) {
  // Binary mode keeps CR characters, which `trim` then strips.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "open " + path.string() + ": no such file or directory";
    return false;
  }
  // The reset before parsing means a failed parse leaves an empty config whose folders are not
  // filled in.
  config = CLIConfig{};
  if (!parse(in, config.tree, error)) {
    return false;
  }
  fillFolders(config);
  return true;
}

CLIConfig DefaultConfig() {
  CLIConfig config;
  config.data = home() / ".arduino15";
  config.downloads = config.data / "staging";
  config.user = home() / "Arduino";
  return config;
}

std::string YAMLText(const bj::value& tree, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::ostringstream out;
  if (tree.is_object()) {
    for (const auto& [key, value] : tree.as_object()) {
      if (value.is_object() || value.is_array()) {
        // A nested object or array starts on the next line, indented two more. A scalar leaf goes
        // inline after "key: ".
        out << pad << std::string(key) << ":\n" << YAMLText(value, indent + 2);
      } else {
        out << pad << std::string(key) << ": " << YAMLText(value, 0);
      }
    }
  } else if (tree.is_array()) {
    for (const auto& item : tree.as_array()) {
      out << pad << "- " << YAMLText(item, 0);
    }
  } else if (tree.is_string()) {
    out << quoted(tree.as_string()) << "\n";
  } else {
    // Numbers, booleans and null are written in their JSON form, such as true or 3.
    out << bj::serialize(tree) << "\n";
  }
  return out.str();
}

}  // namespace kavrolab::clidouble
