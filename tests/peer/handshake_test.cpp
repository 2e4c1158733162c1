// The whole handshake between a controlling client and a host, in memory:
// the right password opens a session with working channels, wrong passwords
// are counted and lock the PC out for a while, anonymous sessions follow the
// host's setting, a relay that splices or edits the exchange is refused by
// both peers, and malformed messages end the handshake cleanly.
#include <botan/bigint.h>
#include <botan/dl_group.h>
#include <gtest/gtest.h>

#include <chrono>

#include "peer/client_handshake.h"
#include "peer/host_handshake.h"
#include "tests/peer/handshake_driver.h"
#include "tests/support/log_capture.h"

namespace {

using peer::HandshakeError;
using peer::HandshakeKind;
using peer::HandshakeStatus;

// This is the host's password in every attempt that does not override it. The tests also search
// for it in raw frames and in the log to show that it never appears there.
constexpr char kPassword[] = "k7Qm2x";

template <typename M>
M decodeAs(const std::string& frame) {
  M message;
  // The first byte of a frame is its kind (editFrame reads it back as HandshakeKind), so the
  // protobuf body starts at offset 1 and is one byte shorter than the frame.
  EXPECT_TRUE(message.ParseFromArray(frame.data() + 1, static_cast<int>(frame.size() - 1)));
  return message;
}

template <typename M, typename Edit>
void editFrame(std::string* frame, Edit edit) {
  // The steps are decode, edit, then re-encode with the frame's own kind byte. The frame keeps its
  // place and its type in the flight, and only its fields change.
  M message = decodeAs<M>(*frame);
  edit(&message);
  *frame = peer::encodeHandshake(static_cast<HandshakeKind>((*frame)[0]), message);
}

std::string bytesOf(const Botan::BigInt& number) {
  // Botan encodes the number as unsigned big-endian bytes, the form the SRP fields expect, so a
  // test can write N, or a number derived from it, straight into a message.
  const auto bytes = Botan::BigInt::encode(number);
  return std::string(bytes.begin(), bytes.end());
}

// Returns true when any delivered frame has the data kind. A failed handshake must return false,
// because nothing may be sealed before both proofs check out.
bool anySealedFrame(const test::HandshakeRun& run) {
  for (const auto& flight : run.flights) {
    for (const auto& frame : flight.frames) {
      if (peer::frameKind(frame) == peer::kFrameKindData) return true;
    }
  }
  return false;
}

// All attempts in one test share a single LoginThrottle, so failed attempts add up toward a
// lockout. The throttle's clock is now_, which the tests move by hand.
class HandshakeTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(100);
  // The throttle reads the time through this lambda. Advancing now_ is therefore the only way a
  // lockout runs out, and no real time passes during a test.
  peer::LoginThrottle throttle_{[this] { return now_; }};

  // Keeps both handshakes alive after the run, because runHandshake only takes raw pointers. Their
  // status, errors, requests and channels can then still be checked.
  struct Attempt {
    std::unique_ptr<peer::ClientHandshake> client;
    std::unique_ptr<peer::HostHandshake> host;
    test::HandshakeRun run;
  };

  Attempt attempt(peer::ClientHandshake::Options client_options, peer::HostHandshake::Options host_options,
                  const test::FlightHook& hook = {}) {
    Attempt a;
    a.client = std::make_unique<peer::ClientHandshake>(std::move(client_options));
    // Each attempt gets fresh handshake objects but the same throttle, just as one PC counts
    // logins from many connections.
    a.host = std::make_unique<peer::HostHandshake>(std::move(host_options), &throttle_);
    a.run = test::runHandshake(a.client.get(), a.host.get(), hook);
    return a;
  }
  // Shorthand for an attempt in which the helper types typed and the host expects kPassword.
  Attempt attempt(const std::string& typed, const test::FlightHook& hook = {}) {
    return attempt(test::clientOptions(typed), test::hostOptions(kPassword), hook);
  }
};

