// Writing to the standard streams the way the tool's output reaches the
// agent: standard output is buffered and flushed after every piece, so the
// order between the two streams is the order of the writes.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli_args.hpp"

namespace kavrolab::clidouble {

enum class Stream { kStdout, kStderr };

void Write(Stream stream, std::string_view text);
// `text` `times` times, written in large blocks.
void WriteRepeated(Stream stream, std::string_view text, std::size_t times);

// An error as the real tool reports it: {"error": "..."} on standard error
// with "--format json", else the message and a line feed.
void WriteError(const Args& args, std::string_view message);

}  // namespace kavrolab::clidouble
