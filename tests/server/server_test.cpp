// The shared-port listener over real sockets on port 0: plain HTTP/1.1,
// HTTPS and HTTP/2 on one port, limits, malformed input, slow handlers and
// shutdown.
#include "server/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "server/tls.hpp"
#include "support/http_client.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpRequest;
using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::Multi;
using testing::RawClient;
using testing::SplitTlsClient;
using ::testing::StartsWith;
using testing::Transfer;
using testing::Wire;

// Requests parked by the handler until the test answers them, from the test
// thread.
class Parking {
 public:
  // The Respond is stored under the lock, and the notification is sent after the lock is released.
  void Park(Respond respond) {
    {
      std::lock_guard lock(mu_);
      parked_.push_back(std::move(respond));
    }
    changed_.notify_all();
  }

  // Returns false if fewer than count requests are parked when the timeout ends. The predicate
  // form also returns at once if the count was already reached, and it ignores spurious wakeups.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return parked_.size() >= count; });
  }

  [[nodiscard]] std::size_t count() {
    std::lock_guard lock(mu_);
    return parked_.size();
  }

  // The parked list is swapped out under the lock, and each Respond is called outside it. A
  // concurrent Park, or server code that the Respond runs, therefore never waits on mu_. Each
  // answer has the default status and the given body.
  void ReleaseAll(std::string body = "released") {
    std::vector<Respond> parked;
    {
      std::lock_guard lock(mu_);
      parked.swap(parked_);
    }
    for (auto& respond : parked) {
      Response response;
      response.body = body;
      respond(std::move(response));
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Respond> parked_;
};

// What the handler saw, by path.
struct Seen {
  // remoteAddress tells connections apart: two requests with the same address and port came over
  // one connection. A path never handled reads back as a default Seen with an empty address.
  std::string remoteAddress;
  std::size_t bodySize = 0;
  bool bodyTruncated = false;
};

// Larger than every window and buffer on the way, and not uniform, so a
// lost or repeated piece shows.
const std::string& bigBody() {
  // Built once on first use from decimal counters joined by commas ("0,1,2,..."), until the text
  // reaches at least 3,000,000 bytes.
  static const std::string body = [] {
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) {
      text += std::to_string(i);
      text += ',';
    }
    return text;
  }();
  return body;
}

class ServerTest : public ::testing::Test {
 protected:
  // Each test gets freshly made certificates, and the test CA from them is what clients trust.
  void SetUp() override { certs_ = testing::MakeServerCertificates(); }

  // Parked requests are released before Shutdown, so shutdown does not wait out its 2-second
  // deadline on handlers that never answer.
  void TearDown() override {
    parking_.ReleaseAll();
    if (server_) {
      server_->Shutdown(std::chrono::steady_clock::now() + 2s);
    }
  }

  ServerConfig config() {
    ServerConfig config;
    // The handler and errorLog capture this, so the fixture must outlive the server it configures.
    config.handler = [this](std::shared_ptr<const Request> request, Respond respond) {
      handle(std::move(request), std::move(respond));
    };
    config.certificateChainPem = certs_.ChainPem();
    config.privateKeyPem = certs_.leafKeyPem;
    // The error log can be written from server threads, so it appends under mu_ just as errors()
    // reads under it.
    config.errorLog = [this](std::string_view text) {
      std::lock_guard lock(mu_);
      errors_.emplace_back(text);
    };
    return config;
  }

  // No port is set in the config, yet Start must succeed with a positive port, so the server is
  // bound to a real port that tests read back through port().
  void Start(ServerConfig c) {
    server_ = std::make_unique<Server>(std::move(c));
    const base::Status started = server_->Start();
    ASSERT_TRUE(started.ok()) << started.error().Text();
    ASSERT_GT(server_->port(), 0);
  }
  void Start() { Start(config()); }

  int port() const { return server_->port(); }

  // A request for `target` that trusts the test CA.
  HttpRequest MakeRequest(std::string target, std::string method = "GET", std::string body = {}) {
    return {.method = std::move(method),
            .path = std::move(target),
            .body = std::move(body),
            .caPem = certs_.caPem,
            .timeout = 15s};
  }

  HttpResponse Fetch(const std::string& target, Wire wire = Wire::kHttp1,
                     const std::string& method = "GET", std::string body = {}) {
    return testing::Fetch(wire, port(), MakeRequest(target, method, std::move(body)));
  }

  std::vector<std::string> errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

