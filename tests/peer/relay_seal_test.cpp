// The sealed pair secret of a peer's first message to a relay.
#include "peer/relay_seal.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds one seal's inputs and output together, so a tamper case can change any of them before the
// relay tries to open it.
struct Sealed {
  peer::RelayPrivateKey relay_key;
  proto::RelayCredentials credentials;
  proto::PeerToRelay message;
};

Sealed sealOne() {
  Sealed sealed;
  // The relay key gets id 77, which the sealed message carries as key_id.
  sealed.relay_key = *peer::generateRelayKey(77);
  *sealed.credentials.mutable_key() = sealed.relay_key.key;
  sealed.credentials.set_secret(peer::randomBytes(peer::kPairSecretBytes));
  sealed.message = *peer::sealPeerToRelay(sealed.credentials);
  return sealed;
}

// Opening with the relay's private key gives back the exact secret. Sealing the same credentials
// again gives a different public key and data, so each seal is fresh.
TEST(RelaySealTest, RelayOpensThePairSecretAndEverySealIsFresh) {
  auto sealed = sealOne();
  EXPECT_EQ(sealed.message.key_id(), 77u);
  auto secret = peer::openPeerToRelay(sealed.relay_key, sealed.message);
  ASSERT_TRUE(secret);
  EXPECT_EQ(*secret, sealed.credentials.secret());
  // The secret never travels in the clear, and two peers' seals differ.
  EXPECT_EQ(sealed.message.data().find(sealed.credentials.secret()), std::string::npos);
  auto again = *peer::sealPeerToRelay(sealed.credentials);
  EXPECT_NE(again.public_key(), sealed.message.public_key());
  EXPECT_NE(again.data(), sealed.message.data());
}

struct Tamper {
  const char* name;
  std::function<void(Sealed&)> apply;
};

class RelaySealTamperTest : public ::testing::TestWithParam<Tamper> {};

// Each case changes one part of a good seal; opening must then fail.
TEST_P(RelaySealTamperTest, DoesNotOpen) {
  auto sealed = sealOne();
  GetParam().apply(sealed);
  EXPECT_FALSE(peer::openPeerToRelay(sealed.relay_key, sealed.message));
}

// The cases flip a bit in the first or last data byte, swap in a new peer public key, or change
// the key id on both sides. Others use a new relay key with the same id 77, shorten the public
// key, or cut the data to 20 bytes or to nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaySealTamperTest,
    ::testing::Values(Tamper{"FlippedCiphertext", [](Sealed& s) { s.message.mutable_data()->at(0) ^= 0x01; }},
                      Tamper{"FlippedTag", [](Sealed& s) { s.message.mutable_data()->back() ^= 0x80; }},
                      Tamper{"OtherPeerKey",
                             [](Sealed& s) { s.message.set_public_key(peer::generateRelayKey(1)->key.public_key()); }},
                      Tamper{"OtherKeyId",
                             [](Sealed& s) {
                               s.message.set_key_id(78);
                               s.relay_key.key.set_key_id(78);  // the aad binds the id the peer sealed for
                             }},
                      Tamper{"OtherRelayKey", [](Sealed& s) { s.relay_key = *peer::generateRelayKey(77); }},
                      Tamper{"ShortPublicKey", [](Sealed& s) { s.message.mutable_public_key()->pop_back(); }},
                      Tamper{"Truncated", [](Sealed& s) { s.message.set_data(s.message.data().substr(0, 20)); }},
                      Tamper{"Empty", [](Sealed& s) { s.message.clear_data(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Sealing refuses credentials with an unknown key type, a secret shorter than kPairSecretBytes, or
// a three-byte iv, and gives back no message.
TEST(RelaySealTest, UnusableCredentialsAreNotSealed) {
  auto sealed = sealOne();
  auto wrong_type = sealed.credentials;
  wrong_type.mutable_key()->set_type(proto::RelayKey::TYPE_UNKNOWN);
  auto short_secret = sealed.credentials;
  short_secret.set_secret("short");
  auto short_iv = sealed.credentials;
  short_iv.mutable_key()->set_iv("123");
  for (const auto& credentials : {wrong_type, short_secret, short_iv}) {
    EXPECT_FALSE(peer::sealPeerToRelay(credentials));
  }
}

}  // namespace
