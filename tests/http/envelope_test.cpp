// The JSON answer, the error envelope and its classification, and the
// size-limited body reader.
#include "http/envelope.hpp"

#include <gtest/gtest.h>

#include "handler_call.hpp"
#include "http/route_table.hpp"

namespace kavrolab::http {
namespace {

namespace bj = boost::json;
using apitest::BodyJSON;
using apitest::MakeRequest;

// Later tests show this mask turning each "/home/ana" in a detail text into "~".
const base::HomeMask kMask("/home/ana");

// A fresh Response ensures that every header and the body come from writeError alone.
server::Response written(const base::Error& error) {
  server::Response response;
  writeError(response, error, kMask);
  return response;
}

// The whole body is compared byte for byte: keys in alphabetical order, null step and detail, and
// a trailing newline. The JSON headers and no-store caching are set as well.
TEST(Envelope, AnswerWithoutStepOrDetailHasNullMembersInKeyOrder) {
  const server::Response response = written(base::Error::Of(kHostForbidden));
  EXPECT_EQ(response.status, 421);
  EXPECT_EQ(response.body, R"({"detail":null,"error_code":"AGENT_HOST_FORBIDDEN",)"
                           R"("message":"Host tidak diizinkan.","step":null})"
                           "\n");
  EXPECT_EQ(response.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.headers.Get("Cache-Control"), "no-store");
}

// The Answer's detail keeps "/home/ana" unmasked, and wrapping does not hide the status, step or
// detail of the inner Answer.
TEST(Envelope, AnswerKeepsStepAndDetailUnmaskedEvenWhenWrapped) {
  const base::Error original =
      base::Error::Answer(409, "TC_BUSY", "Sibuk.", "installing", "/home/ana/x");
  const base::Error wrapped = base::Error::Wrap("konteks", original);
  const server::Response response = written(wrapped);
  EXPECT_EQ(response.status, 409);
  const bj::value body = BodyJSON(response);
  EXPECT_EQ(body.at("error_code"), "TC_BUSY");
  EXPECT_EQ(body.at("message"), "Sibuk.");
  EXPECT_EQ(body.at("step"), "installing");
  EXPECT_EQ(body.at("detail"), "/home/ana/x");
}

// Text() of an Answer is its message alone. Has and FirstWithStatus look through the wrap to the
// inner Answer, which supplies the 413.
TEST(Envelope, AnswerIsFoundThroughWrapsAndPrintsItsMessageOnly) {
  const base::Error original =
      base::Error::Answer(413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE", "Paket source terlalu besar.",
                          "preparing_request", "d");
  EXPECT_EQ(original.Text(), "Paket source terlalu besar.");
  const base::Error error = base::Error::Wrap("konteks", original);
  EXPECT_TRUE(error.Has("DIRECT_BUILD_PAYLOAD_TOO_LARGE"));
  const base::Error* found = error.FirstWithStatus();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, original);
  EXPECT_EQ(found->httpStatus(), 413);
  // A status-returning function can return the answer as it is.
  const base::Status status = [] { return base::Error::Of(kControlForbidden); }();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().httpStatus(), 403);
}

// A Coded error has no status, so it is answered with 500. Its code and message are kept, every
// home path in its detail is masked, and the step it was given is dropped.
TEST(Envelope, CodedErrorKeepsCodeAndMessageWithMaskedDetailAndNoStep) {
  const base::Error coded = base::Error::Coded("TC_CORE_MISSING", "Core belum dipasang.",
                                               "lihat /home/ana/a dan /home/ana/b", "step");
  const server::Response response = written(base::Error::Wrap("konteks", coded));
  EXPECT_EQ(response.status, 500);
  const bj::value body = BodyJSON(response);
  EXPECT_EQ(body.at("error_code"), "TC_CORE_MISSING");
  EXPECT_EQ(body.at("message"), "Core belum dipasang.");
  EXPECT_EQ(body.at("detail"), "lihat ~/a dan ~/b");
  EXPECT_TRUE(body.at("step").is_null());
}

// A plain error becomes the generic internal code and message, and its masked text becomes the
// detail.
TEST(Envelope, PlainErrorIsInternalWithMaskedTextAsDetail) {
  const server::Response response =
      written(base::Error("open /home/ana/x: gagal, lagi /home/ana/y"));
  EXPECT_EQ(response.status, 500);
  const bj::value body = BodyJSON(response);
  EXPECT_EQ(body.at("error_code"), "AGENT_INTERNAL_ERROR");
  EXPECT_EQ(body.at("message"), "Terjadi kesalahan pada Local Agent.");
  EXPECT_EQ(body.at("detail"), "open ~/x: gagal, lagi ~/y");
  EXPECT_TRUE(body.at("step").is_null());
}

