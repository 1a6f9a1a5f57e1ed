// JSON answers, the error envelope and the size-limited body reader.
#include "http/envelope.hpp"

#include "base/format.hpp"
#include "base/json.hpp"

namespace kavrolab::http {
namespace {

namespace bj = boost::json;

// Far deeper than any request nests; the parser keeps its stack on the heap.
constexpr std::size_t kMaxJSONDepth = 10000;

// Empty step and detail become JSON null in the envelope, so the web application receives null
// instead of an empty string.
bj::value nullIfEmpty(const std::string& text) {
  if (text.empty()) {
    return nullptr;
  }
  return bj::string(text);
}

// Names the JSON kind in decoding failure messages. All three numeric kinds read as "number", so
// an integer and a fraction look alike there. The trailing "value" is reached only for a kind
// outside the switch.
std::string_view kindName(const bj::value& value) {
  switch (value.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "bool";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "number";
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "value";
}

}  // namespace

// Order matters: an error carrying an HTTP status anywhere in its chain wins over a coded one, and
// it is returned unchanged and unmasked. A coded error keeps its code and message but loses its
// step (the empty argument), and only its detail is home-masked.
base::Error classifyError(const base::Error& error, const base::HomeMask& mask) {
  if (const base::Error* answer = error.FirstWithStatus()) {
    return *answer;
  }
  if (const base::Error* coded = error.FirstCoded()) {
    return base::Error::Answer(500, coded->code(), coded->message(), {},
                               mask.Apply(coded->detail()));
  }
  // Everything else becomes the internal error, with the whole error text, masked, as detail.
  return base::Error::Of(kInternalError, {}, mask.Apply(error.Text()));
}

void writeJSON(server::Response& response, int status, const bj::value& value) {
  std::string body = base::json::Serialize(value);
  // The line break is part of the body; callers of writeJSONText must include their own.
  body += '\n';
  writeJSONText(response, status, std::move(body));
}

void writeJSONText(server::Response& response, int status, std::string json) {
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  response.status = status;
  response.body = std::move(json);
}

void writeError(server::Response& response, const base::Error& error, const base::HomeMask& mask) {
  const base::Error e = classifyError(error, mask);
  bj::object envelope;
  // boost::json::object keeps insertion order, so the keys are serialised in the order written
  // here: detail, error_code, message, step.
  envelope["detail"] = nullIfEmpty(e.detail());
  envelope["error_code"] = e.code();
  envelope["message"] = e.message();
  envelope["step"] = nullIfEmpty(e.step());
  writeJSON(response, e.httpStatus(), envelope);
}

base::Error malformedRequest(std::string detail) {
  return base::Error::Of(kRequestMalformed, std::string(kStepPreparingRequest), std::move(detail));
}

base::Result<std::optional<bj::value>> readJSONValue(const server::Request& request,
                                                     std::int64_t limit) {
  // The server keeps at most its cap + 1 bytes, so a cut body is too long
  // for every route whose limit is within the cap.
  if (request.bodyTruncated || static_cast<std::int64_t>(request.body.size()) > limit) {
    // A body of exactly `limit` bytes passes; one byte more, or any truncated body, ends here with
    // 413, the step and no detail.
    return base::Error::Of(kPayloadTooLarge, std::string(kStepPreparingRequest));
  }
  // A body of only white space counts as empty, and readJSON then leaves its target unchanged.
  if (base::TrimSpace(request.body).empty()) {
    return std::optional<bj::value>();
  }
  bj::parse_options options;
  options.max_depth = kMaxJSONDepth;
  // Invalid UTF-8 in strings is kept and replaced when written back, as the
  // web application's own decoder would.
  options.allow_invalid_utf8 = true;
  // The empty first argument gives the parser its default storage.
  bj::stream_parser parser({}, options);
  bj::error_code ec;
  // write_some stops after the first complete value; the rest is ignored.
  parser.write_some(request.body.data(), request.body.size(), ec);
  // A value that may still go on (a number at the very end) needs finish;
  // finishing a value that is already done would count the rest as input.
  if (!ec && !parser.done()) {
    parser.finish(ec);
  }
  if (ec) {
    // The parser's own message becomes the detail of the 400 envelope.
    return malformedRequest(ec.message());
  }
  return std::optional<bj::value>(parser.release());
}

// A null document leaves both object_ and failure_ empty, so every read is a no-op and status() is
// ok. Any other non-object fails at once; an array, for example, gives "json: cannot decode array
// into an object".
MemberReader::MemberReader(const bj::value& value) {
  if (value.is_object()) {
    object_ = &value.as_object();
  } else if (!value.is_null()) {
    failure_ = base::Format("json: cannot decode %s into an object", kindName(value));
  }
}

// Because every reader passes through here and it returns nullptr once failure_ is set, only the
// first failure is kept and later fields stay untouched.
const bj::value* MemberReader::member(std::string_view key) {
  if (object_ == nullptr || !failure_.empty()) {
    return nullptr;
  }
  const bj::value* found = object_->if_contains(key);
  if (found == nullptr || found->is_null()) {
    return nullptr;
  }
  return found;
}

void MemberReader::fail(std::string_view key, const bj::value& got, std::string_view want) {
  failure_ =
      base::Format("json: cannot decode %s into member %q of type %s", kindName(got), key, want);
}

MemberReader& MemberReader::String(std::string_view key, std::string& out) {
  if (const bj::value* v = member(key)) {
    if (v->is_string()) {
      out = std::string(v->as_string());
    } else {
      fail(key, *v, "string");
    }
  }
  return *this;
}

MemberReader& MemberReader::Int(std::string_view key, std::int64_t& out) {
  if (const bj::value* v = member(key)) {
    if (v->is_int64()) {
      out = v->as_int64();
    } else if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v->as_uint64());
    } else {
      fail(key, *v, "integer");
    }
  }
  return *this;
}