// Both ends hold channels that talk to each other, with a key per direction.
void expectWorkingChannels(peer::SecureChannel* client, peer::SecureChannel* host) {
  ASSERT_NE(client, nullptr);
  ASSERT_NE(host, nullptr);
  std::string frame;
  std::string out;
  // One message in each direction. Whatever one side seals, the other side must open to the same
  // text.
  ASSERT_TRUE(client->seal("from the helper", &frame));
  ASSERT_EQ(host->open(frame, &out), peer::SecureChannel::OpenResult::kData);
  EXPECT_EQ(out, "from the helper");
  ASSERT_TRUE(host->seal("from the host", &frame));
  ASSERT_EQ(client->open(frame, &out), peer::SecureChannel::OpenResult::kData);
  EXPECT_EQ(out, "from the host");
  // The client's next frame, reflected to the client, does not open: the two
  // directions do not share a key.
  ASSERT_TRUE(client->seal("reflected", &frame));
  EXPECT_EQ(client->open(frame, &out), peer::SecureChannel::OpenResult::kAuthFailed);
}

// client_offers is a bitmask of the encryptions the client accepts, and host_preference is the
// host's ordered list. expected is the first entry in that list that the client also offers. For
// example, the client offers only ChaCha20 and the host lists AES first, so the choice is
// ChaCha20.
struct EncryptionCase {
  const char* name;
  uint32_t client_offers;
  std::vector<proto::Encryption> host_preference;
  proto::Encryption expected;
};

const EncryptionCase kEncryptionCases[] = {
    {"host's first choice",
     proto::ENCRYPTION_CHACHA20_POLY1305 | proto::ENCRYPTION_AES256_GCM,
     {proto::ENCRYPTION_AES256_GCM, proto::ENCRYPTION_CHACHA20_POLY1305},
     proto::ENCRYPTION_AES256_GCM},
    {"host prefers ChaCha20",
     proto::ENCRYPTION_CHACHA20_POLY1305 | proto::ENCRYPTION_AES256_GCM,
     {proto::ENCRYPTION_CHACHA20_POLY1305, proto::ENCRYPTION_AES256_GCM},
     proto::ENCRYPTION_CHACHA20_POLY1305},
    {"client offers only ChaCha20",
     proto::ENCRYPTION_CHACHA20_POLY1305,
     {proto::ENCRYPTION_AES256_GCM, proto::ENCRYPTION_CHACHA20_POLY1305},
     proto::ENCRYPTION_CHACHA20_POLY1305},
};

TEST_F(HandshakeTest, RightPasswordOpensTheSession) {
  for (const auto& c : kEncryptionCases) {
    SCOPED_TRACE(c.name);
    auto client_options = test::clientOptions(kPassword);
    client_options.encryptions = c.client_offers;
    auto host_options = test::hostOptions(kPassword);
    host_options.preference = c.host_preference;
    // Each case builds its own pair of handshakes. Because all three cases succeed, they use up no
    // attempts on the shared throttle.
    Attempt a = attempt(client_options, host_options);

    ASSERT_EQ(a.client->status(), HandshakeStatus::kDone) << peer::describeHandshakeError(a.client->error());
    ASSERT_EQ(a.host->status(), HandshakeStatus::kDone) << peer::describeHandshakeError(a.host->error());
    EXPECT_FALSE(a.host->anonymous());
    EXPECT_EQ(a.client->encryption(), c.expected);
    EXPECT_EQ(a.host->encryption(), c.expected);
    // Two and a half round trips: the client's request is the fifth flight.
    EXPECT_EQ(a.run.flights.size(), 5u);

    // The client only gets the host's challenge and server_info through the handshake, so matching
    // the values set in hostOptions shows they crossed intact.
    const auto& challenge = a.client->serverRequest().session_challenge();
    EXPECT_EQ(challenge.computer_name(), "office-pc");
    EXPECT_EQ(challenge.os_name(), "Linux");
    EXPECT_EQ(challenge.version().patch(), 7u);
    EXPECT_EQ(a.client->serverRequest().server_info(), "{\"host\":1}");
    const auto& request = a.host->clientRequest();
    EXPECT_EQ(request.session_type(), proto::SESSION_TYPE_DESKTOP_MANAGE);
    EXPECT_EQ(request.connect_info(), "{\"userN\":\"helper\"}");
    EXPECT_EQ(request.session_response().computer_name(), "helper-laptop");
    EXPECT_EQ(request.session_response().version().minor(), 2u);

    // What a relay sees: neither the password nor the names.
    for (const auto& flight : a.run.flights) {
      for (const auto& frame : flight.frames) {
        // A plain substring search of each raw frame. A match anywhere, even inside binary data,
        // fails the case and names the string that leaked.
        for (const char* secret : {kPassword, "office-pc", "helper-laptop", "userN"}) {
          EXPECT_EQ(frame.find(secret), std::string::npos) << secret;
        }
      }
    }
    auto client_channel = a.client->takeChannel();
    auto host_channel = a.host->takeChannel();
    expectWorkingChannels(client_channel.get(), host_channel.get());
    // The channel is handed out once. A second takeChannel gets null.
    EXPECT_EQ(a.client->takeChannel(), nullptr);
  }
  // Three successful logins leave the count at its full value, so only failures use up attempts.
  EXPECT_EQ(throttle_.attemptsLeft(), peer::LoginThrottle::kMaxFailures);
}

