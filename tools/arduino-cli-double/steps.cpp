/*
 * Carries out a rule's steps in array order. In each step object, the first recognised key picks
 * the action: write text or a repeated byte, copy a file, sleep, block forever, start a sleeping
 * child, or run the command's built-in behaviour. RunRule folds the built-in's status into the
 * exit status, and the rule's "exit" key overrides it. Children started by "spawn" re-run this
 * executable in the "__sleep" mode that SleepMode serves.
 */
#include "steps.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "output.hpp"
#include "platform/process_group.hpp"
#include "platform/process_info.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

// Falls back when the key is absent or holds anything other than a JSON integer, such as a double
// or a string.
std::int64_t number(const bj::object& step, std::string_view key, std::int64_t fallback) {
  const auto* value = step.if_contains(key);
  if (value == nullptr) {
    return fallback;
  }
  if (value->is_int64()) {
    return value->as_int64();
  }
  return value->is_uint64() ? static_cast<std::int64_t>(value->as_uint64()) : fallback;
}

// Negative counts clamp to zero, so {"repeat": -3} writes nothing instead of becoming a huge
// size_t.
std::size_t count(const bj::object& step, std::string_view key, std::int64_t fallback) {
  return static_cast<std::size_t>(std::max<std::int64_t>(0, number(step, key, fallback)));
}

std::string text(const bj::object& step, std::string_view key) {
  const auto* value = step.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

Stream target(const bj::object& step) {
  // Only the exact string "stderr" selects stderr; a missing or non-string "to" means stdout.
  return text(step, "to") == "stderr" ? Stream::kStderr : Stream::kStdout;
}

void spawn(const bj::object& options) {
  // The child sleeps 60000 ms unless "sleep_ms" is given; a new session is asked for only when
  // "new_session" is the boolean true.
  const std::string sleep = std::to_string(number(options, "sleep_ms", 60'000));
  std::error_code ec;
  const int pid = platform::StartInheriting({platform::ExecutablePath().string(), "__sleep", sleep},
                                            options.contains("new_session") &&
                                                options.at("new_session").is_bool() &&
                                                options.at("new_session").as_bool(),
                                            ec);
  const std::string pidFile = text(options, "pid_file");
  if (!ec && !pidFile.empty()) {
    // Written through a temporary name so a reader never sees half of it.
    const std::string partial = pidFile + ".part";
    std::ofstream(partial, std::ios::trunc) << pid << "\n";
    std::filesystem::rename(partial, pidFile, ec);
  }
}

void copyFile(const std::string& path, Stream stream) {
  std::ifstream in(path, std::ios::binary);
  std::string block(64 * 1024, '\0');
  // A short last read fails the stream but leaves gcount above zero, so the tail is still written;
  // the next read gets zero bytes and ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    Write(stream, std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
}

// Runs one step; the built-in's exit status when the step ran it.
std::optional<int> runStep(const bj::object& step, const std::function<int()>& builtin) {
  // Keys are tried in this order and only the first one present acts, so a step with both "write"
  // and "builtin" only writes.
  if (step.contains("write")) {
    WriteRepeated(target(step), text(step, "write"), count(step, "repeat", 1));
  } else if (step.contains("fill")) {
    const std::string byte = text(step, "char");
    // Only the first byte of "char" is used, and "x" when it is empty; {"fill": 4, "char": "ab"}
    // passes "a" with a count of 4.
    WriteRepeated(target(step), byte.empty() ? "x" : byte.substr(0, 1), count(step, "fill", 0));
  } else if (step.contains("file")) {
    copyFile(text(step, "file"), target(step));
  } else if (step.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(step, "sleep_ms", 0)));
  } else if (step.contains("hang")) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } else if (const auto* options = step.if_contains("spawn"); options && options->is_object()) {
    spawn(options->as_object());
  } else if (step.contains("builtin")) {
    return builtin();
  }
  return std::nullopt;
}

}  // namespace

int RunRule(const bj::object& rule, const std::function<int()>& builtin) {
  std::optional<int> builtinStatus;
  if (const auto* steps = rule.if_contains("steps"); steps != nullptr && steps->is_array()) {
    for (const auto& step : steps->as_array()) {
      if (step.is_object()) {
        // Non-object steps are skipped; when several steps run the built-in, the last status is
        // kept.
        if (auto status = runStep(step.as_object(), builtin)) {
          builtinStatus = status;
        }
      }
    }
  }
  // "exit" wins over any built-in status; with neither, the rule exits with 0.
  if (rule.contains("exit")) {
    return static_cast<int>(number(rule, "exit", 0));
  }
  return builtinStatus.value_or(0);
}

int SleepMode(const std::string& milliseconds) {
  std::int64_t ms = 0;
  try {
    // std::stoll takes a leading integer, so "250ms" gives 250; text without a number throws and
    // yields status 2.
    ms = std::stoll(milliseconds);
  } catch (const std::exception&) {
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

}  // namespace kavrolab::clidouble
