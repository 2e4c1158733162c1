// Wire-exact checks of the handshake messages and the shared common types.
#include "proto/key_exchange.pb.h"

#include <gtest/gtest.h>

#include "proto/common.pb.h"
#include "tests/proto/wire.h"

namespace proto_test {
namespace {

// The build fails if the OR of these seven constants differs from SESSION_TYPE_ALL, so changing
// either side without the other is caught at compile time.
static_assert((proto::SESSION_TYPE_DESKTOP_MANAGE | proto::SESSION_TYPE_DESKTOP_VIEW |
               proto::SESSION_TYPE_FILE_TRANSFER | proto::SESSION_TYPE_FILE_TRANSFER_ONESELF |
               proto::SESSION_TYPE_OTHER | proto::SESSION_TYPE_QUICK | proto::SESSION_TYPE_CMD) ==
                  proto::SESSION_TYPE_ALL,
              "SESSION_TYPE_ALL is every single-bit session type");

TEST(KeyExchangeTest, FullyPopulatedMessages) {
  // The expected encoding of version 2.3.4 is reused inside both the request and challenge
  // goldens, and fill_version sets the same three numbers.
  const Wire version = Wire().varint(1, 2).varint(2, 3).varint(3, 4);
  auto fill_version = [](proto::Version* v) {
    v->set_major(2);
    v->set_minor(3);
    v->set_patch(4);
  };
  expectGoldens({
      golden<proto::ClientVerifyInfo>(
          "client verify info", [](proto::ClientVerifyInfo& m) { m.set_verify_info_json("{}"); },
          fromHex("0a 02 7b 7d")),
      golden<proto::ServerVerifyResult>(
          "server verify result", [](proto::ServerVerifyResult& m) { m.set_verify_result_json("[]"); },
          fromHex("0a 02 5b 5d")),
      golden<proto::ClientRequest>(
          "client request",
          [&](proto::ClientRequest& m) {
            // SESSION_TYPE_FILE_TRANSFER encodes as 4. The session response is the nested field 3,
            // with its version at field 1.
            m.set_session_type(proto::SESSION_TYPE_FILE_TRANSFER);
            m.set_connect_info("ci");
            auto* r = m.mutable_session_response();
            fill_version(r->mutable_version());
            r->set_session_type(1);
            r->set_cpu_cores(8);
            r->set_os_name("Linux");
            r->set_computer_name("pc");
          },
          Wire().varint(1, 4).bytes(2, "ci").message(
              3, Wire().message(1, version).varint(2, 1).varint(3, 8).bytes(4, "Linux").bytes(5, "pc"))),
      golden<proto::ServerRequest>(
          "server request",
          [&](proto::ServerRequest& m) {
            // The raw mask 127 is written unchanged at field 1.
            m.set_session_types(127);
            m.set_server_info("si");
            auto* c = m.mutable_session_challenge();
            fill_version(c->mutable_version());
            c->set_session_types(3);
            c->set_cpu_cores(4);
            c->set_os_name("Win");
            c->set_computer_name("host");
          },
          Wire().varint(1, 127).bytes(2, "si").message(
              3, Wire().message(1, version).varint(2, 3).varint(3, 4).bytes(4, "Win").bytes(5, "host"))),
      golden<proto::ClientHello>(
          "client hello",
          [](proto::ClientHello& m) {
            m.set_encryption(3);
            // IDENTIFY_ANONYMOUS encodes as 1, and the raw encryption value 3 is written as given.
            m.set_identify(proto::IDENTIFY_ANONYMOUS);
            m.set_public_key("pk");
            m.set_iv("iv");
          },
          Wire().varint(1, 3).varint(2, 1).bytes(3, "pk").bytes(4, "iv")),
      golden<proto::ServerHello>(
          "server hello",
          [](proto::ServerHello& m) {
            // ENCRYPTION_AES256_GCM encodes as 2.
            m.set_encryption(proto::ENCRYPTION_AES256_GCM);
            m.set_iv("v");
          },
          Wire().varint(1, 2).bytes(2, "v")),
      golden<proto::SrpIdentify>(
          "srp identify", [](proto::SrpIdentify& m) { m.set_username("user"); }, Wire().bytes(1, "user")),
      golden<proto::SrpServerKeyExchange>(
          "srp server key exchange",
          [](proto::SrpServerKeyExchange& m) {
            m.set_number("N");
            m.set_generator("g");
            m.set_salt("s");
            m.set_b("B");
            m.set_iv("i");
          },
          Wire().bytes(1, "N").bytes(2, "g").bytes(3, "s").bytes(4, "B").bytes(5, "i")),
      golden<proto::SrpClientKeyExchange>(
          "srp client key exchange",
          [](proto::SrpClientKeyExchange& m) {
            m.set_a("A");
            m.set_iv("i");
          },
          Wire().bytes(1, "A").bytes(2, "i")),
  });
}

TEST(KeyExchangeTest, DefaultsWriteNothingButPresentSubMessagesDo) {
  expectGoldens({
      golden<proto::Version>(
          "version 0.0.0", [](proto::Version& m) { m.set_major(0); }, ""),
      golden<proto::SessionChallenge>(
          "challenge carrying version 0.0.0", [](proto::SessionChallenge& m) { m.mutable_version(); },
          fromHex("0a 00")),
      golden<proto::SrpServerKeyExchange>(
          "srp server key exchange all empty", [](proto::SrpServerKeyExchange& m) { m.set_salt(""); }, ""),
  });
}

TEST(KeyExchangeTest, LargeArbitraryBytesSurviveUnchanged) {
  std::string key(5000, '\0');
  // With the odd multiplier 131, every run of 256 bytes covers all byte values, zero included.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>((i * 131 + 7) & 0xff);
  // Lengths 5000 and 3000 both need two-byte length prefixes, so the test exercises multi-byte
  // lengths as well as arbitrary content.
  const std::string wire = Wire().varint(1, 1).bytes(3, key).bytes(4, std::string(3000, '\xff'));
  proto::ClientHello hello;
  ASSERT_TRUE(hello.ParseFromString(wire));
  EXPECT_EQ(hello.public_key(), key);
  EXPECT_EQ(hello.iv().size(), 3000u);
  EXPECT_EQ(hello.SerializeAsString(), wire);
}

TEST(KeyExchangeTest, ChallengeAndResponseAreDistinctTypesWithOneEncoding) {
  proto::SessionChallenge challenge;
  challenge.set_os_name("x");
  challenge.set_cpu_cores(2);
  proto::SessionResponse response;
  // Both types use the same field numbers and wire types, so the challenge's bytes parse as a
  // response and give the same values.
  ASSERT_TRUE(response.ParseFromString(challenge.SerializeAsString()));
  EXPECT_EQ(response.os_name(), "x");
  EXPECT_EQ(response.cpu_cores(), 2u);
  EXPECT_EQ(challenge.GetTypeName(), "proto.SessionChallenge");
  // The types differ only in name.
  EXPECT_EQ(response.GetTypeName(), "proto.SessionResponse");
}

}  // namespace
}  // namespace proto_test