TEST_F(HandshakeTest, WrongPasswordIsRefusedAndCounted) {
  test::LogCapture log;
  const std::string typed = "wrong-guess-42";
  Attempt a = attempt(typed);
  EXPECT_EQ(a.client->status(), HandshakeStatus::kFailed);
  EXPECT_EQ(a.client->error(), HandshakeError::kWrongPassword);
  // After one failure four attempts remain. The client learns this from the host's refusal.
  EXPECT_EQ(a.client->attemptsLeft(), 4);
  // -1 means that no lockout is in force yet. The lockout test shows it turning into 60 only when
  // no attempts are left.
  EXPECT_EQ(a.client->retryAfterSeconds(), -1);
  EXPECT_EQ(a.host->status(), HandshakeStatus::kFailed);
  EXPECT_EQ(a.host->error(), HandshakeError::kWrongPassword);
  EXPECT_EQ(a.host->takeChannel(), nullptr);
  EXPECT_EQ(a.client->takeChannel(), nullptr);
  EXPECT_FALSE(anySealedFrame(a.run));
  EXPECT_EQ(throttle_.attemptsLeft(), 4);
  // The refusal is the host's whole fourth flight.
  ASSERT_EQ(a.run.flights.size(), 4u);
  ASSERT_EQ(a.run.flights[3].frames.size(), 1u);

  // The host logs the failure exactly once, and neither the guess nor the real password reaches
  // the log.
  EXPECT_EQ(log.countLines("Peer handshake (host) failed: wrong password"), 1);
  EXPECT_EQ(log.text().find(typed), std::string::npos);
  EXPECT_EQ(log.text().find(kPassword), std::string::npos);
}

TEST_F(HandshakeTest, LockoutRefusesEvenTheRightPasswordUntilItEnds) {
  // Five wrong guesses count the attempts down through 4, 3, 2, 1, 0. Only the fifth, which leaves
  // none, starts a 60-second lockout.
  for (int left = 4; left >= 0; --left) {
    Attempt a = attempt("nope");
    EXPECT_EQ(a.client->error(), HandshakeError::kWrongPassword);
    EXPECT_EQ(a.client->attemptsLeft(), left);
    EXPECT_EQ(a.client->retryAfterSeconds(), left == 0 ? 60 : -1);
  }
  Attempt right = attempt(kPassword);
  Attempt wrong = attempt("nope");
  for (Attempt* a : {&right, &wrong}) {
    EXPECT_EQ(a->client->error(), HandshakeError::kLocked);
    EXPECT_EQ(a->host->error(), HandshakeError::kLocked);
    EXPECT_EQ(a->client->retryAfterSeconds(), 60);
    // Refused in answer to the hello, before any SRP: no guess is checked.
    ASSERT_EQ(a->run.flights.size(), 2u);
  }
  // Nothing in the refusal depends on the password.
  EXPECT_EQ(right.run.flights[1].frames, wrong.run.flights[1].frames);

  now_ += std::chrono::seconds(45);
  // 45 of the 60 seconds have passed, so 60 − 45 = 15 seconds remain.
  EXPECT_EQ(attempt(kPassword).client->retryAfterSeconds(), 15);
  now_ += std::chrono::seconds(15);
  // After the full 60 seconds the right password opens a session again, and the count is back at
  // its full value.
  Attempt after = attempt(kPassword);
  EXPECT_EQ(after.client->status(), HandshakeStatus::kDone);
  EXPECT_EQ(after.host->status(), HandshakeStatus::kDone);
  EXPECT_EQ(throttle_.attemptsLeft(), peer::LoginThrottle::kMaxFailures);
}

