// The allocator HTTP/2 sessions use. nghttp2 reserves a frame buffer of
// 16 KiB per session, of which an idle connection only ever writes the
// first few hundred bytes; from the heap, the whole block would stay
// resident once reused. Blocks that large get pages of their own instead.
#pragma once

#include <nghttp2/nghttp2.h>

namespace kavrolab::server {

// Allocation functions for nghttp2_session_server_new3; stateless, so one
// value serves every session.
[[nodiscard]] nghttp2_mem* Http2Memory();

}  // namespace kavrolab::server