  // operator[] inserts a default Seen for an unknown path, so a request the handler never saw
  // shows an empty remoteAddress.
  Seen seen(const std::string& path) {
    std::lock_guard lock(mu_);
    return seen_[path];
  }

  testing::ServerCertificates certs_;
  std::unique_ptr<Server> server_;
  Parking parking_;

 private:
  // "/slow..." parks; "/drop" never answers; "/cap" answers 413 for a cut
  // body; everything else describes the request.
  void handle(std::shared_ptr<const Request> request, Respond respond) {
    {
      std::lock_guard lock(mu_);
      // This is recorded before dispatch, so parked and dropped requests are also visible to
      // seen().
      seen_[request->path] = {request->remoteAddress, request->body.size(), request->bodyTruncated};
    }
    // This prefix match covers "/slow", "/slow-first" and "/slow2".
    if (request->path.starts_with("/slow")) {
      parking_.Park(std::move(respond));
      return;
    }
    if (request->path == "/drop") {
      // Returning without calling respond lets the Respond be destroyed unanswered.
      return;
    }
    if (request->path == "/big") {
      Response big;
      big.body = bigBody();
      respond(std::move(big));
      return;
    }
    if (request->path == "/fixed") {
      Response fixed;
      fixed.body = "fixed body";
      respond(std::move(fixed));
      return;
    }
    Response response;
    if (request->path == "/cap") {
      // A body cut at maxBodyBytes turns into 413, and a whole one into 200.
      response.status = request->bodyTruncated ? 413 : 200;
    }
    response.headers.Add("Content-Type", "text/plain");
    // Tests match substrings of this line, so the order and spelling of the fields matter.
    response.body = "method=" + request->method + " path=" + request->path +
                    " query=" + request->rawQuery + " host=" + request->host +
                    " secure=" + (request->secure ? "1" : "0") +
                    " proto=" + (request->protocol == Protocol::kHttp2 ? "2" : "1.1") +
                    " body=" + request->body;
    respond(std::move(response));
  }

  std::mutex mu_;
  std::vector<std::string> errors_;
  std::map<std::string, Seen> seen_;
};

std::string httpGet(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

TEST_F(ServerTest, PlainTlsAndHttp2ShareThePort) {
  Start();
  struct Case {
    Wire wire;
    long version;
    std::string secure;
    std::string proto;
  };
  // The version is as the client reports it: 11 for HTTP/1.1 and 20 for HTTP/2. HTTP/2 here runs
  // over TLS.
  const Case cases[] = {
      {Wire::kHttp1, 11, "secure=0", "proto=1.1"},
      {Wire::kHttps1, 11, "secure=1", "proto=1.1"},
      {Wire::kHttp2, 20, "secure=1", "proto=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proto + " " + c.secure);
    const HttpResponse t = Fetch("/v1/a%20b?x=%20y", c.wire);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.httpVersion, c.version);
    EXPECT_THAT(t.body, HasSubstr("method=GET path=/v1/a b query=x=%20y"));
    EXPECT_THAT(t.body, HasSubstr("host=127.0.0.1:" + std::to_string(port())));
    EXPECT_THAT(t.body, HasSubstr(c.secure));
    EXPECT_THAT(t.body, HasSubstr(c.proto));
    // The single Content-Length header must equal the received body size.
    EXPECT_THAT(t.Headers("content-length"), ElementsAre(std::to_string(t.body.size())));
  }
  const HttpResponse post = Fetch("/p", Wire::kHttp2, "POST", "data");
  EXPECT_THAT(post.body, HasSubstr("method=POST path=/p query= "));
  EXPECT_THAT(post.body, HasSubstr("body=data"));
  EXPECT_THAT(errors(), IsEmpty());
}

// The port opens before the TLS context is made; a TLS client that comes
// meanwhile waits for it instead of being turned away.
TEST_F(ServerTest, PlainHttpDoesNotWaitForTheTlsContext) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> makes = 0;
  ServerConfig c = config();
  // The factory blocks until released is set and counts its calls. The PEM fields are cleared, so
  // this factory is the only way a TLS context can come about.
  c.makeTlsContext = [&makes, released, chain = c.certificateChainPem, key = c.privateKeyPem] {
    ++makes;
    released.wait();
    return MakeServerTlsContext(chain, key);
  };
  c.certificateChainPem.clear();
  c.privateKeyPem.clear();
  Start(std::move(c));

  // The plain request succeeds before PrepareTls is ever called, and the factory has not run.
  EXPECT_EQ(Fetch("/plain").status, 200);
  EXPECT_EQ(makes, 0);

  base::Status prepared = base::Error("not run");
  // PrepareTls blocks inside the factory, so it runs on its own thread.
  std::thread preparing([&] { prepared = server_->PrepareTls(); });
  auto secure = std::async(std::launch::async, [this] { return Fetch("/secure", Wire::kHttps1); });
  // After 100 ms the TLS fetch is still pending: it waits for the context instead of failing.
  EXPECT_EQ(secure.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  preparing.join();
  EXPECT_TRUE(prepared.ok()) << prepared.error().Text();
  const HttpResponse answer = secure.get();
  EXPECT_EQ(answer.error, "");
  EXPECT_THAT(answer.body, HasSubstr("path=/secure query= host=127.0.0.1:"));
  EXPECT_THAT(answer.body, HasSubstr("secure=1"));
  // The factory ran exactly once, even though a TLS client was waiting while it ran.
  EXPECT_EQ(makes, 1);
}

TEST_F(ServerTest, ATlsContextThatCannotBeMadeTurnsAwayOnlyTls) {
  ServerConfig c = config();
  // PrepareTls must return this error text unchanged; afterwards only TLS connections fail.
  c.makeTlsContext = []() -> base::Result<SslContextPtr> { return base::Error("no key"); };
  Start(std::move(c));
  const base::Status prepared = server_->PrepareTls();
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().Text(), "no key");
  EXPECT_NE(Fetch("/secure", Wire::kHttps1).error, "");
  EXPECT_EQ(Fetch("/plain").status, 200);
}

