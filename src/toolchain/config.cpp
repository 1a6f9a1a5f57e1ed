/*
 * Renders the CLI configuration from the manager's index URLs, folder layout and optional proxy,
 * and writes it to the config path. WriteConfig ties the steps together: it copies the URL list,
 * asks the system-proxy callback for a proxy, builds the text with configText and passes it to
 * writeConfigFile, all under configMu_ so whole writes never interleave.
 */
#include "toolchain/config.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "toolchain/manager.hpp"

namespace kavrolab::toolchain {
namespace {

constexpr std::string_view kHeader =
    "# Ditulis otomatis oleh Kavro Lab Local Agent. Perubahan manual akan ditimpa.\n";

// Builds "<op> <path>: <reason>" from an errno value, lower-casing only the first letter of the
// system message, so a reason beginning "No such" reads "no such".
base::Error fileError(std::string_view op, const std::filesystem::path& path, int error) {
  std::string reason = std::generic_category().message(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return base::Error(std::string(op) + " " + path.string() + ": " + reason);
}

}  // namespace

// Example: it's becomes 'it''s', and an empty value becomes two apostrophes.
std::string quoteYAML(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  out += '\'';
  return out;
}

std::string configText(const std::vector<std::string>& urls, const base::Layout& layout,
                       const std::optional<std::string>& proxy) {
  std::string text(kHeader);
  text += "board_manager:\n";
  text += "  additional_urls:\n";
  for (const auto& url : urls) {
    text += "    - " + quoteYAML(url) + "\n";
  }
  text += "directories:\n";
  text += "  data: " + quoteYAML(layout.Data.string()) + "\n";
  text += "  downloads: " + quoteYAML(layout.Downloads.string()) + "\n";
  text += "  user: " + quoteYAML(layout.User.string()) + "\n";
  text += "build_cache:\n";
  text += "  path: " + quoteYAML((layout.Arduino / "build-cache").string()) + "\n";
  text += "  ttl: 720h\n";
  text += "  compilations_before_purge: 20\n";
  text += "library:\n";
  text += "  enable_unsafe_install: false\n";
  text += "locale: en\n";
  text += "logging:\n";
  text += "  level: warn\n";
  text += "network:\n";
  text += "  connection_timeout: 120s\n";
  if (proxy) {
    text += "  proxy: " + quoteYAML(*proxy) + "\n";
  }
  text += "output:\n";
  text += "  no_color: true\n";
  text += "updater:\n";
  text += "  enable_notification: false\n";
  return text;
}

base::Status writeConfigFile(const std::filesystem::path& path, std::string_view text) {
  // errno is cleared before each step so a failure that sets none is reported as EIO instead of a
  // stale code.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return fileError("open", path, errno != 0 ? errno : EIO);
  }
  std::error_code ec;
  // The mode is replaced while the file is still empty, before any text is written to it.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  if (ec) {
    return fileError("chmod", path, ec.value());
  }
  errno = 0;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  // Checked after close so that errors surfacing only when the buffered text is flushed are caught
  // too.
  if (!file) {
    return fileError("write", path, errno != 0 ? errno : EIO);
  }
  return base::Ok();
}

base::Status Manager::WriteConfig() {
  // Held over the copy and the write, so writers take turns and the last
  // one writes the latest URLs; stateMu_ is held only for the copy.
  const std::lock_guard writing(configMu_);
  const std::vector<std::string> current = urls();
  std::optional<std::string> proxy;
  if (options_.systemProxy) {
    proxy = options_.systemProxy();
    // An empty proxy string counts as none, so the text gets no proxy line.
    if (proxy && proxy->empty()) {
      proxy.reset();
    }
  }
  return writeConfigFile(configPath(), configText(current, layout_, proxy));
}

}  // namespace kavrolab::toolchain
