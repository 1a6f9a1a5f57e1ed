// The server's TLS channel against an OpenSSL client over memory, byte for
// byte: what the channel has not read of the fed ciphertext must survive the
// caller reusing its buffer.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <array>
#include <string>

#include "server/tls.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::server {
namespace {

class TlsChannelTest : public ::testing::Test {
 protected:
  // The channel writes its outgoing records into serverOutput_, and toClient hands them to the
  // client. SSL_set_bio gives both memory BIOs to client_, so TearDown frees only the SSL object
  // and its context.
  void SetUp() override {
    const auto certs = testing::MakeServerCertificates();
    auto made = MakeServerTlsContext(certs.ChainPem(), certs.leafKeyPem);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    context_ = std::move(made).value();
    channel_ = std::make_unique<TlsChannel>(context_.get(), serverOutput_);
    ASSERT_TRUE(channel_->valid());
    SSL_set_bio(client_, clientIn_, clientOut_);
    SSL_set_connect_state(client_);
  }
  void TearDown() override {
    channel_.reset();
    SSL_free(client_);
    SSL_CTX_free(clientContext_);
  }

  // The client's pending records, as the socket would deliver them.
  std::string fromClient() {
    std::string bytes;
    std::array<char, 4096> chunk;
    // Draining stops as soon as BIO_read returns 0 or less, which happens once the memory BIO is
    // empty.
    for (int n; (n = BIO_read(clientOut_, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
  }

  void toClient() {
    BIO_write(clientIn_, serverOutput_.data(), static_cast<int>(serverOutput_.size()));
    // Clearing the buffer stops each later round from resending bytes the client already has.
    serverOutput_.clear();
  }

  void handshake() {
    // Each round moves the client's next flight to the channel and the channel's reply back to the
    // client; ten is a cap, not the expected count. KeepUnread runs before `bytes` goes out of
    // scope, which is the same order a socket caller has to follow.
    for (int round = 0; round < 10 && !channel_->established(); ++round) {
      (void)SSL_do_handshake(client_);
      std::string bytes = fromClient();
      channel_->Feed(bytes);
      ASSERT_NE(channel_->Handshake(), TlsChannel::Step::kFailed);
      channel_->KeepUnread();
      toClient();
    }
    ASSERT_TRUE(channel_->established());
    // The client can finish only after reading the channel's last flight, which the final toClient
    // delivered.
    ASSERT_EQ(SSL_do_handshake(client_), 1);
  }

  // One record per call.
  void clientWrites(std::string_view text) {
    ASSERT_EQ(SSL_write(client_, text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
  }

  std::string readAll() {
    std::string plain;
    std::array<char, 4096> chunk;
    // Stops at the first Read of 0 or less, which includes the case where only part of a record
    // has been fed so far.
    for (int n; (n = channel_->Read(chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
      plain.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return plain;
  }

  std::string serverOutput_;
  SslContextPtr context_;
  std::unique_ptr<TlsChannel> channel_;
  SSL_CTX* clientContext_ = SSL_CTX_new(TLS_client_method());
  SSL* client_ = SSL_new(clientContext_);
  BIO* clientIn_ = BIO_new(BIO_s_mem());
  BIO* clientOut_ = BIO_new(BIO_s_mem());
};

TEST_F(TlsChannelTest, UnreadRecordsOutliveTheFedBuffer) {
  handshake();
  clientWrites("first record");
  clientWrites("second record");
  std::string socketBuffer = fromClient();

  channel_->Feed(socketBuffer);
  std::array<char, 64> chunk;
  // Both records came in one buffer, yet a single Read yields only the first, even though the
  // 64-byte chunk has room for more.
  const int n = channel_->Read(chunk.data(), static_cast<int>(chunk.size()));
  ASSERT_EQ(std::string(chunk.data(), n > 0 ? static_cast<std::size_t>(n) : 0), "first record");
  // The second record is still unread; the caller reuses its buffer.
  channel_->KeepUnread();
  // Overwriting the fed buffer means that any view the channel still held into it would decrypt
  // garbage, and the later comparison would fail.
  socketBuffer.assign(socketBuffer.size(), '\x17');

  // More arrives: it is read after what was kept.
  clientWrites("third record");
  std::string next = fromClient();
  channel_->Feed(next);
  EXPECT_EQ(readAll(), "second recordthird record");
  channel_->KeepUnread();
}

TEST_F(TlsChannelTest, RecordsFedAByteAtATimeAndAnswersComeOutWhole) {
  handshake();
  clientWrites("a request cut into single bytes");
  const std::string bytes = fromClient();
  std::string plain;
  // Each byte is fed on its own, and KeepUnread after each one keeps the partial record, so
  // plaintext appears only when the last byte completes the record.
  for (const char byte : bytes) {
    const std::string one(1, byte);
    channel_->Feed(one);
    plain += readAll();
    channel_->KeepUnread();
  }
  EXPECT_EQ(plain, "a request cut into single bytes");

  ASSERT_TRUE(channel_->Write("the answer"));
  toClient();
  std::array<char, 64> chunk;
  // One SSL_read gets the whole answer, which shows that Write sent it as a single record.
  const int n = SSL_read(client_, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(std::string(chunk.data(), n > 0 ? static_cast<std::size_t>(n) : 0), "the answer");
}

}  // namespace
}  // namespace kavrolab::server