TEST_F(HandshakeTest, LockoutDuringAnAttemptRefusesItsProof) {
  // Steps one handshake by hand so that other attempts can run between its flights, which
  // runHandshake cannot do.
  peer::ClientHandshake client(test::clientOptions(kPassword));
  peer::HostHandshake host(test::hostOptions(kPassword), &throttle_);
  std::vector<std::string> to_client;
  for (const auto& frame : client.start().frames) {
    // The host's answers to the hello and the identify together form flight 1.
    for (auto& out : host.onFrame(frame).frames) to_client.push_back(out);
  }
  std::vector<std::string> to_host;
  for (const auto& frame : to_client) {
    for (auto& out : client.onFrame(frame).frames) to_host.push_back(out);
  }
  // Flight 2 has two frames, the SRP key exchange and the proof. The malformed cases address them
  // as frames 0 and 1.
  ASSERT_EQ(to_host.size(), 2u);
  // Other attempts lock the PC while this one's proof is on its way.
  for (int i = 0; i < peer::LoginThrottle::kMaxFailures; ++i) attempt("nope");

  // The proof arrives while the PC is locked. The host must check the throttle again here and not
  // rely on the check it made at the hello.
  std::vector<std::string> verdict;
  for (const auto& frame : to_host) {
    for (auto& out : host.onFrame(frame).frames) verdict.push_back(out);
  }
  EXPECT_EQ(host.error(), HandshakeError::kLocked);
  ASSERT_EQ(verdict.size(), 1u);
  client.onFrame(verdict[0]);
  EXPECT_EQ(client.error(), HandshakeError::kLocked);
  EXPECT_EQ(client.retryAfterSeconds(), 60);
}

// An empty password makes the client anonymous. client_error is the error expected on both sides.
struct AnonymousCase {
  const char* name;
  bool password_required;
  HandshakeStatus expected;
  HandshakeError client_error;
};

const AnonymousCase kAnonymousCases[] = {
    {"host needs no password", false, HandshakeStatus::kDone, HandshakeError::kNone},
    {"host needs the password", true, HandshakeStatus::kFailed, HandshakeError::kPasswordRequired},
};

TEST_F(HandshakeTest, AnonymousClientFollowsTheHostsSetting) {
  for (const auto& c : kAnonymousCases) {
    SCOPED_TRACE(c.name);
    auto host_options = test::hostOptions(kPassword);
    host_options.password_required = c.password_required;
    // The client types nothing, while the host still holds kPassword.
    Attempt a = attempt(test::clientOptions(""), host_options);
    EXPECT_EQ(a.client->status(), c.expected);
    EXPECT_EQ(a.host->status(), c.expected);
    EXPECT_EQ(a.client->error(), c.client_error);
    EXPECT_EQ(a.host->error(), c.client_error);
    // The host marks the client anonymous in both cases, whether or not it lets it in.
    EXPECT_TRUE(a.host->anonymous());
    if (c.expected == HandshakeStatus::kDone) {
      // An anonymous login takes the same five flights as a password login, and the client's
      // request still gets through.
      EXPECT_EQ(a.run.flights.size(), 5u);
      EXPECT_EQ(a.host->clientRequest().session_response().computer_name(), "helper-laptop");
      auto client_channel = a.client->takeChannel();
      auto host_channel = a.host->takeChannel();
      expectWorkingChannels(client_channel.get(), host_channel.get());
    }
  }
  // No password was tried, so nothing was counted.
  EXPECT_EQ(throttle_.attemptsLeft(), peer::LoginThrottle::kMaxFailures);
}

// A relay between the peers that edits the exchange in flight. With its own
// X25519 keys toward each side it runs two separate handshakes and passes the
// SRP messages through; it cannot make either proof, so both peers refuse.
struct SpliceCase {
  const char* name;
  // When set, the client's X25519 public key in the hello (flight 0) is replaced with the relay's
  // key toward the host.
  bool swap_client_key;
  // When set, the relay's key toward the client is written into the iv field of the host's server
  // hello (flight 1).
  bool swap_host_key;
  std::function<void(int, test::Flight*)> edit;  // may be empty
  // The error the client must report. The host must always report kWrongPassword.
  HandshakeError client_error;
};