TEST_F(ServerTest, HeadAnswersLengthWithoutBody) {
  Start();
  for (const Wire wire : {Wire::kHttp1, Wire::kHttps1, Wire::kHttp2}) {
    // The body of "/fixed" is 10 bytes, so HEAD must state Content-Length 10 while the received
    // body stays empty.
    const HttpResponse head = Fetch("/fixed", wire, "HEAD");
    ASSERT_EQ(head.error, "");
    EXPECT_EQ(head.status, 200);
    EXPECT_THAT(head.body, IsEmpty());
    EXPECT_THAT(head.Headers("content-length"), ElementsAre("10"));
  }
  // The connection stays usable after a HEAD answer.
  RawClient raw(port());
  // The HEAD answer has no body, so the GET answer must follow it directly; "method=HEAD" never
  // appears because the HEAD body is never sent.
  raw.Send("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n" + httpGet("/after"));
  const std::string both = raw.ReadUntil("path=/after");
  EXPECT_THAT(both, HasSubstr("path=/after"));
  EXPECT_EQ(both.find("method=HEAD"), std::string::npos);
}

TEST_F(ServerTest, LargeAnswersArriveWhole) {
  Start();
  for (const Wire wire : {Wire::kHttp1, Wire::kHttps1, Wire::kHttp2}) {
    const HttpResponse t = Fetch("/big", wire);
    ASSERT_EQ(t.error, "");
    // The sizes are compared first for a short failure message; EXPECT_TRUE then compares the
    // content without printing 3 MB.
    EXPECT_EQ(t.body.size(), bigBody().size());
    EXPECT_TRUE(t.body == bigBody());
  }
}

// For each HTTP/1.1 wire, a parked request on one connection must not delay a fresh connection,
// and its late answer still arrives.
TEST_F(ServerTest, ParkedHandlerDelaysNoOtherConnection) {
  Start();
  for (const Wire wire : {Wire::kHttp1, Wire::kHttps1}) {
    Multi multi;
    Transfer slow(wire, port(), MakeRequest("/slow"));
    multi.Add(slow);
    ASSERT_TRUE(multi.RunUntil([&] { return parking_.count() == 1; }));
    EXPECT_EQ(Fetch("/fast", wire).status, 200);
    EXPECT_FALSE(slow.done());
    parking_.ReleaseAll("late");
    ASSERT_TRUE(multi.RunUntil([&] { return slow.done(); }));
    EXPECT_EQ(slow.response().status, 200);
    EXPECT_EQ(slow.response().body, "late");
  }
}

