/*
 * Runs the clipboard bridge against a real X server started for each test, with xclip child
 * processes playing the local programs that copy and paste. Nothing reaches the bridge unless the
 * test dispatches its display's events, so every wait goes through pumpUntil, which keeps
 * dispatching while the condition is checked. Text from local copies lands in received_ through
 * the callback given at creation, and text handed to setText is served to pastes. SetUp must start
 * the server, open the display and only then create the clipboard on it. The copiers are stopped
 * before the server goes.
 */
#include "desktop/x11_clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files/string_util.h"
#include "desktop/x11_display.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Mixes two-byte (ü, ß), three-byte (CJK, Hangul) and four-byte (emoji) UTF-8 characters, plus a
// skin-tone modifier, so byte-exact comparisons catch any re-encoding.
constexpr char kEmojiAndCjk[] = "Grüße, 日本語のテキスト, 한국어, emoji 😀🎉👍🏽";

// Exactly |size| bytes of valid UTF-8 mixing one-to-four-byte characters.
std::string makeText(size_t size) {
  // Repeating this line makes any cut point likely to fall inside a multi-byte character.
  const std::string line = std::string(kEmojiAndCjk) + " line\n";
  std::string text;
  while (text.size() < size) text += line;
  // The prefix keeps only whole characters, so a cut inside one can leave it one to three bytes
  // short of |size|; the ASCII padding below fills that gap, keeping the text valid and exactly
  // |size| bytes long.
  text = std::string(base::utf8Prefix(text, size));
  text.resize(size, 'x');
  return text;
}

// What a local program got from a paste.
struct Paste {
  // Stays -1 when xclip did not finish within the pump's 30 seconds or did not exit normally.
  int exitCode = -1;
  std::string output;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.start());
    std::string error;
    display_ = X11Display::open(xvfb_.display().c_str(), &error);
    ASSERT_TRUE(display_) << error;
    clipboard_ = X11Clipboard::create(
        display_.get(), [this](std::string text) { received_.push_back(std::move(text)); }, &error);
    ASSERT_TRUE(clipboard_) << error;
  }

  void TearDown() override {
    // Every xclip still serving goes before the server does.
    copiers_.clear();
  }

  // Dispatches the displays' events until |condition| holds.
  bool pumpUntil(const std::function<bool()>& condition, std::vector<X11Display*> more = {}) {
    // Our own display is always pumped, so callers list only their extra connections.
    more.push_back(display_.get());
    return test::waitUntil(
        [&] {
          std::vector<pollfd> fds;
          for (X11Display* d : more) {
            // Dispatching before the check lets events that are already queued satisfy the
            // condition without waiting.
            d->dispatch();
            fds.push_back({d->fd(), POLLIN, 0});
          }
          if (condition()) return true;
          ::poll(fds.data(), fds.size(), 10);
          for (X11Display* d : more) d->dispatch();
          return condition();
        },
        30s, 0ms);
  }

  // Every event the server sent so far has been handled.
  void settle() {
    // The round trip means the server has handled every earlier request and sent its events, which
    // the dispatch then handles.
    display_->sync();
    display_->dispatch();
  }

  // A local program copies |bytes| (xclip in the foreground, serving until
  // it loses the clipboard or is stopped).
  test::ChildProcess* copy(const std::string& bytes, std::vector<std::string> extra = {}) {
    // Numbering by the count of copiers gives each copy its own input and log file.
    const std::string name = "copy-" + std::to_string(copiers_.size());
    const auto input = temp_.writeFile(name + ".txt", bytes);
    std::vector<std::string> argv = {"/usr/bin/xclip", "-display",  xvfb_.display(),
                                     "-selection",     "clipboard", "-quiet"};
    // Extra flags such as a target or a loop count go before -i, which must be followed by the
    // input file.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-i", input.string()});
    copiers_.push_back(std::make_unique<test::ChildProcess>(
        test::ChildProcess::Options{argv, {}, {}, temp_.path() / (name + ".log")}));
    return copiers_.back().get();
  }

  // A local program pastes the clipboard as |target|, while our events are
  // handled.
  Paste paste(const std::string& target = "UTF8_STRING") {
    // The running count keeps each paste's output file apart.
    const std::string name = "paste-" + std::to_string(pastes_++) + ".out";
    test::ChildProcess xclip(test::ChildProcess::Options{
        {"/usr/bin/xclip", "-display", xvfb_.display(), "-selection", "clipboard", "-o", "-t", target},
        {},
        {},
        temp_.path() / name});
    Paste result;
    // A paste that has not ended after the pump's timeout returns exitCode -1 and no output.
    if (!pumpUntil([&] { return !xclip.running(); })) return result;
    const std::optional<int> status = xclip.waitForExit(0ms);
    // Death by a signal counts as -1, the same as a timeout.
    result.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.output = temp_.readFile(name);
    return result;
  }

  test::XvfbServer xvfb_;
  test::TempDir temp_;
  std::unique_ptr<X11Display> display_;
  std::unique_ptr<X11Clipboard> clipboard_;
  std::vector<std::string> received_;
  std::vector<std::unique_ptr<test::ChildProcess>> copiers_;
  int pastes_ = 0;
};