const SpliceCase kSpliceCases[] = {
    {"full splice: own X25519 key toward each side", true, true, {}, HandshakeError::kWrongPassword},
    {"client's X25519 key replaced", true, false, {}, HandshakeError::kWrongPassword},
    {"host's X25519 key replaced", false, true, {}, HandshakeError::kWrongPassword},
    {"encryption offer narrowed", false, false,
     [](int index, test::Flight* flight) {
       // The only change is in the client's hello offer, yet the test expects both proofs to fail.
       // The offer the host saw must therefore enter the proofs.
       if (index == 0) {
         editFrame<proto::ClientHello>(&flight->frames[0], [](proto::ClientHello* hello) {
           hello->set_encryption(proto::ENCRYPTION_CHACHA20_POLY1305);
         });
       }
     },
     HandshakeError::kWrongPassword},
    {"salt replaced", false, false,
     [](int index, test::Flight* flight) {
       // The salt the client uses no longer matches the host's verifier, so the client's proof
       // cannot check at the host.
       if (index == 1) {
         editFrame<proto::SrpServerKeyExchange>(&flight->frames[1], [](proto::SrpServerKeyExchange* exchange) {
           exchange->set_salt(std::string(32, 's'));
         });
       }
     },
     HandshakeError::kWrongPassword},
    {"full splice and a forged verdict for the client", true, true,
     [](int index, test::Flight* flight) {
       // Replaces the host's whole fourth flight, the verdict plus any sealed frame, with an "ok"
       // verdict that carries a made-up 32-byte proof. The client must not accept "ok" without a
       // host proof that checks, so it fails with kPeerNotAuthenticated.
       if (index == 3) {
         peer::VerifyResult forged;
         forged.result = "ok";
         forged.proof = std::string(32, 'p');
         proto::ServerVerifyResult message;
         message.set_verify_result_json(peer::verifyResultJson(forged));
         flight->frames = {peer::encodeHandshake(HandshakeKind::kServerVerifyResult, message)};
       }
     },
     HandshakeError::kPeerNotAuthenticated},
};

TEST_F(HandshakeTest, RelayThatSplicesOrEditsTheExchangeIsRefusedByBoth) {
  for (const auto& c : kSpliceCases) {
    SCOPED_TRACE(c.name);
    // Each case is one failed attempt; keep them from adding up to a lockout.
    now_ += std::chrono::hours(2);
    // The relay's two key pairs: one faces the host in place of the client's key, and one faces
    // the client in place of the host's key.
    auto toward_host = peer::X25519KeyPair::generate();
    auto toward_client = peer::X25519KeyPair::generate();
    // The hook captures c and the key pairs by reference. This is sound because it only runs
    // inside the attempt call below, while they are alive.
    auto hook = [&](int index, test::Flight* flight) {
      if (index == 0 && c.swap_client_key) {
        editFrame<proto::ClientHello>(
            &flight->frames[0], [&](proto::ClientHello* hello) { hello->set_public_key(toward_host->publicKey()); });
      }
      if (index == 1 && c.swap_host_key) {
        editFrame<proto::ServerHello>(&flight->frames[0],
                                      [&](proto::ServerHello* hello) { hello->set_iv(toward_client->publicKey()); });
      }
      // The key swaps run first, then any case-specific edit. The forged-verdict case relies on
      // both.
      if (c.edit) c.edit(index, flight);
    };
    Attempt a = attempt(kPassword, hook);
    EXPECT_EQ(a.client->status(), HandshakeStatus::kFailed);
    EXPECT_EQ(a.client->error(), c.client_error);
    EXPECT_EQ(a.host->status(), HandshakeStatus::kFailed);
    EXPECT_EQ(a.host->error(), HandshakeError::kWrongPassword);
    EXPECT_EQ(a.client->takeChannel(), nullptr);
    EXPECT_EQ(a.host->takeChannel(), nullptr);
    // The host let nothing past the proofs.
    EXPECT_FALSE(anySealedFrame(a.run));
  }
}

TEST_F(HandshakeTest, SessionTypeTheHostDoesNotOfferEndsTheHandshake) {
  auto client_options = test::clientOptions(kPassword);
  // The host offers only desktop management and file transfer, so a command-line request must be
  // refused.
  client_options.response.set_session_type(proto::SESSION_TYPE_CMD);
  Attempt a = attempt(client_options, test::hostOptions(kPassword));
  EXPECT_EQ(a.client->error(), HandshakeError::kSessionTypeRefused);
  // Only the client's error is fixed here. The host is just required not to finish.
  EXPECT_NE(a.host->status(), HandshakeStatus::kDone);
}