MemberReader& MemberReader::Bool(std::string_view key, bool& out) {
  if (const bj::value* v = member(key)) {
    if (v->is_bool()) {
      out = v->as_bool();
    } else {
      fail(key, *v, "bool");
    }
  }
  return *this;
}

// An explicit null clears the list, unlike the other readers. This check must come before
// member(), which treats null as absent.
MemberReader& MemberReader::Strings(std::string_view key, std::vector<std::string>& out) {
  if (object_ != nullptr && failure_.empty()) {
    if (const bj::value* v = object_->if_contains(key); v != nullptr && v->is_null()) {
      out.clear();
      return *this;
    }
  }
  const bj::value* v = member(key);
  if (v == nullptr) {
    return *this;
  }
  if (!v->is_array()) {
    fail(key, *v, "list of strings");
    return *this;
  }
  // Items are collected locally, so a bad element leaves `out` as it was. For example, ["a", 1]
  // fails on 1 and keeps the previous list.
  std::vector<std::string> items;
  for (const bj::value& item : v->as_array()) {
    if (!item.is_string()) {
      fail(key, item, "list of strings");
      return *this;
    }
    items.emplace_back(item.as_string());
  }
  out = std::move(items);
  return *this;
}

// Unlike the others, this skips member(): a null member is copied as null, and only an absent one
// leaves `out` unchanged.
MemberReader& MemberReader::Value(std::string_view key, bj::value& out) {
  if (object_ != nullptr && failure_.empty()) {
    if (const bj::value* v = object_->if_contains(key)) {
      out = *v;
    }
  }
  return *this;
}

// The failure is a plain error without an HTTP status; readJSON turns its text into the 400
// envelope through malformedRequest.
base::Status MemberReader::status() const {
  if (failure_.empty()) {
    return base::Ok();
  }
  return base::Error(failure_);
}

}  // namespace kavrolab::http