// Status-like text in the wrap message or the coded message never gives a status; only an Answer
// carries one, so classification falls back to 500.
TEST(Envelope, CodedErrorsWithoutStatusAreNotAnswersWhateverTheirText) {
  const base::Error coded =
      base::Error::Wrap("\x01http-status:200", base::Error::Coded("X", "http-status:409"));
  EXPECT_EQ(coded.FirstWithStatus(), nullptr);
  EXPECT_EQ(classifyError(coded, kMask).httpStatus(), 500);
}

// writeJSON keeps headers set before it, leaves '<', '>' and '&' unescaped, and ends the body with
// a newline.
TEST(Envelope, WriteJSONLeavesHtmlCharactersUnescapedAndEndsWithLineBreak) {
  server::Response response;
  response.headers.Add("Access-Control-Allow-Origin", "https://a.test");
  writeJSON(response, 202, bj::object{{"s", "<b>&amp;</b>"}});
  EXPECT_EQ(response.status, 202);
  EXPECT_EQ(response.body, "{\"s\":\"<b>&amp;</b>\"}\n");
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Origin"), "https://a.test");
}

// --- readJSON -------------------------------------------------------------

struct sample {
  // Every field starts at a sentinel value, so a test can tell whether a member was written,
  // skipped or cleared.
  std::string name = "unset";
  std::int64_t count = -1;
  bool flag = false;
  // The non-empty default shows that a null "list" clears the vector rather than leaving it alone.
  std::vector<std::string> list{"keep"};
};

// The read steps are chained on MemberReader, and status() reports the outcome of the whole chain.
base::Status decodeJSON(const bj::value& value, sample& target) {
  return MemberReader(value)
      .String("name", target.name)
      .Int("count", target.count)
      .Bool("flag", target.flag)
      .Strings("list", target.list)
      .status();
}

// The default limit of 64 bytes keeps the over-limit case small.
base::Status read(std::string body, sample& target, std::int64_t limit = 64) {
  return readJSON(MakeRequest("POST", "/x", {}, std::move(body)), limit, target);
}

// Every readJSON failure is an Answer with the step "preparing_request". The helper checks that
// step together with status, code and message.
void expectAnswer(const base::Status& status, int code, std::string_view errorCode,
                  std::string_view message) {
  ASSERT_FALSE(status.ok());
  const base::Error* e = status.error().FirstWithStatus();
  ASSERT_NE(e, nullptr) << status.error().Text();
  EXPECT_EQ(e->httpStatus(), code);
  EXPECT_EQ(e->code(), errorCode);
  EXPECT_EQ(e->message(), message);
  EXPECT_EQ(e->step(), "preparing_request");
}

// The object is padded with spaces to exactly 64 bytes and is accepted. At 65 bytes the body is
// refused with 413 before anything is decoded, so the target keeps "unset".
TEST(ReadJSON, BodyOfExactlyTheLimitIsReadAndOneMoreIsTooLarge) {
  std::string exact = R"({"name":"x"})";
  exact.resize(64, ' ');
  sample target;
  ASSERT_TRUE(read(exact, target).ok());
  EXPECT_EQ(target.name, "x");

  sample untouched;
  expectAnswer(read(exact + " ", untouched), 413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE",
               "Paket source terlalu besar.");
  EXPECT_EQ(untouched.name, "unset");
}

// The server's truncation flag alone gives 413, even though the body that is present, "{}", is
// tiny and valid.
TEST(ReadJSON, BodyCutShortByTheServerIsTooLarge) {
  server::Request request = MakeRequest("POST", "/x", {}, "{}");
  request.bodyTruncated = true;
  bj::value target;
  expectAnswer(readJSON(request, kSmallBodyLimit, target), 413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE",
               "Paket source terlalu besar.");
}

// An empty or whitespace-only body counts as success and decodes nothing, so every field keeps its
// sentinel.
TEST(ReadJSON, EmptyOrBlankBodyLeavesTargetUnchanged) {
  for (const std::string body : {"", "   ", "\r\n\t "}) {
    sample target;
    ASSERT_TRUE(read(body, target).ok()) << '"' << body << '"';
    EXPECT_EQ(target.name, "unset");
    EXPECT_EQ(target.count, -1);
  }
}

