// Wire-exact checks of the companion/host-service link messages.
#include "proto/host_internal.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

using proto::internal::AuthenticatorState;
using proto::internal::ConnectEvent;
using proto::internal::ConsoleToService;
using proto::internal::ConsoleToUi;
using proto::internal::Credentials;
using proto::internal::CredentialsRequest;
using proto::internal::DisconnectEvent;
using proto::internal::MqttMessage;
using proto::internal::RequestEvent;
using proto::internal::RequestResult;
using proto::internal::RouterState;
using proto::internal::ServiceToConsole;
using proto::internal::ServiceToUi;
using proto::internal::UiToConsole;
using proto::internal::UiToService;

TEST(HostInternalTest, SmallMessagesMatchHandEncodedBytes) {
  // Decoding: "12 02 08 05" is field 2 with length 2 holding id 5. "3a" is (7<<3)|2, so
  // common_commands is field 7. "09" is field 1 with wire type 1 (fixed64), whose eight bytes come
  // least significant first. 300 becomes "ac 02": its low seven bits, 44, plus the continuation
  // bit give 0xac, and 300>>7 gives 2. A negative int32 errorCode at field 3 fills ten bytes.
  expectGoldens({
      golden<ServiceToUi>(
          "ServiceToUi without sub-messages", [](ServiceToUi&) {}, ""),
      golden<UiToService>(
          "only kill_session id 5", [](UiToService& m) { m.mutable_kill_session()->set_id(5); },
          fromHex("12 02 08 05")),
      golden<UiToService>(
          "common_commands with defaults is still written", [](UiToService& m) { m.mutable_common_commands(); },
          fromHex("3a 00")),
      golden<ConnectEvent>(
          "ConnectEvent id 0 writes nothing", [](ConnectEvent& m) { m.set_id(0); }, ""),
      golden<RequestResult>(
          "RequestResult UNKNOWN writes nothing", [](RequestResult& m) { m.set_status(proto::internal::UNKNOWN); }, ""),
      golden<RequestResult>(
          "RequestResult WAIT_DEVICE_AGREE",
          [](RequestResult& m) {
            // WAIT_DEVICE_AGREE encodes as 10, which is the "08 0a" in the expected bytes.
            m.set_status(proto::internal::WAIT_DEVICE_AGREE);
            m.set_json_data("{}");
          },
          fromHex("08 0a 12 02 7b 7d")),
      golden<Credentials>(
          "Credentials host_id is fixed64 little endian", [](Credentials& m) { m.set_host_id(0x0102030405060708ULL); },
          fromHex("09 08 07 06 05 04 03 02 01")),
      golden<DisconnectEvent>(
          "DisconnectEvent id 300", [](DisconnectEvent& m) { m.set_id(300); }, fromHex("08 ac 02")),
      golden<MqttMessage>(
          "MqttMessage negative errorCode is a ten-byte varint", [](MqttMessage& m) { m.set_errorcode(-1); },
          fromHex("18 ff ff ff ff ff ff ff ff ff 01")),
      golden<ServiceToConsole>(
          "ServiceToConsole is empty", [](ServiceToConsole&) {}, ""),
      golden<ConsoleToService>(
          "ConsoleToService is empty", [](ConsoleToService&) {}, ""),
      golden<UiToConsole>(
          "UiToConsole content", [](UiToConsole& m) { m.set_content("hi"); }, fromHex("0a 02 68 69")),
  });
}

TEST(HostInternalTest, DefaultScalarsReadBackAsDefaults) {
  ConnectEvent event;
  ASSERT_TRUE(event.ParseFromString(""));
  EXPECT_EQ(event.id(), 0u);
  EXPECT_EQ(event.jsondata(), "");

  ServiceToUi empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  // Parsing nothing leaves every sub-message absent.
  EXPECT_FALSE(empty.has_connect_event());
  EXPECT_FALSE(empty.has_common_commands());

  UiToService commands;
  // A zero-length sub-message still sets presence, while its scalar fields read as defaults.
  ASSERT_TRUE(commands.ParseFromString(fromHex("3a 00")));
  EXPECT_TRUE(commands.has_common_commands());
  EXPECT_EQ(commands.common_commands().connect_code(), 0u);
}

TEST(HostInternalTest, TypeNamesArePackageQualified) {
  EXPECT_EQ(UiToService().GetTypeName(), "proto.internal.UiToService");
  EXPECT_EQ(ServiceToUi().GetTypeName(), "proto.internal.ServiceToUi");
  // CurrentPathRequest reports the plain proto package even though ServiceToUi embeds it.
  EXPECT_EQ(proto::CurrentPathRequest().GetTypeName(), "proto.CurrentPathRequest");
}