// One flight of a good exchange is damaged on its way; the side that reads it
// must fail with the expected error and the host must never finish.
struct MalformedCase {
  // The index of the flight to damage. Even flights come from the client and odd flights from the
  // host.
  const char* name;
  int flight;
  std::function<void(test::Flight*)> damage;
  // Says which side reads the damaged flight: the host for even flights and the client for odd
  // ones.
  bool host_reads;
  HandshakeError error;
};

// In a good exchange flight 0 is ClientHello and SrpIdentify, and flight 1 is ServerHello and
// SrpServerKeyExchange. Flight 2 is SrpClientKeyExchange and ClientVerifyInfo, and flight 3 is
// ServerVerifyResult followed by the sealed request. The frame indexes below follow this layout.
const MalformedCase kMalformedCases[] = {
    {"garbage first frame", 0, [](test::Flight* f) { f->frames = {std::string("\x01\xff\xff\xff", 4)}; }, true,
     HandshakeError::kMalformed},
    {"empty first frame", 0, [](test::Flight* f) { f->frames = {""}; }, true, HandshakeError::kMalformed},
    {"identify before hello", 0, [](test::Flight* f) { std::swap(f->frames[0], f->frames[1]); }, true,
     HandshakeError::kMalformed},
    {"key exchange first", 0,
     [](test::Flight* f) {
       proto::SrpClientKeyExchange exchange;
       // The value hardly matters, because a key exchange that arrives as the very first frame is
       // out of order.
       exchange.set_a("\x02");
       f->frames = {peer::encodeHandshake(HandshakeKind::kSrpClientKeyExchange, exchange)};
     },
     true, HandshakeError::kMalformed},
    {"oversize hello", 0,
     [](test::Flight* f) {
       editFrame<proto::ClientHello>(&f->frames[0], [](proto::ClientHello* h) { h->set_iv(std::string(20000, 'i')); });
     },
     true, HandshakeError::kMalformed},
    {"short public key", 0,
     [](test::Flight* f) {
       // One byte short of the 32-byte length of an X25519 public key.
       editFrame<proto::ClientHello>(&f->frames[0],
                                     [](proto::ClientHello* h) { h->set_public_key(std::string(31, 'k')); });
     },
     true, HandshakeError::kMalformed},
    {"low-order public key", 0,
     [](test::Flight* f) {
       editFrame<proto::ClientHello>(&f->frames[0],
                                     [](proto::ClientHello* h) { h->set_public_key(std::string(32, '\0')); });
     },
     true, HandshakeError::kMalformed},
    {"oversize user name", 0,
     [](test::Flight* f) {
       editFrame<proto::SrpIdentify>(&f->frames[1],
                                     [](proto::SrpIdentify* i) { i->set_username(std::string(65, '1')); });
     },
     true, HandshakeError::kMalformed},
    {"A is zero", 2,
     [](test::Flight* f) {
       // SRP requires the host to refuse any A with A mod N = 0. A zero value is the plainest such
       // A.
       editFrame<proto::SrpClientKeyExchange>(&f->frames[0],
                                              [](proto::SrpClientKeyExchange* e) { e->set_a(std::string(1, '\0')); });
     },
     true, HandshakeError::kMalformed},
    {"A is N", 2,
     [](test::Flight* f) {
       // A = N also gives A mod N = 0, so the host must treat it like zero and not as a large,
       // valid-looking number.
       editFrame<proto::SrpClientKeyExchange>(
           &f->frames[0], [](proto::SrpClientKeyExchange* e) { e->set_a(bytesOf(peer::srpGroup().get_p())); });
     },
     true, HandshakeError::kMalformed},
    {"A too long", 2,
     [](test::Flight* f) {
       editFrame<proto::SrpClientKeyExchange>(&f->frames[0],
                                              [](proto::SrpClientKeyExchange* e) { e->set_a(std::string(385, 'a')); });
     },
     true, HandshakeError::kMalformed},
    {"proof not JSON", 2,
     [](test::Flight* f) {
       // Text that does not parse as JSON at all.
       editFrame<proto::ClientVerifyInfo>(&f->frames[1],
                                          [](proto::ClientVerifyInfo* v) { v->set_verify_info_json("{{{"); });
     },
     true, HandshakeError::kMalformed},
    {"proof not base64", 2,
     [](test::Flight* f) {
       // Valid JSON whose proof field is not base64.
       editFrame<proto::ClientVerifyInfo>(&f->frames[1], [](proto::ClientVerifyInfo* v) {
         v->set_verify_info_json("{\"proof\":\"!!not base64!!\"}");
       });
     },
     true, HandshakeError::kMalformed},
    {"proof sent twice", 2, [](test::Flight* f) { f->frames.push_back(f->frames[1]); }, true,
     HandshakeError::kMalformed},
    {"frame above the cap", 2, [](test::Flight* f) { f->frames[1] += std::string(peer::kMaxHandshakeFrame, ' '); },
     true, HandshakeError::kMalformed},
    {"garbage server hello", 1, [](test::Flight* f) { f->frames[0] = std::string("\x02\xff\xff", 3); }, false,
     HandshakeError::kMalformed},
    {"encryption nobody offered", 1,
     [](test::Flight* f) {
       editFrame<proto::ServerHello>(
           &f->frames[0], [](proto::ServerHello* h) { h->set_encryption(static_cast<proto::Encryption>(4)); });
     },
     false, HandshakeError::kUnsupported},
    {"other SRP group", 1,
     [](test::Flight* f) {
       // N − 2 is a different modulus from the client's own group. The client must refuse to work
       // in it, which gives kUnsupported and not kMalformed.
       editFrame<proto::SrpServerKeyExchange>(
           &f->frames[1], [](proto::SrpServerKeyExchange* e) { e->set_number(bytesOf(peer::srpGroup().get_p() - 2)); });
     },
     false, HandshakeError::kUnsupported},
    {"B is zero", 1,
     [](test::Flight* f) {
       // The client must refuse B with B mod N = 0 for the same reason the host refuses such an A.
       editFrame<proto::SrpServerKeyExchange>(&f->frames[1],
                                              [](proto::SrpServerKeyExchange* e) { e->set_b(std::string(1, '\0')); });
     },
     false, HandshakeError::kMalformed},
    {"B is N", 1,
     [](test::Flight* f) {
       // B = N reduces to zero mod N, just like the zero case above.
       editFrame<proto::SrpServerKeyExchange>(
           &f->frames[1], [](proto::SrpServerKeyExchange* e) { e->set_b(bytesOf(peer::srpGroup().get_p())); });
     },
     false, HandshakeError::kMalformed},
    {"salt too short", 1,
     [](test::Flight* f) {
       // A salt of only five bytes, which the client must refuse.
       editFrame<proto::SrpServerKeyExchange>(&f->frames[1],
                                              [](proto::SrpServerKeyExchange* e) { e->set_salt("short"); });
     },
     false, HandshakeError::kMalformed},
    {"verdict not JSON", 3,
     [](test::Flight* f) {
       // Unterminated JSON in the verdict.
       editFrame<proto::ServerVerifyResult>(&f->frames[0],
                                            [](proto::ServerVerifyResult* r) { r->set_verify_result_json("[1"); });
     },
     false, HandshakeError::kMalformed},
    {"sealed request without a verdict", 3, [](test::Flight* f) { f->frames.erase(f->frames.begin()); }, false,
     HandshakeError::kMalformed},
};