// Compares without printing a megabyte when it fails.
::testing::AssertionResult sameText(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Ends as the length of the common prefix; when one text is a prefix of the other, the reported
  // byte is the shorter length.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                       << "; first difference at byte " << at;
}

TEST_F(X11ClipboardTest, LocalCopiesArriveOnceAndExactly) {
  struct Case {
    const char* name;
    std::string copied;
    std::vector<std::string> xclipArgs;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ascii", "plain text", {}, "plain text"},
      {"cjk and emoji", kEmojiAndCjk, {}, kEmojiAndCjk},
      {"lines, tabs, trailing space", "one\ntwo\tthree\r\nfour ", {}, "one\ntwo\tthree\r\nfour "},
      // An owner offering only STRING: Latin-1 becomes UTF-8.
      {"latin-1 only",
       "Gr\xfc\xdf"
       "e \xe9t\xe9",
       {"-t", "STRING"},
       "Grüße été"},
      // Under the server's request size: one property.
      {"512 KiB", makeText(512 * 1024), {}, makeText(512 * 1024)},
      // xclip sends a mebibyte in INCR pieces.
      {"exactly the cap", makeText(X11Clipboard::kMaxText), {}, makeText(X11Clipboard::kMaxText)},
  };
  // Each case needs exactly one new text, so a duplicate delivery fails the size check just below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = received_.size();
    test::ChildProcess* xclip = copy(c.copied, c.xclipArgs);
    ASSERT_TRUE(pumpUntil([&] { return received_.size() > before; }));
    ASSERT_EQ(received_.size(), before + 1);
    EXPECT_TRUE(sameText(c.expected, received_.back()));
    // The owner leaving empties the clipboard; nothing is reported for it.
    xclip->stop(SIGKILL);
    settle();
    EXPECT_EQ(received_.size(), before + 1);
  }
}