// Fully populated containers against bytes assembled field by field, so a wrong
// number or type anywhere in the file shows up.
TEST(HostInternalTest, FullyPopulatedServiceToUi) {
  ServiceToUi m;
  auto* router = m.mutable_router_state();
  router->set_host_name("router.local");
  router->set_host_port(8060);
  router->set_state(RouterState::CONNECTED);
  auto* credentials = m.mutable_credentials();
  credentials->set_host_id(0x1122334455667788ULL);
  // Non-ASCII UTF-8 in a string field is written as its raw bytes, and the length prefix counts
  // bytes, not characters.
  credentials->set_password("pässwörd");
  m.mutable_connect_event()->set_id(300);
  m.mutable_connect_event()->set_jsondata(R"({"guid":"g"})");
  m.mutable_disconnect_event()->set_id(2);
  m.mutable_request_event()->set_status(proto::internal::LIMIT_QUICK_CONNECT);
  m.mutable_request_event()->set_request_info("{}");
  // code_id is a string field, while connect_code on a later line carries the same digits as a
  // varint.
  m.mutable_server_request_info()->set_code_id("123456789");
  m.mutable_server_request_info()->set_verify_code("abcd");
  auto* path = m.mutable_current_path_request();
  path->set_guid("g1");
  path->set_currentpath("/home/u");
  path->set_path_type(proto::CurrentPathRequest::TMEPPATH);
  m.mutable_authenticator_state()->set_state(AuthenticatorState::FAILED);
  m.mutable_authenticator_state()->set_authenticator_info_json(R"({"guid":"x"})");
  auto* clip = m.mutable_clipboard_file_event();
  clip->set_value(1);
  clip->add_file_dir("/a");
  clip->add_file_dir("/b");
  clip->mutable_info()->set_guid("g2");
  m.mutable_common_commands()->set_connect_code(123456789);
  m.mutable_common_commands()->set_commands_json(R"({"op":"loginRelay"})");

  // Worked enum values: CONNECTED is 3, LIMIT_QUICK_CONNECT is 15, TMEPPATH is 2 and FAILED is 2.
  // host_id goes through fixed64, so it is always eight bytes whatever its value.
  const std::string expected =
      Wire()
          .message(1, Wire().bytes(1, "router.local").varint(2, 8060).varint(3, 3))
          .message(2, Wire().fixed64(1, 0x1122334455667788ULL).bytes(2, "pässwörd"))
          .message(3, Wire().varint(1, 300).bytes(2, R"({"guid":"g"})"))
          .message(4, Wire().varint(1, 2))
          .message(5, Wire().varint(1, 15).bytes(2, "{}"))
          .message(6, Wire().bytes(1, "123456789").bytes(2, "abcd"))
          .message(7, Wire().bytes(1, "g1").bytes(2, "/home/u").varint(3, 2))
          .message(8, Wire().varint(1, 2).bytes(2, R"({"guid":"x"})"))
          .message(9, Wire().varint(1, 1).bytes(2, "/a").bytes(2, "/b").message(3, Wire().bytes(1, "g2")))
          .message(10, Wire().varint(1, 123456789).bytes(2, R"({"op":"loginRelay"})"));
  expectGoldens({golden<ServiceToUi>(
      "fully populated", [&](ServiceToUi& out) { out = m; }, expected)});
}

TEST(HostInternalTest, FullyPopulatedUiToService) {
  UiToService m;
  m.mutable_credentials_request()->set_type(CredentialsRequest::NEW_PASSWORD);
  m.mutable_kill_session()->set_id(7);
  m.mutable_request_result()->set_status(proto::internal::WAIT_AGREE_TIMEOUT);
  m.mutable_request_result()->set_json_data(R"({"guid":"abc"})");
  m.mutable_init_relay_server()->set_value(99);
  auto* path = m.mutable_current_path_request();
  path->set_guid("g");
  path->set_currentpath("C:/x");
  path->set_path_type(proto::CurrentPathRequest::CURPATH);
  auto* clip = m.mutable_clipboard_file_event();
  clip->set_value(4);
  clip->add_file_dir("/tmp/f");
  clip->mutable_info()->set_guid("i");
  m.mutable_common_commands()->set_connect_code(1);
  m.mutable_common_commands()->set_commands_json(R"({"op":"MqttState","state":true})");

  // Worked enum values: NEW_PASSWORD is 2, WAIT_AGREE_TIMEOUT is 11 and CURPATH is 1.
  // UiToService's sub-messages occupy fields 1 to 7 in order.
  const std::string expected = Wire()
                                   .message(1, Wire().varint(1, 2))
                                   .message(2, Wire().varint(1, 7))
                                   .message(3, Wire().varint(1, 11).bytes(2, R"({"guid":"abc"})"))
                                   .message(4, Wire().varint(1, 99))
                                   .message(5, Wire().bytes(1, "g").bytes(2, "C:/x").varint(3, 1))
                                   .message(6, Wire().varint(1, 4).bytes(2, "/tmp/f").message(3, Wire().bytes(1, "i")))
                                   .message(7, Wire().varint(1, 1).bytes(2, R"({"op":"MqttState","state":true})"));
  expectGoldens({golden<UiToService>(
      "fully populated", [&](UiToService& out) { out = m; }, expected)});
}

