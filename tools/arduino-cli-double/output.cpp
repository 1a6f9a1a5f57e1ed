#include "output.hpp"

#include <boost/json.hpp>
#include <cstdio>
#include <string>

namespace kavrolab::clidouble {
namespace {

std::FILE* file(Stream stream) {
  return stream == Stream::kStdout ? stdout : stderr;
}

}  // namespace

void Write(Stream stream, std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), file(stream));
  std::fflush(file(stream));
}

void WriteRepeated(Stream stream, std::string_view text, std::size_t times) {
  if (text.empty() || times == 0) {
    return;
  }
  constexpr std::size_t kBlock = 256 * 1024;
  // Copies of `text` per block, never fewer than one: a 100-byte text gives 262144 / 100 = 2621
  // copies, and a text over 256 KiB gives a single copy.
  const std::size_t perBlock = std::max<std::size_t>(1, kBlock / text.size());
  std::string block;
  block.reserve(perBlock * text.size());
  for (std::size_t i = 0; i < perBlock; ++i) {
    block.append(text);
  }
  std::fflush(stdout);
  for (std::size_t left = times; left > 0;) {
    const std::size_t now = std::min(left, perBlock);
    if (std::fwrite(block.data(), 1, now * text.size(), file(stream)) != now * text.size()) {
      return;  // the reader went away
    }
    left -= now;
  }
  std::fflush(file(stream));
}

void WriteError(const Args& args, std::string_view message) {
  if (args.JSON()) {
    boost::json::object doc;
    doc["error"] = message;
    Write(Stream::kStderr, boost::json::serialize(doc) + "\n");
  } else {
    Write(Stream::kStderr, std::string(message) + "\n");
  }
}

}  // namespace kavrolab::clidouble
