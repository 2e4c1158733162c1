// The relay credentials' trip through signalling message 100 and the
// "loginRelay" command.
#include "peer/relay_token.h"

#include <gtest/gtest.h>

#include "peer/relay_seal.h"

namespace {

// The key id 0xabcdef01 uses the high bit, so the round trip below also covers key ids that large.
proto::RelayCredentials sampleCredentials() {
  proto::RelayCredentials credentials;
  credentials.set_host("127.0.0.1");
  credentials.set_port(7320);
  *credentials.mutable_key() = peer::generateRelayKey(0xabcdef01)->key;
  credentials.set_secret(peer::randomBytes(peer::kPairSecretBytes));
  return credentials;
}

// The signal writes the relay's address as relayIp, its port as a decimal string and the rest as
// relayToken.
TEST(RelayTokenTest, SignalFieldsCarryTheCredentialsBack) {
  const auto credentials = sampleCredentials();
  Json::Value message;
  message["msgId"] = 100;
  peer::writeRelaySignal(credentials, &message);
  EXPECT_EQ(message["relayIp"].asString(), "127.0.0.1");
  EXPECT_EQ(message["relayPort"].asString(), "7320");
  // Standard base64 text only: it travels through JSON and the console as is.
  EXPECT_EQ(message["relayToken"].asString().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // Reading the fields back must rebuild the credentials byte for byte, key and secret included.
  auto back = peer::readRelaySignal(message);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SerializeAsString(), credentials.SerializeAsString());
}

// After the token is written, relayIp and relayPort are changed; the values read back come from
// these fields.
TEST(RelayTokenTest, RelayNamedInTheMessageWins) {
  Json::Value message;
  peer::writeRelaySignal(sampleCredentials(), &message);
  message["relayIp"] = "127.0.0.9";
  message["relayPort"] = "9000";
  auto back = peer::readRelaySignal(message);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host(), "127.0.0.9");
  EXPECT_EQ(back->port(), 9000u);
}

struct BadSignal {
  const char* name;
  const char* key;
  // A null value means the test deletes that member instead of setting it.
  Json::Value value;  // null removes the member
};

class RelayTokenRefusalTest : public ::testing::TestWithParam<BadSignal> {};

TEST_P(RelayTokenRefusalTest, IsRefused) {
  Json::Value message;
  peer::writeRelaySignal(sampleCredentials(), &message);
  // Each case removes one field or overwrites it with a bad value; everything else is a valid
  // signal.
  if (GetParam().value.isNull()) {
    message.removeMember(GetParam().key);
  } else {
    message[GetParam().key] = GetParam().value;
  }
  EXPECT_FALSE(peer::readRelaySignal(message));
}

// Ports must be decimal text from 1 to 65535. The token must be base64 of bounded length that
// decodes into whole credentials, so blanks, bare padding, text cut short, 4096 characters or
// bytes that are not credentials are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayTokenRefusalTest,
    ::testing::Values(BadSignal{"NoToken", "relayToken", Json::Value()}, BadSignal{"NoIp", "relayIp", Json::Value()},
                      BadSignal{"NoPort", "relayPort", Json::Value()}, BadSignal{"PortZero", "relayPort", "0"},
                      BadSignal{"PortTooLarge", "relayPort", "65536"}, BadSignal{"PortNotANumber", "relayPort", "80a"},
                      BadSignal{"TokenNotBase64", "relayToken", "!!!!"},
                      BadSignal{"TokenOfBlanks", "relayToken", "\t\t\t\t"},
                      BadSignal{"TokenAllPadding", "relayToken", "===="},
                      BadSignal{"TokenCutShort", "relayToken", "QUJD"},
                      BadSignal{"TokenTooLong", "relayToken", std::string(4096, 'A')},
                      BadSignal{"TokenNotCredentials", "relayToken", "/////w=="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