TEST(HostInternalTest, FullyPopulatedConsoleToUi) {
  ConsoleToUi m;
  auto* mqtt = m.mutable_mqtt_message();
  mqtt->set_type(MqttMessage::UpdateDev);
  mqtt->set_content("c");
  mqtt->set_errorcode(-2);
  mqtt->set_errormsg("e");
  m.mutable_user_mgr_message()->set_message("u");
  m.mutable_setting_message()->set_message("s");
  // The whole ServiceToUi is nested at ConsoleToUi field 4, and its disconnect_event sits at its
  // own field 4, so the expected bytes nest field 4 inside field 4.
  m.mutable_service_to_ui()->mutable_disconnect_event()->set_id(9);

  // UpdateDev encodes as 5, and the negative errorcode goes through int32() as a ten-byte varint.
  const std::string expected = Wire()
                                   .message(1, Wire().varint(1, 5).bytes(2, "c").int32(3, -2).bytes(4, "e"))
                                   .message(2, Wire().bytes(1, "u"))
                                   .message(3, Wire().bytes(1, "s"))
                                   .message(4, Wire().message(4, Wire().varint(1, 9)));
  expectGoldens({golden<ConsoleToUi>(
      "fully populated", [&](ConsoleToUi& out) { out = m; }, expected)});
}

