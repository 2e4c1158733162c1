// Wire-exact checks of the router, relay and relay-peer messages.
#include <gtest/gtest.h>

#include "proto/relay_peer.pb.h"
#include "proto/router_admin.pb.h"
#include "proto/router_common.pb.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "tests/proto/wire.h"

namespace proto_test {
namespace {

// Sets every RelayKey field to a non-default value so that each field must appear on the wire;
// keyWire() below is the matching encoding, and it shows that both enum values chosen here encode
// as varint 1.
void fillKey(proto::RelayKey* key) {
  key->set_key_id(12);
  key->set_type(proto::RelayKey::TYPE_X25519);
  key->set_encryption(proto::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
  key->set_public_key("pub");
  key->set_iv("iv");
}

Wire keyWire() { return Wire().varint(1, 12).varint(2, 1).varint(3, 1).bytes(4, "pub").bytes(5, "iv"); }

TEST(RouterTest, FullyPopulatedPeerAndRelayMessages) {
  expectGoldens({
      golden<proto::PeerToRouter>(
          "peer to router: connection_request and reset_host_id together",
          [](proto::PeerToRouter& m) {
            // host_id goes out as fixed64 (wire type 1), so it always takes eight little-endian
            // bytes, whatever its size.
            m.mutable_connection_request()->set_host_id(0x0a0b0c0d0e0f1011ULL);
            // Setting all three sub-messages of one PeerToRouter and expecting all three records
            // shows they are separate fields: setting one does not clear another. EXISTING_ID
            // encodes as varint 2.
            m.mutable_host_id_request()->set_type(proto::HostIdRequest::EXISTING_ID);
            m.mutable_host_id_request()->set_key("k");
            m.mutable_reset_host_id()->set_host_id(1);
          },
          Wire()
              .message(1, Wire().fixed64(1, 0x0a0b0c0d0e0f1011ULL))
              .message(2, Wire().varint(1, 2).bytes(2, "k"))
              .message(3, Wire().fixed64(1, 1))),
      golden<proto::RouterToPeer>(
          "router to peer",
          [](proto::RouterToPeer& m) {
            // An all-ones fixed64 still takes eight bytes, where a varint of the same value would
            // take ten.
            m.mutable_host_id_response()->set_host_id(~0ULL);
            m.mutable_host_id_response()->set_key("key");
            auto* offer = m.mutable_connection_offer();
            // The expected bytes pin KEY_POOL_EMPTY to 4 and CLIENT to 1.
            offer->set_error_code(proto::ConnectionOffer::KEY_POOL_EMPTY);
            offer->set_peer_role(proto::ConnectionOffer::CLIENT);
            auto* credentials = offer->mutable_relay_credentials();
            credentials->set_host("relay");
            credentials->set_port(8070);
            fillKey(credentials->mutable_key());
            credentials->set_secret("sec");
          },
          Wire()
              .message(1, Wire().fixed64(1, ~0ULL).bytes(2, "key"))
              .message(2, Wire().varint(1, 4).varint(2, 1).message(
                              3, Wire().bytes(1, "relay").varint(2, 8070).message(3, keyWire()).bytes(4, "sec")))),
      golden<proto::RelayToRouter>(
          "relay to router",
          [](proto::RelayToRouter& m) {
            auto* pool = m.mutable_relay_key_pool();
            pool->set_peer_host("h");
            pool->set_peer_port(1);
            // Each added key becomes its own field-3 record. The second key sets only key_id, so
            // its record is just varint(1, 13), because unset fields are left out.
            fillKey(pool->add_keys());
            pool->add_keys()->set_key_id(13);
          },
          Wire().message(1, Wire().bytes(1, "h").varint(2, 1).message(3, keyWire()).message(3, Wire().varint(1, 13)))),
      golden<proto::RouterToRelay>(
          "router to relay", [](proto::RouterToRelay& m) { m.mutable_relay_key_used()->set_key_id(300); },
          fromHex("0a 03 08 ac 02")),
      golden<proto::PeerToRelay>(
          "peer to relay",
          [](proto::PeerToRelay& m) {
            // The golden on the next line is given as raw hex: 0a is field 1 with wire type 2 and
            // length 03, then 08 ac 02 is field 1 holding 300 as a two-byte varint.
            m.set_key_id(1);
            m.set_public_key("p");
            // The explicit length 2 keeps the trailing NUL, which a C-string constructor would
            // drop, so the golden checks that both octets are carried.
            m.set_data(std::string("\x80\x00", 2));
          },
          Wire().varint(1, 1).bytes(2, "p").bytes(3, std::string("\x80\x00", 2))),
  });
}

TEST(RouterTest, FullyPopulatedAdminMessages) {
  // Sets every User field. `user` below is its encoding and is shared by the admin goldens that
  // embed a user.
  auto fill_user = [](proto::User* u) {
    u->set_entry_id(5);
    u->set_name("n");
    u->set_group("g");
    u->set_salt("s");
    u->set_verifier("v");
    // 127 is the largest value that fits in a one-byte varint.
    u->set_sessions(127);
    u->set_flags(1);
  };
  const Wire user =
      Wire().varint(1, 5).bytes(2, "n").bytes(3, "g").bytes(4, "s").bytes(5, "v").varint(6, 127).varint(7, 1);
  expectGoldens({
      golden<proto::RouterToAdmin>(
          "router to admin",
          [&](proto::RouterToAdmin& m) {
            auto* list = m.mutable_session_list();
            list->set_error_code(proto::SessionList::UNKNOWN_ERROR);
            auto* s = list->add_sessions();
            // session_id is a varint here, not a fixed64: 1 << 35 needs 36 bits, which is six
            // 7-bit groups.
            s->set_session_id(1ULL << 35);
            // The expected bytes pin ROUTER_SESSION_RELAY to 8. The next field, connect_time, is
            // fixed64.
            s->set_session_type(proto::ROUTER_SESSION_RELAY);
            s->set_session_data("d");
            s->set_connect_time(0x0102030405060708ULL);
            s->set_ip_address("127.0.0.1");
            // Only minor is set, so the version record holds only field 2 and major is left out as
            // zero.
            s->mutable_version()->set_minor(9);
            s->set_os_name("os");
            s->set_computer_name("cn");
            // INVALID_SESSION_ID encodes as 3 and SESSION_REQUEST_DISCONNECT as 1. Below,
            // ALREADY_EXISTS and USER_REQUEST_DELETE both encode as 3.
            m.mutable_session_result()->set_error_code(proto::SessionResult::INVALID_SESSION_ID);
            m.mutable_session_result()->set_type(proto::SessionRequest::SESSION_REQUEST_DISCONNECT);
            m.mutable_user_list()->set_error_code(proto::UserList::UNKNOWN_ERROR);
            fill_user(m.mutable_user_list()->add_users());
            m.mutable_user_result()->set_error_code(proto::UserResult::ALREADY_EXISTS);
            m.mutable_user_result()->set_type(proto::UserRequest::USER_REQUEST_DELETE);
          },
          Wire()
              .message(1, Wire().varint(1, 1).message(2, Wire()
                                                             .varint(1, 1ULL << 35)
                                                             .varint(2, 8)
                                                             .bytes(3, "d")
                                                             .fixed64(4, 0x0102030405060708ULL)
                                                             .bytes(5, "127.0.0.1")
                                                             .message(6, Wire().varint(2, 9))
                                                             .bytes(7, "os")
                                                             .bytes(8, "cn")))
              .message(2, Wire().varint(1, 3).varint(2, 1))
              .message(3, Wire().varint(1, 1).message(2, user))
              .message(4, Wire().varint(1, 3).varint(2, 3))),
      golden<proto::AdminToRouter>(
          "admin to router",
          [&](proto::AdminToRouter& m) {
            m.mutable_session_list_request()->set_session_types(12);
            m.mutable_session_request()->set_type(proto::SessionRequest::SESSION_REQUEST_DISCONNECT);
            m.mutable_session_request()->set_session_id(77);
            m.mutable_user_list_request()->set_flags(2);
            // USER_REQUEST_MODIFY encodes as 2. The embedded user reuses the same bytes as in the
            // RouterToAdmin golden.
            m.mutable_user_request()->set_type(proto::UserRequest::USER_REQUEST_MODIFY);
            fill_user(m.mutable_user_request()->mutable_user());
          },
          Wire()
              .message(1, Wire().varint(1, 12))
              .message(2, Wire().varint(1, 1).varint(2, 77))
              .message(3, Wire().varint(1, 2))
              .message(4, Wire().varint(1, 2).message(2, user))),
      golden<proto::RelaySessionData>(
          "relay session data", [](proto::RelaySessionData& m) { m.set_pool_size(1000); }, fromHex("08 e8 07")),
  });
}

// host_ids is packed: an empty list writes nothing at all, and three elements become one field-1
// record whose length byte 0x18 is 24, that is 3 × 8. The zero element still takes its eight
// bytes.
TEST(RouterTest, HostSessionDataIsPacked) {
  expectGoldens({
      golden<proto::HostSessionData>(
          "no elements", [](proto::HostSessionData&) {}, ""),
      golden<proto::HostSessionData>(
          "three elements",
          [](proto::HostSessionData& m) {
            m.add_host_ids(1);
            m.add_host_ids(0x0102030405060708ULL);
            m.add_host_ids(0);
          },
          fromHex("0a 18"
                  " 01 00 00 00 00 00 00 00"
                  " 08 07 06 05 04 03 02 01"
                  " 00 00 00 00 00 00 00 00")),
  });
}

// The parser must also accept unpacked fixed64 records, or a mix of both forms, and append the
// elements in wire order. Re-serialising always gives the packed form.
TEST(RouterTest, HostSessionDataAcceptsUnpackedElements) {
  struct Case {
    const char* name;
    std::string wire;
  };
  const Case cases[] = {
      {"three separate fields", Wire().fixed64(1, 1).fixed64(1, 0x0102030405060708ULL).fixed64(1, 0)},
      {"mixed forms append in order", Wire().fixed64(1, 1).packedFixed64(1, {0x0102030405060708ULL, 0})},
  };
  const std::string packed = Wire().packedFixed64(1, {1, 0x0102030405060708ULL, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::HostSessionData m;
    ASSERT_TRUE(m.ParseFromString(c.wire));
    ASSERT_EQ(m.host_ids_size(), 3);
    EXPECT_EQ(m.host_ids(1), 0x0102030405060708ULL);
    EXPECT_EQ(hexOf(m.SerializeAsString()), hexOf(packed));
  }
}

// A zero host_id is left out entirely. A value of 1 gives tag 09 (field 1, wire type 1) plus eight
// bytes.
TEST(RouterTest, ConnectionRequestHostId) {
  expectGoldens({
      golden<proto::ConnectionRequest>(
          "host_id 0", [](proto::ConnectionRequest& m) { m.set_host_id(0); }, ""),
      golden<proto::ConnectionRequest>(
          "host_id 1", [](proto::ConnectionRequest& m) { m.set_host_id(1); }, fromHex("09 01 00 00 00 00 00 00 00")),
  });
  proto::ConnectionRequest request;
  request.set_host_id(123456789);
  // 123456789 also gives nine bytes, one tag byte plus eight fixed bytes, because the width does
  // not depend on the value.
  EXPECT_EQ(request.SerializeAsString().size(), 9u);
}

}  // namespace
}  // namespace proto_test