TEST_F(HandshakeTest, MalformedMessagesEndTheHandshakeCleanly) {
  for (const auto& c : kMalformedCases) {
    SCOPED_TRACE(c.name);
    Attempt a = attempt(kPassword, [&](int index, test::Flight* flight) {
      if (index == c.flight) c.damage(flight);
    });
    // Picks the side that reads the damaged flight, as set by host_reads.
    const auto& reader_status = c.host_reads ? a.host->status() : a.client->status();
    const auto reader_error = c.host_reads ? a.host->error() : a.client->error();
    EXPECT_EQ(reader_status, HandshakeStatus::kFailed);
    EXPECT_EQ(reader_error, c.error) << peer::describeHandshakeError(reader_error);
    // The host must never be done, even when it is the client that reads the damage and fails.
    EXPECT_NE(a.host->status(), HandshakeStatus::kDone);
    // Once failed, a handshake answers nothing more.
    peer::HandshakeStep after =
        c.host_reads ? a.host->onFrame(a.run.flights[0].frames[0]) : a.client->onFrame(a.run.flights[0].frames[0]);
    // Feeding a failed handshake flight 0's first frame, which is valid in a good run, still
    // returns no frames.
    EXPECT_TRUE(after.frames.empty());
    EXPECT_EQ(after.status, HandshakeStatus::kFailed);
  }
  // Damage is not a wrong password.
  EXPECT_EQ(throttle_.attemptsLeft(), peer::LoginThrottle::kMaxFailures);
}

}  // namespace