TEST(HostInternalTest, OpenEnumsKeepNumbersOutsideTheTable) {
  struct Case {
    const char* name;
    std::string wire;
    int status;
  };
  // "1a 02 08 17" is field 3 (request_result) with length 2 holding status 23. The negative status
  // is a ten-byte varint that must also be re-serialized at that length.
  const Case cases[] = {
      {"RequestStatus 23", fromHex("1a 02 08 17"), 23},
      {"RequestStatus 1000", Wire().message(3, Wire().varint(1, 1000)), 1000},
      {"negative RequestStatus", Wire().message(3, Wire().int32(1, -5)), -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiToService m;
    ASSERT_TRUE(m.ParseFromString(c.wire));
    EXPECT_EQ(static_cast<int>(m.request_result().status()), c.status);
    // The out-of-range status must be written back byte-exact, not normalized or dropped.
    EXPECT_EQ(hexOf(m.SerializeAsString()), hexOf(c.wire));
  }

  RouterState state;
  // "18 2a" is field 3 as a varint with value 42, outside RouterState's named states.
  ASSERT_TRUE(state.ParseFromString(fromHex("18 2a")));
  EXPECT_EQ(static_cast<int>(state.state()), 42);
  EXPECT_EQ(hexOf(state.SerializeAsString()), "18 2a");
}

TEST(HostInternalTest, UnknownFieldsSurviveAndFollowKnownOnes) {
  // Received order: unknown 15 (varint 1), known 4 (disconnect id 7), unknown
  // 100 ("ab"), and an unknown field inside the known sub-message.
  const std::string received = Wire().varint(15, 1).message(4, Wire().varint(1, 7).varint(9, 3)).bytes(100, "ab");
  ServiceToUi m;
  ASSERT_TRUE(m.ParseFromString(received));
  EXPECT_EQ(m.disconnect_event().id(), 7u);
  const std::string rewritten = m.SerializeAsString();
  // "22 04 08 07 48 03" is the known field 4 with id 7, followed by its own unknown field 9 (tag
  // 0x48), which is kept inside the sub-message. "78 01" is unknown 15, and "a2 06 02 61 62" is
  // unknown 100, whose tag 802 needs two bytes. Known fields come first, then the unknown ones in
  // received order.
  EXPECT_EQ(hexOf(rewritten), "22 04 08 07 48 03 78 01 a2 06 02 61 62");

  // A copy placed into ConsoleToUi keeps them too.
  ConsoleToUi console;
  *console.mutable_service_to_ui() = m;
  // The nested bytes are exactly `rewritten` wrapped as field 4, so the unknown fields travel with
  // the copied sub-message.
  EXPECT_EQ(hexOf(console.SerializeAsString()), hexOf(Wire().bytes(4, rewritten).str()));

  ConsoleToUi merged;
  merged.mutable_service_to_ui()->CopyFrom(m);
  // CopyFrom and assignment must give identical bytes.
  EXPECT_EQ(merged.SerializeAsString(), console.SerializeAsString());
}

TEST(HostInternalTest, InvalidUtf8InAStringRejectsTheWholeMessage) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The valid cases cover one-, three- and four-byte sequences. The invalid ones cover a stray
  // continuation byte, 0xff, a cut-off sequence, an overlong encoding, a UTF-16 surrogate and a
  // code point above U+10FFFF.
  const Case cases[] = {
      {"ascii", "{\"op\":\"x\"}", true},
      {"chinese", "赞特远控", true},
      {"four-byte emoji", "\xf0\x9f\x98\x80", true},
      {"lone continuation byte", "\x80", false},
      {"0xff", "a\xff", false},
      {"truncated sequence", "\xe8\xb5", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad text sits in a nested string after a valid sub-message: the parse
    // must fail as a whole, not just drop that field.
    const std::string wire = Wire().message(4, Wire().varint(1, 7)).message(10, Wire().varint(1, 1).bytes(2, c.text));
    ServiceToUi m;
    // Field 10 is common_commands and its field 2 is commands_json, so the bad text is two levels
    // deep.
    EXPECT_EQ(m.ParseFromString(wire), c.valid);

    UiToConsole top;
    // The same check on a string field at the top level.
    EXPECT_EQ(top.ParseFromString(Wire().bytes(1, c.text)), c.valid);
  }
}

TEST(HostInternalTest, MalformedFramesFailToParse) {
  struct Case {
    const char* name;
    std::string wire;
  };
  // Each frame breaks a different rule. In "12 02 08 ff" the last varint byte has its continuation
  // bit set and nothing follows. "80" is an unfinished tag. Length 5 claims more bytes than exist.
  // An inner length of 5 overruns its parent's 2. Field number 0 is invalid, "0f" is wire type 7,
  // and ten 0xff bytes form a varint with no terminator.
  const Case cases[] = {
      {"truncated varint", fromHex("12 02 08 ff")},
      {"truncated tag", fromHex("80")},
      {"length past the end", fromHex("12 05 08 05")},
      {"sub-message length past its parent", fromHex("12 02 0a 05 61")},
      {"field number 0", fromHex("00 01")},
      {"wire type 7", fromHex("0f")},
      {"varint longer than ten bytes", fromHex("12 0b 08 ff ff ff ff ff ff ff ff ff ff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiToService m;
    EXPECT_FALSE(m.ParseFromString(c.wire));
  }
}

// The runtime keeps a known field number that arrives with another wire type
// as an unknown field instead of failing the parse: the sub-message reads as
// absent and the bytes are written back unchanged.
TEST(HostInternalTest, KnownNumberWithAnotherWireTypeIsKeptAsUnknown) {
  UiToService m;
  // "10 05" is field 2 as a varint with value 5, while field 2 (kill_session) is a sub-message.
  ASSERT_TRUE(m.ParseFromString(fromHex("10 05")));
  EXPECT_FALSE(m.has_kill_session());
  EXPECT_EQ(hexOf(m.SerializeAsString()), "10 05");
}

TEST(HostInternalTest, ClipboardFileDirsKeepOrderAndEmptyElements) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::string wire;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"one", {"/a"}, fromHex("12 02 2f 61")},
      {"several with an empty one", {"/b", "", "/a"}, fromHex("12 02 2f 62 12 00 12 02 2f 61")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::ClipboardFileEvent built;
    // The repeated file_dir is field 2, and the empty element is written as its own "12 00" entry.
    for (const auto& d : c.dirs) built.add_file_dir(d);
    EXPECT_EQ(hexOf(built.SerializeAsString()), hexOf(c.wire));

    proto::ClipboardFileEvent parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.wire));
    // Parsing must give back the same elements in the same order, the empty one included.
    EXPECT_EQ(std::vector<std::string>(parsed.file_dir().begin(), parsed.file_dir().end()), c.dirs);
  }
}

TEST(HostInternalTest, ContainersCarrySeveralSubMessagesAtOnce) {
  const std::string wire = Wire().message(3, Wire().varint(1, 1)).message(4, Wire().varint(1, 1));
  ServiceToUi m;
  ASSERT_TRUE(m.ParseFromString(wire));
  // Both sub-messages stay present together, so these fields are independent and not a oneof, and
  // the bytes round-trip unchanged.
  EXPECT_TRUE(m.has_connect_event());
  EXPECT_TRUE(m.has_disconnect_event());
  EXPECT_EQ(m.SerializeAsString(), wire);
}

}  // namespace
}  // namespace proto_test
