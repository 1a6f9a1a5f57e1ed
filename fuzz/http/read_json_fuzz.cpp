// readJSON on arbitrary bodies (the first byte picks the limit): it either
// decodes, or fails with the 400 or 413 envelope, which writeError turns
// into valid JSON.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/envelope.hpp"
#include "http/route_table.hpp"

namespace {

// One member of each kind MemberReader offers, so a single body reaches the string, integer,
// boolean, string list and raw value readers.
struct request {
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  std::vector<std::string> list;
  boost::json::value extra;
};

kavrolab::base::Status decodeJSON(const boost::json::value& value, request& target) {
  return kavrolab::http::MemberReader(value)
      .String("name", target.name)
      .Int("count", target.count)
      .Bool("flag", target.flag)
      .Strings("list", target.list)
      .Value("extra", target.extra)
      .status();
}

void check(const kavrolab::base::Status& status) {
  if (status.ok()) {
    return;
  }
  // Only the first error carrying an HTTP status is checked; a failure without one aborts as well.
  const kavrolab::base::Error* e = status.error().FirstWithStatus();
  if (e == nullptr || (e->httpStatus() != 400 && e->httpStatus() != 413) ||
      e->step() != "preparing_request") {
    std::abort();
  }
  kavrolab::server::Response response;
  kavrolab::http::writeError(response, status.error(), {});
  boost::system::error_code ec;
  (void)boost::json::parse(response.body, ec);
  if (ec) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to pick the limit from.
  if (size == 0) {
    return 0;
  }
  kavrolab::server::Request req;
  req.method = "POST";
  req.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte under 128 keeps the small body limit; from 128 up it gives a limit of 0 to 127,
  // e.g. 133 gives 5, so even short bodies can exceed it.
  const std::int64_t limit = data[0] < 128 ? kavrolab::http::kSmallBodyLimit : data[0] - 128;
  request typed;
  check(kavrolab::http::readJSON(req, limit, typed));
  boost::json::value plain;
  // The same body goes through the untyped decode path as well.
  check(kavrolab::http::readJSON(req, limit, plain));
  return 0;
}