TEST_F(X11ClipboardTest, PeerTextIsServedToLocalProgramsAndNotEchoed) {
  struct Case {
    const char* name;
    std::string set;
    std::string target;
    bool served;
    std::string pasted;
  };
  // Written in UTF-8 here; the STRING case expects it back as the Latin-1 bytes below.
  const std::string latin1Text = "Grüße été";
  const std::vector<Case> cases = {
      {"ascii", "from the peer", "UTF8_STRING", true, "from the peer"},
      {"cjk and emoji", kEmojiAndCjk, "UTF8_STRING", true, kEmojiAndCjk},
      {"TEXT gets UTF-8", kEmojiAndCjk, "TEXT", true, kEmojiAndCjk},
      {"STRING gets Latin-1", latin1Text, "STRING", true,
       "Gr\xfc\xdf"
       "e \xe9t\xe9"},
      {"STRING refused beyond Latin-1", kEmojiAndCjk, "STRING", false, ""},
      {"other targets refused", "an image?", "image/png", false, ""},
      {"broken UTF-8 repaired",
       "a\xff"
       "b\xc3",
       "UTF8_STRING", true,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      // Larger than one piece: served by INCR.
      {"512 KiB", makeText(512 * 1024), "UTF8_STRING", true, makeText(512 * 1024)},
      {"exactly the cap", makeText(X11Clipboard::kMaxText), "UTF8_STRING", true, makeText(X11Clipboard::kMaxText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_->setText(c.set);
    const Paste result = paste(c.target);
    // Serving a paste, or refusing it, never costs us ownership.
    EXPECT_TRUE(clipboard_->ownsClipboard());
    if (c.served) {
      EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 200);
      EXPECT_TRUE(sameText(c.pasted, result.output));
    } else {
      // A refused target makes xclip exit with an error.
      EXPECT_NE(result.exitCode, 0);
    }
  }
  settle();
  // None of the texts we set was reported back to us as a local copy.
  EXPECT_TRUE(received_.empty()) << received_.size() << " texts came back";
}

TEST_F(X11ClipboardTest, TargetsNameStringOnlyForLatin1Text) {
  clipboard_->setText("Grüße");
  Paste targets = paste("TARGETS");
  ASSERT_EQ(targets.exitCode, 0);
  // xclip prints one target name per line, so each name is searched together with its newline.
  for (const char* name : {"TARGETS", "UTF8_STRING", "TEXT", "STRING"}) {
    EXPECT_NE(targets.output.find(std::string(name) + "\n"), std::string::npos) << name;
  }
  clipboard_->setText("日本語");
  targets = paste("TARGETS");
  ASSERT_EQ(targets.exitCode, 0);
  EXPECT_NE(targets.output.find("UTF8_STRING\n"), std::string::npos);
  // The leading newline keeps "UTF8_STRING\n" from matching as STRING.
  EXPECT_EQ(targets.output.find("\nSTRING\n"), std::string::npos) << targets.output;
}

TEST_F(X11ClipboardTest, ALocalCopyOfTheLastTextIsNotSentBack) {
  clipboard_->setText("shared text");
  // Ownership is taken through the server, so it has to be pumped before another program can take
  // it over.
  ASSERT_TRUE(pumpUntil([&] { return clipboard_->ownsClipboard(); }));
  // A clipboard manager (here xclip) takes over the very same text: xclip
  // ends after answering our one request, so its answer has been sent.
  test::ChildProcess* manager = copy("shared text", {"-loops", "1"});
  ASSERT_TRUE(pumpUntil([&] { return !manager->running(); }));
  settle();
  EXPECT_FALSE(clipboard_->ownsClipboard());
  EXPECT_TRUE(received_.empty());
  // A different text still goes.
  copy("new text");
  ASSERT_TRUE(pumpUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_, std::vector<std::string>{"new text"});
}

// Our INCR serving against our INCR reading, on two connections.
TEST_F(X11ClipboardTest, LargeTextsGoBetweenTwoClipboardsInPieces) {
  // A second connection with its own clipboard stands in for another program that uses the same
  // code.
  std::string error;
  auto otherDisplay = X11Display::open(xvfb_.display().c_str(), &error);
  ASSERT_TRUE(otherDisplay) << error;
  std::vector<std::string> otherReceived;
  auto other = X11Clipboard::create(
      otherDisplay.get(), [&](std::string text) { otherReceived.push_back(std::move(text)); }, &error);
  ASSERT_TRUE(other) << error;

  const std::string first = makeText(512 * 1024);
  clipboard_->setText(first);
  ASSERT_TRUE(pumpUntil([&] { return !otherReceived.empty(); }, {otherDisplay.get()}));
  EXPECT_TRUE(sameText(first, otherReceived.front()));

  // The six bytes of "back: " bring the total to exactly kMaxText.
  const std::string second = "back: " + makeText(X11Clipboard::kMaxText - 6);
  other->setText(second);
  ASSERT_TRUE(pumpUntil([&] { return !received_.empty(); }, {otherDisplay.get()}));
  EXPECT_TRUE(sameText(second, received_.front()));
  // Each side received only the other's text, and neither got its own text echoed back.
  EXPECT_EQ(otherReceived.size(), 1u);
  EXPECT_EQ(received_.size(), 1u);
  // The clipboard goes first because it was created on this display.
  other.reset();
  otherDisplay.reset();
}

TEST_F(X11ClipboardTest, TextsOverTheCapAreDroppedBothWays) {
  // Each refused text is counted by its "larger than" log line.
  test::LogCapture log;
  const std::string tooLarge = makeText(2 * X11Clipboard::kMaxText);

  // A local copy: drained (so xclip is not left waiting) and dropped.
  test::ChildProcess* xclip = copy(tooLarge);
  // The local copy is still read to its end, which is why the log line waits for pumping.
  ASSERT_TRUE(pumpUntil([&] { return log.countLines("larger than") == 1; }));
  settle();
  EXPECT_TRUE(received_.empty());
  xclip->stop(SIGKILL);

  // From the peer: not offered at all.
  clipboard_->setText(tooLarge);
  // Refusing peer text happens inside setText, so the count rises with no pumping.
  EXPECT_EQ(log.countLines("larger than"), 2);
  EXPECT_NE(paste().exitCode, 0);
  // The clipboard was not taken for the refused text.
  EXPECT_FALSE(clipboard_->ownsClipboard());

  // One byte over the cap also goes, the cap itself is fine both ways.
  clipboard_->setText(std::string(X11Clipboard::kMaxText + 1, 'a'));
  EXPECT_EQ(log.countLines("larger than"), 3);
  clipboard_->setText(std::string(X11Clipboard::kMaxText, 'a'));
  EXPECT_TRUE(sameText(std::string(X11Clipboard::kMaxText, 'a'), paste().output));

  copy("small again");
  ASSERT_TRUE(pumpUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_, std::vector<std::string>{"small again"});
  // The small copy produced no new "larger than" line.
  EXPECT_EQ(log.countLines("larger than"), 3);
}

// Owners and requestors that vanish half way leave nothing stuck.
TEST_F(X11ClipboardTest, ProgramsLeavingHalfWayDoNotStall) {
  // An owner that never answers, then disconnects.
  xcb_connection_t* silent = xcb_connect(xvfb_.display().c_str(), nullptr);
  // A bare xcb connection can take ownership and then ignore requests, which xclip would not do.
  ASSERT_FALSE(xcb_connection_has_error(silent));
  const xcb_window_t root = display_->root();
  const xcb_window_t window = xcb_generate_id(silent);
  xcb_create_window(silent, 0, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  const char kClipboard[] = "CLIPBOARD";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, sizeof kClipboard - 1, kClipboard), nullptr);
  ASSERT_TRUE(atom);
  const xcb_atom_t clipboardAtom = atom->atom;
  std::free(atom);
  xcb_set_selection_owner(silent, window, clipboardAtom, XCB_CURRENT_TIME);
  xcb_flush(silent);
  bool asked = false;
  ASSERT_TRUE(pumpUntil([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(silent)) {
      // Masking with 0x7f drops the flag that marks events sent by another client.
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) asked = true;
      std::free(event);
    }
    // The request proves that our clipboard asked the new owner for its text; the owner then
    // disconnects without answering.
    return asked;
  }));
  xcb_disconnect(silent);
  settle();
  EXPECT_TRUE(received_.empty());

  // A requestor that takes the first INCR piece of our text and goes.
  const std::string large = makeText(768 * 1024);
  clipboard_->setText(large);
  ASSERT_TRUE(pumpUntil([&] { return clipboard_->ownsClipboard(); }));
  xcb_connection_t* reader = xcb_connect(xvfb_.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(reader));
  const xcb_window_t readerWindow = xcb_generate_id(reader);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Property-change events are how an INCR reader learns that each piece has arrived.
  xcb_create_window(reader, 0, readerWindow, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &mask);
  const char kUtf8[] = "UTF8_STRING";
  atom = xcb_intern_atom_reply(reader, xcb_intern_atom(reader, 0, sizeof kUtf8 - 1, kUtf8), nullptr);
  ASSERT_TRUE(atom);
  // Asks for UTF-8 text and names the property after the same atom, so the notifications below are
  // filtered on that atom.
  xcb_convert_selection(reader, readerWindow, clipboardAtom, atom->atom, atom->atom, XCB_CURRENT_TIME);
  const xcb_atom_t utf8Atom = atom->atom;
  std::free(atom);
  xcb_flush(reader);
  // The INCR marker, then the first piece (taking each asks for the next),
  // then the second piece, which is left unread.
  int newValues = 0;
  ASSERT_TRUE(pumpUntil([&] {
    while (xcb_generic_event_t* event = xcb_poll_for_event(reader)) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->state == XCB_PROPERTY_NEW_VALUE &&
          notify->atom == utf8Atom && ++newValues <= 2) {
        // Deleting the property is what asks the owner for the next piece. Only the first two
        // values (the marker and the first piece) are deleted, so the third is left unread.
        xcb_delete_property(reader, readerWindow, utf8Atom);
        xcb_flush(reader);
      }
      std::free(event);
    }
    return newValues >= 3;
  }));
  // Disconnecting in the middle of the transfer must not leave our serving side waiting.
  xcb_disconnect(reader);
  settle();

  // Both ways still work.
  const Paste whole = paste();
  // After both programs are gone, a full paste and a new local copy both still go through.
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_TRUE(sameText(large, whole.output));
  copy("after them");
  ASSERT_TRUE(pumpUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_, std::vector<std::string>{"after them"});
}

}  // namespace
}  // namespace desktop