// Each of these bodies fails to parse, giving 400 with a non-empty detail taken from the parser.
TEST(ReadJSON, MalformedBodyIsBadRequestWithParserDetail) {
  for (const std::string body : {"{", "[1,", "{\"name\":}", "nope", "{\"a\":1,}"}) {
    sample target;
    const base::Status status = read(body, target);
    expectAnswer(status, 400, "AGENT_REQUEST_INVALID", "Format JSON permintaan tidak valid.");
    EXPECT_FALSE(status.error().FirstWithStatus()->detail().empty()) << body;
  }
}

// Only the first JSON value is parsed, and anything after it is ignored, even text that is not
// JSON. "12 34" therefore reads as 12.
TEST(ReadJSON, OnlyTheFirstValueIsDecoded) {
  sample target;
  ASSERT_TRUE(read(R"({"name":"a"} trailing {"name":"b"})", target).ok());
  EXPECT_EQ(target.name, "a");
  bj::value value;
  ASSERT_TRUE(readJSON(MakeRequest("POST", "/x", {}, "{} trailing"), 64, value).ok());
  EXPECT_EQ(value, bj::object());
  ASSERT_TRUE(readJSON(MakeRequest("POST", "/x", {}, "12 34"), 64, value).ok());
  EXPECT_EQ(value, 12);
  ASSERT_TRUE(readJSON(MakeRequest("POST", "/x", {}, "7"), 64, value).ok());
  EXPECT_EQ(value, 7);
}

// Members with no matching field, such as "extra", are skipped. In the null case below, null
// leaves scalar fields at their sentinels but empties the list.
TEST(ReadJSON, MembersMapOntoFieldsAndUnknownOnesAreIgnored) {
  sample target;
  ASSERT_TRUE(
      read(R"({"name":"n","count":7,"flag":true,"list":["a","b"],"extra":{"x":[1]}})", target, 256)
          .ok());
  EXPECT_EQ(target.name, "n");
  EXPECT_EQ(target.count, 7);
  EXPECT_TRUE(target.flag);
  EXPECT_EQ(target.list, (std::vector<std::string>{"a", "b"}));

  sample nulls;
  ASSERT_TRUE(read(R"({"name":null,"count":null,"list":null})", nulls).ok());
  EXPECT_EQ(nulls.name, "unset");
  EXPECT_EQ(nulls.count, -1);
  EXPECT_TRUE(nulls.list.empty());
}

// Each body gives 400: a string where a number is expected, 1.5, 1e2 (rejected even though it
// equals 100), a value above the int64 range, a number inside the string list, or a top level that
// is not an object.
TEST(ReadJSON, MemberOfTheWrongTypeIsBadRequestNamingIt) {
  const std::string bodies[] = {R"({"name":5})",
                                R"({"count":"5"})",
                                R"({"count":1.5})",
                                R"({"count":1e2})",
                                R"({"flag":"yes"})",
                                R"({"list":[1]})",
                                R"({"count":18446744073709551615})",
                                R"([])",
                                R"("text")"};
  for (const std::string& body : bodies) {
    sample target;
    const base::Status status = read(body, target);
    expectAnswer(status, 400, "AGENT_REQUEST_INVALID", "Format JSON permintaan tidak valid.");
    EXPECT_FALSE(status.error().FirstWithStatus()->detail().empty()) << body;
  }
  // The detail names the offending member in quotes, e.g. "count".
  sample target;
  const base::Status status = read(R"({"count":"5"})", target);
  EXPECT_NE(status.error().FirstWithStatus()->detail().find("\"count\""), std::string::npos);
}

// 5000 brackets of nesting (10000 bytes, under the 16384 limit) are accepted. The invalid UTF-8
// byte 0xff is kept verbatim in the decoded string.
TEST(ReadJSON, DeepNestingAndInvalidUTF8AreAccepted) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  bj::value value;
  EXPECT_TRUE(readJSON(MakeRequest("POST", "/x", {}, deep), 16384, value).ok());
  sample target;
  ASSERT_TRUE(read("{\"name\":\"a\xff\"}", target).ok());
  EXPECT_EQ(target.name, "a\xff");
}

}  // namespace
}  // namespace kavrolab::http