// fast is added only after slow is parked. The matching remoteAddress shows that both streams
// share one HTTP/2 connection, so the parked stream must not block the other.
TEST_F(ServerTest, ParkedHandlerDelaysNoOtherStreamOfTheSameConnection) {
  Start();
  Multi multi;
  Transfer slow(Wire::kHttp2, port(), MakeRequest("/slow"));
  Transfer fast(Wire::kHttp2, port(), MakeRequest("/fast"));
  multi.Add(slow);
  ASSERT_TRUE(multi.RunUntil([&] { return parking_.count() == 1; }));
  multi.Add(fast);
  ASSERT_TRUE(multi.RunUntil([&] { return fast.done(); }));
  EXPECT_EQ(fast.response().status, 200);
  EXPECT_EQ(fast.response().httpVersion, 20);
  EXPECT_FALSE(slow.done());
  // One connection carried both streams.
  EXPECT_EQ(seen("/fast").remoteAddress, seen("/slow").remoteAddress);
  parking_.ReleaseAll("late");
  ASSERT_TRUE(multi.RunUntil([&] { return slow.done(); }));
  EXPECT_EQ(slow.response().body, "late");
}

TEST_F(ServerTest, PipelinedRequestsWaitForTheAnswerBefore) {
  Start();
  RawClient raw(port());
  // Both requests are sent in one write. An empty remoteAddress for "/second" shows that the
  // handler has not seen it yet.
  raw.Send(httpGet("/slow-first") + httpGet("/second"));
  ASSERT_TRUE(parking_.WaitFor(1));
  // The second request is not read before the first is answered.
  EXPECT_EQ(seen("/second").remoteAddress, "");
  parking_.ReleaseAll("first-answer");
  const std::string both = raw.ReadUntil("path=/second");
  const auto first = both.find("first-answer");
  const auto second = both.find("path=/second");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The first answer must come before the second in the byte stream.
  EXPECT_LT(first, second);
}

TEST_F(ServerTest, TlsRecordsCutAndJoinedAnyWayReadTheSame) {
  Start();
  const std::string body(3000, 'b');  // more than one read of the server's
  // TLS records are cut into pieces of 1, 7, 100 and 16,384 bytes. The 3,000-byte body spans
  // several server reads, and "Connection: close" lets ReadUntilClosed end.
  for (const std::size_t piece : {1, 7, 100, 16384}) {
    SplitTlsClient client(port(), piece);
    ASSERT_TRUE(client.Handshake()) << piece;
    client.Write({httpGet("/one"),
                  "POST /two HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000\r\n"
                  "Connection: close\r\n\r\n" +
                      body});
    const std::string answers = client.ReadUntilClosed();
    EXPECT_THAT(answers, HasSubstr("path=/one query= host=127.0.0.1 secure=1")) << piece;
    EXPECT_THAT(answers, HasSubstr("method=POST path=/two")) << piece;
    EXPECT_THAT(answers, HasSubstr("body=" + body)) << piece;
  }
}

TEST_F(ServerTest, MalformedRequestsAreAnsweredAndClosed) {
  Start();
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;
  };
  // Each case must be answered with its status and "Connection: close" and then closed. Each case
  // also logs exactly one line, so the log size equals the number of cases.
  const Case cases[] = {
      {"garbage", "\x01\x02\x03 hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"http/2 preface on plain", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"bad escape", httpGet("/a%zz"), "HTTP/1.1 400 Bad Request\r\n"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"oversize header", httpGet("/", "X-Big: " + std::string(70'000, 'a') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"smuggling",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(port());
    raw.Send(c.bytes);
    const std::string answer = raw.ReadUntilClosed();
    EXPECT_THAT(answer, StartsWith(c.answer));
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    EXPECT_TRUE(raw.closed());
  }
  const auto logged = errors();
  ASSERT_EQ(logged.size(), std::size(cases));
  for (const auto& line : logged) {
    EXPECT_THAT(line, StartsWith("bad request from 127.0.0.1:"));
  }
  // The server keeps serving.
  EXPECT_EQ(Fetch("/ok").status, 200);
}

TEST_F(ServerTest, BrokenTlsIsClosedWithoutLog) {
  auto c = config();
  // A short handshake timeout lets the stalled case end quickly.
  c.handshakeTimeout = 300ms;
  Start(std::move(c));
  struct Case {
    std::string name;
    std::string bytes;
    bool endStream;
  };
  const Case cases[] = {
      {"truncated record", std::string("\x16\x03\x01\x00\x50", 5) + "0123456789", true},
      {"not a client hello", std::string("\x16\x03\x01\x00\x05", 5) + "hello", false},
      {"stalled handshake", std::string("\x16\x03\x01\x02\x00", 5) + "01234", false},
  };
  // Broken TLS input closes the connection with no HTTP bytes and no log line, and a real HTTPS
  // fetch still works afterwards.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient raw(port());
    raw.Send(tc.bytes);
    if (tc.endStream) {
      raw.ShutdownSend();
    }
    const std::string answer = raw.ReadUntilClosed();
    EXPECT_TRUE(raw.closed());
    EXPECT_EQ(answer.find("HTTP/"), std::string::npos);
  }
  EXPECT_THAT(errors(), IsEmpty());
  EXPECT_EQ(Fetch("/ok", Wire::kHttps1).status, 200);
}

