// Wire-exact checks of the desktop session messages.
#include "proto/desktop.pb.h"

#include <gtest/gtest.h>

#include "tests/proto/wire.h"

namespace proto_test {
namespace {

// Fills every sub-message of HostToClient, including nested and repeated ones, and compares the
// serialization with bytes assembled field by field. A wrong field number, wire type or enum value
// anywhere changes the expected string.
TEST(DesktopTest, FullyPopulatedHostToClient) {
  proto::HostToClient m;
  auto* video = m.mutable_video_packet();
  video->set_encoding(proto::VIDEO_ENCODING_VP9);
  auto* format = video->mutable_video_packet_format();
  // The negative coordinate is written with int32() in the expected bytes because protobuf encodes
  // a negative int32 as a ten-byte sign-extended varint, not as a small number.
  format->mutable_rect()->set_x(-1);
  format->mutable_rect()->set_y(2);
  format->mutable_rect()->set_width(3);
  format->mutable_rect()->set_height(4);
  format->mutable_size()->set_width(1920);
  format->mutable_size()->set_height(1080);
  format->set_capturer_type(5);
  auto* r1 = video->add_rects();
  r1->set_x(10);
  r1->set_width(20);
  video->add_rects()->set_height(30);
  // The explicit length keeps the leading NUL byte; a std::string built from the bare literal
  // would stop at that NUL and be empty.
  video->set_data(std::string("\x00\xff\x80", 3));
  auto* audio = m.mutable_audio_packet();
  audio->set_timestamp(-7);
  audio->add_data("pcm1");
  audio->add_data("pcm2");
  audio->set_encoding(proto::AUDIO_ENCODING_OPUS);
  audio->set_sampling_rate(proto::AudioPacket::SAMPLING_RATE_48000);
  audio->set_bytes_per_sample(proto::AudioPacket::BYTES_PER_SAMPLE_2);
  audio->set_channels(proto::AudioPacket::CHANNELS_STEREO);
  auto* cursor = m.mutable_cursor_shape();
  // The expected field 1 value 67 is exactly this OR of RESET_CACHE with the raw bits 3, so the
  // flags are stored as given and not checked against named values.
  cursor->set_flags(proto::CursorShape::RESET_CACHE | 3);
  cursor->set_width(32);
  cursor->set_height(33);
  cursor->set_hotspot_x(-1);
  cursor->set_hotspot_y(6);
  cursor->set_data("img");
  m.mutable_clipboard_event()->set_mime_type("text/plain");
  m.mutable_clipboard_event()->set_data("clip");
  m.mutable_desktop_extension()->set_name("select_screen");
  m.mutable_desktop_extension()->set_data("x");
  auto* request = m.mutable_desktop_config_request();
  request->set_extensions("a;b");
  // VP8 and VP9 encode as 2 and 4 (see the single encodings in the expected bytes of both tests),
  // so the combined mask is 6.
  request->set_video_encodings(proto::VIDEO_ENCODING_VP8 | proto::VIDEO_ENCODING_VP9);
  // A raw 8 with no named constant is written as-is at field 3.
  request->set_audio_encodings(8);
  request->add_display_name("DP-1");
  request->add_display_name("HDMI-1");
  request->set_cur_display_name("DP-1");
  request->set_host_setting("{}");
  m.mutable_current_path_request()->set_guid("g");
  m.mutable_current_path_request()->set_currentpath("/p");
  m.mutable_current_path_request()->set_path_type(proto::CurrentPathRequest::TMEPPATH);
  m.mutable_clipboard_file_event()->set_value(2);
  m.mutable_clipboard_file_event()->add_file_dir("/f");
  m.mutable_clipboard_file_event()->mutable_info()->set_guid("i");
  m.mutable_test_delay()->set_time("12:00");
  m.mutable_other_command()->set_command_json("{\"a\":1}");

  // Sub-messages are listed in ascending field-number order, which is the order protobuf writes
  // known fields. The audio packet shows the enum values: OPUS is 3, SAMPLING_RATE_48000 is 48000,
  // and both BYTES_PER_SAMPLE_2 and CHANNELS_STEREO are 2.
  const std::string expected =
      Wire()
          .message(1, Wire()
                          .varint(1, 4)
                          .message(2, Wire()
                                          .message(1, Wire().int32(1, -1).varint(2, 2).varint(3, 3).varint(4, 4))
                                          .message(3, Wire().varint(1, 1920).varint(2, 1080))
                                          .varint(4, 5))
                          .message(3, Wire().varint(1, 10).varint(3, 20))
                          .message(3, Wire().varint(4, 30))
                          .bytes(4, std::string("\x00\xff\x80", 3)))
          .message(
              2,
              Wire().int32(1, -7).bytes(2, "pcm1").bytes(2, "pcm2").varint(3, 3).varint(4, 48000).varint(5, 2).varint(
                  6, 2))
          .message(3, Wire().varint(1, 67).varint(2, 32).varint(3, 33).int32(4, -1).varint(5, 6).bytes(6, "img"))
          .message(4, Wire().bytes(1, "text/plain").bytes(2, "clip"))
          .message(5, Wire().bytes(1, "select_screen").bytes(2, "x"))
          .message(6, Wire()
                          .bytes(1, "a;b")
                          .varint(2, 6)
                          .varint(3, 8)
                          .bytes(4, "DP-1")
                          .bytes(4, "HDMI-1")
                          .bytes(5, "DP-1")
                          .bytes(6, "{}"))
          .message(7, Wire().bytes(1, "g").bytes(2, "/p").varint(3, 2))
          .message(8, Wire().varint(1, 2).bytes(2, "/f").message(3, Wire().bytes(1, "i")))
          .message(9, Wire().bytes(1, "12:00"))
          .message(10, Wire().bytes(1, "{\"a\":1}"));
  // The lambda copies the prebuilt message into the object the helper passes in, so one instance
  // serves as the golden input.
  expectGoldens({golden<proto::HostToClient>(
      "fully populated", [&](proto::HostToClient& out) { out = m; }, expected)});
}

// Same field-by-field check for ClientToHost. No setter here targets field 4, so the expected
// bytes jump from 3 to 5.
TEST(DesktopTest, FullyPopulatedClientToHost) {
  proto::ClientToHost m;
  m.mutable_mouse_event()->set_mask(proto::MouseEvent::LEFT_BUTTON | proto::MouseEvent::WHEEL_DOWN);
  m.mutable_mouse_event()->set_x(-3);
  m.mutable_mouse_event()->set_y(400);
  m.mutable_key_event()->set_usb_keycode(0x070004);
  m.mutable_key_event()->set_flags(proto::KeyEvent::PRESSED | proto::KeyEvent::CAPSLOCK);
  m.mutable_key_event()->set_guid("k");
  m.mutable_video_encode_config()->set_encoding(proto::VIDEO_ENCODING_VP8);
  m.mutable_video_encode_config()->set_bitrate(2000);
  m.mutable_video_encode_config()->set_fps(30);
  m.mutable_clipboard_event()->set_mime_type("m");
  m.mutable_desktop_extension()->set_name("n");
  auto* config = m.mutable_desktop_config();
  config->set_flags(proto::DesktopConfig::ENABLE_CLIPBOARD | proto::DesktopConfig::VIEW_MODEL);
  config->set_video_encoding(proto::VIDEO_ENCODING_VP9);
  config->set_update_interval(30);
  config->set_scale_factor(100);
  config->set_audio_encoding(proto::AUDIO_ENCODING_RAW);
  m.mutable_current_path_request()->set_guid("c");
  m.mutable_clipboard_file_event()->set_value(1);
  m.mutable_copy_temp_dir()->set_guid("t");
  m.mutable_test_delay()->set_time("1");
  m.mutable_peripheral_control()->set_data_json("{}");
  m.mutable_other_command()->set_command_json("[]");

  // Worked flag values: LEFT_BUTTON|WHEEL_DOWN is 17, PRESSED|CAPSLOCK is 5, and
  // ENABLE_CLIPBOARD|VIEW_MODEL is 130. In DesktopConfig VP9 is 4 and AUDIO_ENCODING_RAW is 2, and
  // the config's fields go 1, 2, 4, 6, 7.
  const std::string expected =
      Wire()
          .message(1, Wire().varint(1, 17).int32(2, -3).varint(3, 400))
          .message(2, Wire().varint(1, 0x070004).varint(2, 5).bytes(3, "k"))
          .message(3, Wire().varint(1, 2).varint(2, 2000).varint(3, 30))
          .message(5, Wire().bytes(1, "m"))
          .message(6, Wire().bytes(1, "n"))
          .message(7, Wire().varint(1, 130).varint(2, 4).varint(4, 30).varint(6, 100).varint(7, 2))
          .message(8, Wire().bytes(1, "c"))
          .message(9, Wire().varint(1, 1))
          .message(10, Wire().bytes(1, "t"))
          .message(11, Wire().bytes(1, "1"))
          .message(12, Wire().bytes(1, "{}"))
          .message(13, Wire().bytes(1, "[]"));
  expectGoldens({golden<proto::ClientToHost>(
      "fully populated", [&](proto::ClientToHost& out) { out = m; }, expected)});
}

TEST(DesktopTest, SmallMessagesMatchHandEncodedBytes) {
  // "0a 00" is tag (1<<3)|2 with length 0, so a present but empty sub-message is still written.
  // "2a" is (5<<3)|2, placing clipboard_event at field 5. 192000 as a varint: its low seven bits
  // are 0, giving 80 with the continuation bit; 192000>>7 is 1500, and 1500&127 = 92 gives dc;
  // 1500>>7 = 11 gives 0b.
  expectGoldens({
      golden<proto::ClientToHost>(
          "mouse_event with defaults", [](proto::ClientToHost& m) { m.mutable_mouse_event(); }, fromHex("0a 00")),
      golden<proto::ClientToHost>(
          "field 4 is skipped", [](proto::ClientToHost& m) { m.mutable_clipboard_event(); }, fromHex("2a 00")),
      golden<proto::AudioPacket>(
          "several data strings with empty ones, in order",
          [](proto::AudioPacket& m) {
            // Each empty element of a repeated string is written as its own zero-length entry "12
            // 00", unlike an empty singular string, which writes nothing.
            m.add_data("");
            m.add_data("ab");
            m.add_data("");
          },
          fromHex("12 00 12 02 61 62 12 00")),
      golden<proto::AudioPacket>(
          "sampling rate 192000 is a three-byte varint",
          [](proto::AudioPacket& m) { m.set_sampling_rate(proto::AudioPacket::SAMPLING_RATE_192000); },
          fromHex("20 80 dc 0b")),
  });
  // Pins the package-qualified type name, spelling included, as the runtime reports it.
  EXPECT_EQ(proto::VideoEncodeConifg().GetTypeName(), "proto.VideoEncodeConifg");
}

TEST(DesktopTest, UnusedNumbersOfDesktopConfigComeBackUnchanged) {
  // A newer peer's fields 3 and 5 are kept as unknown and written after the
  // known fields.
  const std::string received = Wire().varint(1, 1).varint(3, 9).bytes(5, "new").varint(7, 3);
  proto::DesktopConfig config;
  ASSERT_TRUE(config.ParseFromString(received));
  EXPECT_EQ(config.flags(), 1u);
  EXPECT_EQ(static_cast<int>(config.audio_encoding()), 3);
  // Known fields 1 and 7 are written first, then the unknown 3 and 5 in the order they were
  // received. Comparing hex text makes any mismatch readable in the failure output.
  EXPECT_EQ(hexOf(config.SerializeAsString()), hexOf(Wire().varint(1, 1).varint(7, 3).varint(3, 9).bytes(5, "new")));
}

TEST(DesktopTest, OpenEnumsKeepNumbersOutsideTheTable) {
  const std::string video = Wire().varint(1, 3);  // VideoEncoding has no 3
  proto::VideoPacket packet;
  ASSERT_TRUE(packet.ParseFromString(video));
  // The enum getter keeps the raw value 3 instead of dropping it or falling back to a default, and
  // re-serializing gives the same bytes.
  EXPECT_EQ(static_cast<int>(packet.encoding()), 3);
  EXPECT_EQ(packet.SerializeAsString(), video);

  // Field 4 is the sampling rate, and 22050 is a value the test treats as outside the named rates.
  // It must parse and write back byte-identical.
  const std::string audio = Wire().varint(4, 22050);
  proto::AudioPacket sound;
  ASSERT_TRUE(sound.ParseFromString(audio));
  EXPECT_EQ(static_cast<int>(sound.sampling_rate()), 22050);
  EXPECT_EQ(sound.SerializeAsString(), audio);
}

TEST(DesktopTest, BytesAcceptAnyOctetsWhileStringsRequireUtf8) {
  // The eight bytes mix a NUL, bytes that are never valid in UTF-8, an overlong form and a
  // surrogate encoding. The explicit length keeps the embedded NUL.
  const std::string junk("\xff\xfe\x00\xc0\xaf\xed\xa0\x80", 8);
  proto::ClipboardEvent event;
  // Field 2 (data) is a bytes field, so any octets are accepted and round-trip unchanged.
  ASSERT_TRUE(event.ParseFromString(Wire().bytes(2, junk)));
  EXPECT_EQ(event.data(), junk);
  EXPECT_EQ(event.SerializeAsString(), Wire().bytes(2, junk).str());

  // The same junk in field 1 (mime_type, a string) makes the whole parse fail, even though the
  // field 2 that follows is valid.
  EXPECT_FALSE(event.ParseFromString(Wire().bytes(1, junk).bytes(2, "ok")));

  proto::KeyEvent key;
  // A lone 0xc3 is a two-byte UTF-8 lead with no continuation byte, so KeyEvent's string field 3
  // rejects the message.
  EXPECT_FALSE(key.ParseFromString(Wire().varint(1, 4).bytes(3, "\xc3")));
}

}  // namespace
}  // namespace proto_test
