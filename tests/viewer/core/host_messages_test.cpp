// The viewer's reading of the host's messages alone: what is taken, what is
// cleared and why, and the latency probe's text; and the reading of a typed
// connection code.
#include "viewer/core/host_messages.h"

#include <gtest/gtest.h>

#include "viewer/core/viewer_settings_store.h"

namespace {

using viewer::HostStateKind;

// A state text is read only when it is complete JSON with a known state name as a string. Unknown
// names, a number, a missing state, cut-off JSON or an over-long reason give no state; kind and
// reason are not checked in those rows.
TEST(HostMessagesTest, StateTextsAreReadByStateAndReason) {
  struct Case {
    std::string text;
    bool read;
    HostStateKind kind;
    std::string reason;
  } cases[] = {
      {R"({"state":"waitConsent"})", true, HostStateKind::kWaitConsent, ""},
      {R"({"state":"admitted"})", true, HostStateKind::kAdmitted, ""},
      {R"({"state":"refused","reason":"REFUSE"})", true, HostStateKind::kRefused, "REFUSE"},
      {R"({"state":"refused","reason":"WAIT_AGREE_TIMEOUT"})", true, HostStateKind::kRefused, "WAIT_AGREE_TIMEOUT"},
      {R"({"state":"ended","reason":"wayland"})", true, HostStateKind::kEnded, "wayland"},
      {R"({"state":"desktopUnavailable","reason":"noDisplay"})", true, HostStateKind::kDesktopUnavailable, "noDisplay"},
      {R"({"state":"dancing"})", false, HostStateKind::kEnded, ""},
      {R"({"state":7})", false, HostStateKind::kEnded, ""},
      {R"({"reason":"REFUSE"})", false, HostStateKind::kEnded, ""},
      {R"({"state":"admitted")", false, HostStateKind::kEnded, ""},
      {R"({"state":"ended","reason":")" + std::string(5000, 'x') + R"("})", false, HostStateKind::kEnded, ""},
  };
  for (const Case& k : cases) {
    // The trace is cut to 60 characters because one row holds a 5000-character reason.
    SCOPED_TRACE(k.text.substr(0, 60));
    const auto state = viewer::readHostState(k.text);
    ASSERT_EQ(state.has_value(), k.read);
    if (!state) continue;
    EXPECT_EQ(state->kind, k.kind);
    EXPECT_EQ(state->reason, k.reason);
  }
}

// The good message passes every check in all four parts; the cursor data is 2 × 3 × 4 = 24 bytes,
// four per pixel. Each case spoils one part and expects that part, and only it, to be cleared with
// one entry in dropped.
TEST(HostMessagesTest, PartsThatFailTheirChecksAreClearedAndTheRestIsKept) {
  proto::HostToClient good;
  good.mutable_clipboard_event()->set_mime_type("text/plain; charset=utf-8");
  good.mutable_clipboard_event()->set_data("hello");
  good.mutable_cursor_shape()->set_width(2);
  good.mutable_cursor_shape()->set_height(3);
  good.mutable_cursor_shape()->set_hotspot_x(1);
  good.mutable_cursor_shape()->set_hotspot_y(2);
  good.mutable_cursor_shape()->set_data(std::string(2 * 3 * 4, '\x7f'));
  proto::ScreenList list;
  list.add_screens()->set_id(7);
  list.set_current_id(7);
  good.mutable_desktop_extension()->set_name(viewer::kScreenListExtension);
  good.mutable_desktop_extension()->set_data(list.SerializeAsString());
  // A probe text of the same zrv: form probeText writes.
  good.mutable_test_delay()->set_time("zrv:1");

  struct Case {
    const char* name;
    std::function<void(proto::HostToClient&)> spoil;
    std::function<bool(const proto::HostToClient&)> cleared;
  } cases[] = {
      {"nothing wrong", [](auto&) {}, [](const auto&) { return false; }},
      {"clipboard above 1 MiB",
       [](auto& m) { m.mutable_clipboard_event()->set_data(std::string(viewer::kMaxClipboardBytes + 1, 'a')); },
       [](const auto& m) { return !m.has_clipboard_event(); }},
      {"clipboard that is no text", [](auto& m) { m.mutable_clipboard_event()->set_mime_type("image/png"); },
       [](const auto& m) { return !m.has_clipboard_event(); }},
      {"cursor data shorter than its size", [](auto& m) { m.mutable_cursor_shape()->set_data("abc"); },
       [](const auto& m) { return !m.has_cursor_shape(); }},
      {"cursor wider than the cap",
       [](auto& m) {
         m.mutable_cursor_shape()->set_width(viewer::kMaxCursorSide + 1);
         // The data is resized to match the wider cursor, so only the side cap can fail.
         m.mutable_cursor_shape()->set_data(std::string((viewer::kMaxCursorSide + 1) * 3 * 4, 'a'));
       },
       [](const auto& m) { return !m.has_cursor_shape(); }},
      {"cursor hotspot outside", [](auto& m) { m.mutable_cursor_shape()->set_hotspot_x(2); },
       [](const auto& m) { return !m.has_cursor_shape(); }},
      {"screen list that does not parse", [](auto& m) { m.mutable_desktop_extension()->set_data("\xff\xff\xff"); },
       [](const auto& m) { return !m.has_desktop_extension(); }},
      {"extension of another name", [](auto& m) { m.mutable_desktop_extension()->set_name("select_screen"); },
       [](const auto& m) { return !m.has_desktop_extension(); }},
      {"probe text above its cap",
       [](auto& m) { m.mutable_test_delay()->set_time(std::string(viewer::kMaxProbeText + 1, '1')); },
       [](const auto& m) { return !m.has_test_delay(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a fresh copy of the good message.
    proto::HostToClient message = good;
    k.spoil(message);
    std::vector<std::string> dropped;
    const auto read = viewer::readHostMessage(message.SerializeAsString(), &dropped);
    ASSERT_TRUE(read);
    const bool cleared = k.cleared(*read);
    EXPECT_EQ(dropped.size(), cleared ? 1u : 0u);
    // Makes sure every spoil really clears its part, not just that dropped and cleared agree.
    EXPECT_TRUE(k.cleared(*read) || std::string(k.name) == "nothing wrong");
    // Whatever was not spoilt is still there.
    const int kept =
        read->has_clipboard_event() + read->has_cursor_shape() + read->has_desktop_extension() + read->has_test_delay();
    EXPECT_EQ(kept, cleared ? 3 : 4);
  }

  std::vector<std::string> dropped;
  // A message that does not parse at all, or one above kMaxHostMessage, gives no message and one
  // dropped entry.
  EXPECT_FALSE(viewer::readHostMessage("\xff\xff\xff\xff", &dropped));
  EXPECT_EQ(dropped.size(), 1u);
  dropped.clear();
  EXPECT_FALSE(viewer::readHostMessage(std::string(viewer::kMaxHostMessage + 1, '\0'), &dropped));
  EXPECT_EQ(dropped.size(), 1u);
}

// readFileReply rejects a reply above kMaxFileReply, one that does not parse, and one whose rename
// path is 5000 characters long; why tells the reason.
TEST(HostMessagesTest, FileRepliesAreCappedAndReadWhole) {
  proto::FileReply reply;
  reply.set_error_code(proto::FILE_ERROR_SUCCESS);
  reply.mutable_upload_result()->set_rename_path("notes (1).txt");
  std::string why;
  const auto read = viewer::readFileReply(reply.SerializeAsString(), &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->upload_result().rename_path(), "notes (1).txt");

  reply.mutable_upload_result()->set_rename_path(std::string(5000, 'n'));
  EXPECT_FALSE(viewer::readFileReply(reply.SerializeAsString(), &why));
  EXPECT_FALSE(viewer::readFileReply(std::string(viewer::kMaxFileReply + 1, '\0'), &why));
  EXPECT_FALSE(viewer::readFileReply("\xff\xff", &why));
}

TEST(HostMessagesTest, TheProbeTellsTheRoundTripOfItsOwnTextsOnly) {
  const auto sent = std::chrono::steady_clock::now();
  // The text carries its send time; read back 42 ms later it gives a round trip of 42 ms.
  const auto trip = viewer::probeRoundTrip(viewer::probeText(sent), sent + std::chrono::milliseconds(42));
  ASSERT_TRUE(trip);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*trip).count(), 42);
  // Rejected: empty, no number, trailing non-digit, another prefix, a negative value, and a number
  // too large to hold.
  for (const std::string text : {"", "zrv:", "zrv:12x", "abc:123", "zrv:-5", "zrv:99999999999999999999999"}) {
    EXPECT_FALSE(viewer::probeRoundTrip(text, sent)) << text;
  }
  // A text from the future is not a round trip.
  EXPECT_FALSE(viewer::probeRoundTrip(viewer::probeText(sent + std::chrono::seconds(5)), sent));
}

// A code of digits may be split by single spaces or hyphens and padded by spaces at either end;
// the separators are dropped in the result.
TEST(ConnectionCodeTest, TypedCodesAreReadWithTheirUsualSeparators) {
  struct Case {
    const char* typed;
    const char* digits;  // null: no code
  } cases[] = {
      {"123456789", "123456789"},
      {"123 456 789", "123456789"},
      {"123-456-789", "123456789"},
      {" 123 456 789 ", "123456789"},
      {"123  456", nullptr},
      {"-123", nullptr},
      {"123-", nullptr},
      {"12a456789", nullptr},
      {"", nullptr},
      {"123_456", nullptr},
  };
  for (const Case& k : cases) {
    const auto code = viewer::normalizeCode(k.typed);
    EXPECT_EQ(code.has_value(), k.digits != nullptr) << k.typed;
    // The value is compared only when a code was both expected and read, so a mismatch in presence
    // is not also reported as a null comparison.
    if (code && k.digits) {
      EXPECT_EQ(*code, k.digits) << k.typed;
    }
  }
}

}  // namespace