TEST_F(ServerTest, TimeLimitsCloseQuietClients) {
  auto c = config();
  // All three limits are 200 ms. A close no sooner than 150 ms after the send allows for timer
  // slack, and 5 s bounds the wait. A silent client gets no bytes; an idle client first gets its
  // 200 answer.
  c.firstByteTimeout = 200ms;
  c.readHeaderTimeout = 200ms;
  c.idleTimeout = 200ms;
  Start(std::move(c));
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;
  };
  const Case cases[] = {
      {"silent", "", ""},
      {"unfinished header", "GET / HTTP/1.1\r\nHost: h\r\n", ""},
      {"idle after an answer", httpGet("/one"), "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient raw(port());
    const auto start = std::chrono::steady_clock::now();
    raw.Send(tc.bytes);
    const std::string answer = raw.ReadUntilClosed(5s);
    EXPECT_TRUE(raw.closed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_THAT(answer, StartsWith(tc.answer));
  }
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(ServerTest, IdleHttp2ConnectionIsClosed) {
  auto c = config();
  // Running the client for 400 ms, twice the idle limit, lets it see the server close. A different
  // remoteAddress for "/two" then proves that a new connection was made.
  c.idleTimeout = 200ms;
  Start(std::move(c));
  Multi multi;
  Transfer first(Wire::kHttp2, port(), MakeRequest("/one"));
  multi.Add(first);
  ASSERT_TRUE(multi.RunUntil([&] { return first.done(); }));
  ASSERT_EQ(first.response().httpVersion, 20);
  // Keep the client running past the idle limit: it sees the GOAWAY, and
  // the next request needs a new connection.
  multi.RunUntil([] { return false; }, 400ms);
  Transfer second(Wire::kHttp2, port(), MakeRequest("/two"));
  multi.Add(second);
  ASSERT_TRUE(multi.RunUntil([&] { return second.done(); }));
  EXPECT_EQ(second.response().status, 200);
  EXPECT_NE(seen("/one").remoteAddress, seen("/two").remoteAddress);
}

TEST_F(ServerTest, BodyOverTheCapReachesTheHandlerCut) {
  auto c = config();
  // A body of exactly 1,025 bytes is not truncated. A 300,000-byte body reaches the handler cut to
  // 1,025 bytes and is answered 413. The server still serves normally afterwards.
  c.maxBodyBytes = 1025;
  Start(std::move(c));
  struct Case {
    std::size_t size;
    bool truncated;
  };
  for (const Wire wire : {Wire::kHttp1, Wire::kHttps1, Wire::kHttp2}) {
    for (const Case tc : {Case{1025, false}, Case{300'000, true}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(wire)) + " " + std::to_string(tc.size));
      const HttpResponse t = Fetch("/cap", wire, "POST", std::string(tc.size, 'b'));
      const Seen s = seen("/cap");
      EXPECT_EQ(s.bodyTruncated, tc.truncated);
      EXPECT_EQ(s.bodySize, 1025U);
      EXPECT_EQ(t.status, tc.truncated ? 413 : 200) << t.error;
    }
  }
  EXPECT_EQ(Fetch("/ok").status, 200);
}

TEST_F(ServerTest, ExpectContinueGetsTheInterimAnswer) {
  Start();
  RawClient raw(port());
  // The interim 100 Continue must arrive before the body is sent. Only after "hello" is sent does
  // the final 200 carry it.
  raw.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_THAT(raw.ReadUntil("\r\n\r\n"), StartsWith("HTTP/1.1 100 Continue\r\n\r\n"));
  raw.Send("hello");
  EXPECT_THAT(raw.ReadUntil("body=hello"), HasSubstr("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerTest, LateOrMissingAnswersAreSafe) {
  Start();
  // An answer for a client that has gone is dropped.
  {
    RawClient raw(port());
    raw.Send(httpGet("/slow"));
    ASSERT_TRUE(parking_.WaitFor(1));
  }
  {
    Multi multi;
    Transfer slow(Wire::kHttp2, port(), MakeRequest("/slow2"));
    multi.Add(slow);
    ASSERT_TRUE(multi.RunUntil([&] { return parking_.count() == 2; }));
  }
  parking_.ReleaseAll();
  // A handler that drops its Respond still gets its client an answer.
  EXPECT_EQ(Fetch("/drop").status, 500);
  // A dropped Respond yields 500 on HTTP/2 too, and the same wire keeps serving "/ok".
  EXPECT_EQ(Fetch("/drop", Wire::kHttp2).status, 500);
  EXPECT_EQ(Fetch("/ok", Wire::kHttp2).status, 200);
}

TEST_F(ServerTest, PortInUse) {
  Start();
  auto c = config();
  // A second server on the taken port must fail with an error that IsPortInUse recognizes and that
  // carries the message prefix shown. An unparsable host must fail in a way IsPortInUse does not
  // recognize.
  c.port = port();
  Server second(std::move(c));
  const base::Status started = second.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(IsPortInUse(started.error()));
  EXPECT_THAT(started.error().Text(), StartsWith("port sudah dipakai: listen tcp 127.0.0.1:"));

  auto other = config();
  other.host = "not-an-address";
  Server third(std::move(other));
  const base::Status failed = third.Start();
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(IsPortInUse(failed.error()));
}

TEST_F(ServerTest, ShutdownClosesIdleAndRefusesNew) {
  Start();
  RawClient idle(port());
  idle.Send(httpGet("/one"));
  ASSERT_THAT(idle.ReadUntil("path=/one"), HasSubstr("200 OK"));
  const int oldPort = port();
  const auto start = std::chrono::steady_clock::now();
  // With only an idle keep-alive connection, Shutdown returns well before its 5-second deadline,
  // closes that connection and stops accepting new ones.
  server_->Shutdown(start + 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  idle.ReadUntilClosed(2s);
  EXPECT_TRUE(idle.closed());
  EXPECT_FALSE(RawClient(oldPort).connected());
  server_->Shutdown(std::chrono::steady_clock::now() + 5s);  // a second call does nothing
}

TEST_F(ServerTest, ShutdownLetsActiveRequestsFinish) {
  Start();
  RawClient active(port());
  active.Send(httpGet("/slow"));
  ASSERT_TRUE(parking_.WaitFor(1));
  const int oldPort = port();
  // Shutdown blocks until the parked request finishes, so it runs on a thread. The listener must
  // be closed before the request is released, and the full answer must still arrive before the
  // close.
  std::thread stopper([&] { server_->Shutdown(std::chrono::steady_clock::now() + 10s); });
  ASSERT_TRUE(testing::WaitUntil([&] { return !RawClient(oldPort).connected(); }));
  parking_.ReleaseAll("finished");
  const std::string answer = active.ReadUntilClosed(5s);
  stopper.join();
  // The whole answer, then the end of the connection.
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nfinished"));
  EXPECT_TRUE(active.closed());
}

TEST_F(ServerTest, ShutdownClosesWhatIsLeftAtTheDeadline) {
  Start();
  RawClient plain(port());
  plain.Send(httpGet("/slow"));
  Multi multi;
  Transfer stream(Wire::kHttp2, port(), MakeRequest("/slow2"));
  multi.Add(stream);
  ASSERT_TRUE(multi.RunUntil([&] { return parking_.count() == 2; }));
  const auto start = std::chrono::steady_clock::now();
  // With a 300 ms deadline, Shutdown waits at least about 250 ms for the parked requests and then
  // closes them. The plain client gets no bytes, and the HTTP/2 stream ends in an error.
  server_->Shutdown(start + 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(plain.ReadUntilClosed(2s), "");
  EXPECT_TRUE(plain.closed());
  ASSERT_TRUE(multi.RunUntil([&] { return stream.done(); }));
  EXPECT_NE(stream.response().error, "");
  parking_.ReleaseAll();  // answers after the server is gone are dropped
}

TEST(HttpErrorMessageTest, TrimsAndDropsHandshakeErrors) {
  // The message is trimmed of surrounding whitespace and prefixed with "http: ", while TLS
  // handshake errors map to nullopt.
  EXPECT_EQ(HttpErrorMessage("  bad request from 127.0.0.1:1: bad method \n"),
            "http: bad request from 127.0.0.1:1: bad method");
  EXPECT_EQ(HttpErrorMessage("http: TLS handshake error from 127.0.0.1:2: EOF"), std::nullopt);
}

}  // namespace
}  // namespace kavrolab::server
