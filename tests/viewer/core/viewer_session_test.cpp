// The viewer's session against a real PC on loopback (pc_under_test.h): the
// cloud look-up, signalling through mosquitto and the companion's handlers,
// zr-router and zr-relay, the handshake with the real host service and its
// desktop agent on a private Xvfb screen. What the viewer shows is probed in
// its decoded pictures; what it sends is seen on the X server.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "peer/key_code.h"
#include "platform/profile.h"
#include "proto/desktop.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/core/pc_under_test.h"
#include "tests/viewer/core/recording_observer.h"
#include "tests/viewer/core/x_input_recorder.h"
#include "viewer/core/viewer_session.h"

namespace {

using namespace std::chrono_literals;
using viewer::EndReason;
using viewer::FailureKind;
using viewer::Stage;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kBackground = 0x3060a0;
constexpr uint32_t kBox = 0xf0d020;

class ViewerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    painter_->fill(100, 80, 200, 120, kBox);
    painter_->sync();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- log\n" << log_.text() << pc_.logs();
  }

  void startPc(test::PcUnderTest::Options options = {}) {
    options.display = xvfb_.display();
    std::string why;
    ASSERT_TRUE(pc_.start(options, &why)) << why;
  }

  // A viewer connecting with |password|; its records in |observer|.
  std::unique_ptr<viewer::ViewerSession> connect(test::RecordingObserver& observer, const std::string& password,
                                                 const std::string& code = {}) {
    lastViewerSettings_ = pc_.viewerSettings();
    auto session = std::make_unique<viewer::ViewerSession>(lastViewerSettings_, &observer);
    session->connect(code.empty() ? pc_.code() : code, password);
    return session;
  }

  // A viewer that is in, with the first picture shown.
  std::unique_ptr<viewer::ViewerSession> openSession(test::RecordingObserver& observer) {
    auto session = connect(observer, pc_.password());
    EXPECT_TRUE(observer.waitFor([](const auto& o) { return o.opened || o.failure || o.ended; }));
    EXPECT_TRUE(observer.read<bool>([](const auto& o) { return o.opened; }))
        << (observer.failure ? observer.failure->detail : "no failure");
    EXPECT_TRUE(observer.waitForPicture([](const viewer::Picture&) { return true; }));
    return session;
  }

  test::LogCapture log_;
  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  test::PcUnderTest pc_;
  viewer::ViewerSettings lastViewerSettings_;
};

// The names in |dir| (empty when it does not exist).
std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.insert(entry.path().filename());
  return names;
}

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The product's moment: the code and the password bring the helper in
// through every server, the PC's user is asked once, and the viewer shows
// the PC's screen as it is and as it changes.
TEST_F(ViewerSessionTest, CodeAndPasswordOpenTheSessionThroughEveryServerAndThePictureShowsTheScreen) {
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;
  EXPECT_EQ(observer.read<std::vector<Stage>>([](const auto& o) { return o.stages; }),
            (std::vector<Stage>{Stage::kLookingUp, Stage::kSignalling, Stage::kJoiningRelay, Stage::kHandshake,
                                Stage::kWaitingForConsent, Stage::kOpen}));
  EXPECT_EQ(pc_.consentRequests(), 1);
  // The viewer registered under a GUID it made and keeps in its owner-only
  // settings file.
  const std::filesystem::path settingsFile = lastViewerSettings_.settingsDir / "config" / "setting.cfg";
  const std::string guid = platform::readProfileString(settingsFile, "Viewer", "DeviceGuid", "");
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(std::filesystem::status(settingsFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  bool registered = false;
  for (const Json::Value& device : pc_.cloud().devices()) registered = registered || device["guid"].asString() == guid;
  EXPECT_TRUE(registered) << pc_.cloud().devices();

  struct Probe {
    int x, y;
    uint32_t rgb;
  } probes[] = {{10, 10, kBackground}, {200, 140, kBox}, {110, 90, kBox}, {600, 440, kBackground}};
  EXPECT_TRUE(observer.waitForPicture([&](const viewer::Picture& picture) {
    if (picture.width != kWidth || picture.height != kHeight || picture.stride != kWidth * 4) return false;
    for (const Probe& p : probes) {
      if (!test::pictureNear(picture, p.x, p.y, p.rgb)) return false;
    }
    return true;
  })) << "the picture never matched the screen";

  // A change on the screen reaches the picture.
  painter_->fill(400, 300, 100, 100, 0x20c040);
  painter_->sync();
  EXPECT_TRUE(observer.waitForPicture(
      [](const viewer::Picture& picture) { return test::pictureNear(picture, 450, 350, 0x20c040); }));

  // The host's screen list, and the statistics of a second with pictures.
  EXPECT_TRUE(observer.waitFor([](const auto& o) { return o.screenLists > 0 && !o.screens.empty(); }));
  EXPECT_TRUE(observer.waitFor([](const auto& o) {
    for (const viewer::Stats& s : o.stats) {
      if (s.framesPerSecond > 0 && s.bytesPerSecond > 0) return true;
    }
    return false;
  }));
  // The latency probe's echo comes back.
  EXPECT_TRUE(observer.waitFor([](const auto& o) {
    for (const viewer::Stats& s : o.stats) {
      if (s.latencyMs >= 0) return true;
    }
    return false;
  }));
  // The pointer's shape came with the first frames.
  EXPECT_TRUE(observer.waitFor([](const auto& o) {
    return o.cursor && o.cursor->width > 0 &&
           o.cursor->bgra.size() == std::size_t(o.cursor->width) * o.cursor->height * 4;
  }));
}

// What the helper does with the mouse and the keyboard happens on the PC's
// X server: a click where the viewer points, a wheel step, typed text with
// shifted characters.
TEST_F(ViewerSessionTest, PointerClicksWheelAndTypedTextArriveOnThePcsScreen) {
  startPc();
  if (HasFatalFailure()) return;
  test::XInputRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.open(kWidth, kHeight));
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  session->sendPointer(123, 234, 0);
  session->sendPointer(123, 234, proto::MouseEvent::LEFT_BUTTON);
  session->sendPointer(123, 234, 0);
  session->sendWheel(200, 100, -120);
  const std::string text = "Hi, World!";
  for (char c : text) {
    session->sendKey(peer::keysymForCodePoint(static_cast<unsigned char>(c)), true);
    session->sendKey(peer::keysymForCodePoint(static_cast<unsigned char>(c)), false);
  }
  ASSERT_TRUE(test::waitUntil(
      [&] {
        recorder.poll();
        return recorder.presses().size() >= 2 && recorder.typed().size() >= text.size();
      },
      30s))
      << recorder.presses().size() << " presses, typed \"" << recorder.typed() << "\"";
  EXPECT_EQ(recorder.presses()[0].button, 1);
  EXPECT_EQ(recorder.presses()[0].x, 123);
  EXPECT_EQ(recorder.presses()[0].y, 234);
  EXPECT_EQ(recorder.presses()[1].button, 5) << "a wheel step towards the user";
  EXPECT_EQ(recorder.presses()[1].x, 200);
  EXPECT_EQ(recorder.typed(), text);
}

// Copied text goes both ways: the helper's to the PC's clipboard, the PC
// user's to the viewer.
TEST_F(ViewerSessionTest, ClipboardTextGoesBothWays) {
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  const std::string toPc = "from the helper: grüße ✓";
  session->sendClipboard(toPc);
  std::string seen;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const test::CommandResult result =
            test::runCommand({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb_.display()}}, 5s);
        seen = result.output;
        return result.exitCode == 0 && seen == toPc;
      },
      30s))
      << "the PC's clipboard holds \"" << seen << "\"";

  // xclip stays to serve its selection; it is stopped by its pid.
  const std::string fromPc = "from the PC's user";
  const std::filesystem::path file = pc_.pcDir() / "clip.txt";
  std::ofstream(file) << fromPc;
  test::ChildProcess::Options xclip;
  xclip.argv = {"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", file.string()};
  xclip.extraEnv = {{"DISPLAY", xvfb_.display()}};
  test::ChildProcess owner(xclip);
  EXPECT_TRUE(observer.waitFor(
      [&](const auto& o) { return std::find(o.clipboard.begin(), o.clipboard.end(), fromPc) != o.clipboard.end(); }));
}

// Ways in which the helper does not get in, each told as what it is.
TEST_F(ViewerSessionTest, EachWayOfNotGettingInIsToldAsWhatItIs) {
  test::PcUnderTest::Options options;
  // The PC's user does not answer: the host gives up soon in this test.
  options.timings.requestTimeout = 2s;
  startPc(options);
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    std::string password;
    std::string code;
    test::PcUnderTest::Consent consent;
    FailureKind kind;
    int attemptsLeft;
    int consentRequests;  // asked of the PC's user so far
  } cases[] = {
      {"wrong password", "not-the-password", "", test::PcUnderTest::Consent::kAccept, FailureKind::kWrongPassword, 4,
       0},
      {"refused by the PC's user", pc_.password(), "", test::PcUnderTest::Consent::kRefuse, FailureKind::kRefusedByUser,
       -1, 1},
      {"the PC's user does not answer", pc_.password(), "", test::PcUnderTest::Consent::kIgnore,
       FailureKind::kNoAnswerFromUser, -1, 2},
      {"a code no PC holds", pc_.password(), pc_.code() == "100000001" ? "100000002" : "100000001",
       test::PcUnderTest::Consent::kAccept, FailureKind::kUnknownCode, -1, 2},
      {"a code that is no code", pc_.password(), "12a456789", test::PcUnderTest::Consent::kAccept,
       FailureKind::kUnknownCode, -1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc_.setConsent(k.consent);
    test::RecordingObserver observer;
    auto session = connect(observer, k.password, k.code);
    ASSERT_TRUE(observer.waitForEnd());
    const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
    ASSERT_TRUE(failure) << "ended instead of failing";
    EXPECT_EQ(failure->kind, k.kind) << failure->detail;
    if (k.attemptsLeft >= 0) {
      EXPECT_EQ(failure->attemptsLeft, k.attemptsLeft);
    }
    EXPECT_FALSE(observer.read<bool>([](const auto& o) { return o.opened; }));
    EXPECT_EQ(pc_.consentRequests(), k.consentRequests);
    session.reset();
    EXPECT_EQ(observer.read<int>([](const auto& o) { return o.callsAfterEnd; }), 0);
  }
  // The password shows in no log line.
  EXPECT_EQ(log_.text().find(pc_.password()), std::string::npos);
  EXPECT_EQ(log_.text().find("not-the-password"), std::string::npos);

  // The relay is gone: the credentials the router still hands out lead
  // nowhere.
  pc_.stopRelay();
  pc_.setConsent(test::PcUnderTest::Consent::kAccept);
  test::RecordingObserver observer;
  auto session = connect(observer, pc_.password());
  ASSERT_TRUE(observer.waitForEnd());
  const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, FailureKind::kRelayUnreachable) << failure->detail;
}

// A PC on Wayland lets the helper in and then says its desktop cannot be
// shown: told as such, not as a lost link.
TEST_F(ViewerSessionTest, AWaylandPcIsToldAsSuch) {
  test::PcUnderTest::Options options;
  options.agentEnvironment = {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
  startPc(options);
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = connect(observer, pc_.password());
  ASSERT_TRUE(observer.waitForEnd());
  const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, FailureKind::kWaylandHost) << failure->detail;
  EXPECT_EQ(pc_.consentRequests(), 1);
}

// Either side ends an open session: the viewer hears why, the PC sees the
// helper go.
TEST_F(ViewerSessionTest, EndingFromEitherSideGivesItsReason) {
  startPc();
  if (HasFatalFailure()) return;
  {
    test::RecordingObserver observer;
    auto session = openSession(observer);
    if (HasFailure()) return;
    ASSERT_TRUE(test::waitUntil([&] { return pc_.connectedSessions().size() == 1; }));
    session->disconnect();
    ASSERT_TRUE(observer.waitForEnd());
    EXPECT_EQ(observer.read<std::optional<EndReason>>([](const auto& o) { return o.ended; }), EndReason::kByViewer);
    EXPECT_TRUE(test::waitUntil([&] { return pc_.disconnectedSessions() == pc_.connectedSessions(); }, 30s));
    // Controls after the end go nowhere and call nothing.
    session->sendPointer(1, 1, 0);
    session->disconnect();
    session.reset();
    EXPECT_EQ(observer.read<int>([](const auto& o) { return o.callsAfterEnd; }), 0);
  }
  {
    test::RecordingObserver observer;
    auto session = openSession(observer);
    if (HasFailure()) return;
    ASSERT_TRUE(test::waitUntil([&] { return pc_.connectedSessions().size() == 2; }));
    ASSERT_TRUE(pc_.killSession(pc_.connectedSessions().back()));
    ASSERT_TRUE(observer.waitForEnd());
    EXPECT_EQ(observer.read<std::optional<EndReason>>([](const auto& o) { return o.ended; }), EndReason::kByPcUser);
  }
}

// Files the helper sends land in the PC's download folder under a free
// name, an empty file too; one that cannot be read fails here; a cancel
// part-way leaves nothing on the PC; the next file goes after it.
TEST_F(ViewerSessionTest, FilesReachThePcsDownloadFolderAndACancelledOneLeavesNothing) {
  test::TempDir downloads;
  test::ScopedEnv downloadDir("ZR_DOWNLOAD_DIR", downloads.path().c_str());
  const std::filesystem::path folder = downloads.path() / "ZentriRemoteLite";
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  test::TempDir local;
  const std::string notes = "notes for the PC\n";
  const std::filesystem::path notesFile = local.writeFile("notes.txt", notes);
  const std::filesystem::path emptyFile = local.writeFile("empty.bin", "");
  // Several packets' worth, so the acknowledgements are counted.
  std::string medium(700 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : medium) c = static_cast<char>(random());
  const std::filesystem::path mediumFile = local.writeFile("medium.bin", medium);

  struct Case {
    std::filesystem::path path;
    std::optional<viewer::FileFailure> failure;
    std::string savedAs;
    std::string contents;
  } cases[] = {
      {notesFile, std::nullopt, "notes.txt", notes},
      {notesFile, std::nullopt, "notes (1).txt", notes},
      {emptyFile, std::nullopt, "empty.bin", ""},
      {local.path() / "missing.txt", viewer::FileFailure::kReadError, "", ""},
      {mediumFile, std::nullopt, "medium.bin", medium},
  };
  std::vector<int> ids;
  // All queued at once: they go one after another.
  for (const Case& k : cases) ids.push_back(session->sendFile(k.path.string()));
  ASSERT_TRUE(observer.waitFor(
      [&](const auto& o) {
        for (int id : ids) {
          auto it = o.files.find(id);
          if (it == o.files.end() || (!it->second.savedAs && !it->second.failure)) return false;
        }
        return true;
      },
      60s));
  const auto files =
      observer.read<std::map<int, test::RecordingObserver::FileEvents>>([](const auto& o) { return o.files; });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path.filename().string() + " #" + std::to_string(i));
    const auto& events = files.at(ids[i]);
    EXPECT_EQ(events.failure, cases[i].failure) << events.detail;
    if (cases[i].failure) continue;
    EXPECT_EQ(events.savedAs.value_or(""), cases[i].savedAs);
    EXPECT_EQ(contentsOf(folder / cases[i].savedAs), cases[i].contents);
    ASSERT_FALSE(events.progress.empty());
    EXPECT_EQ(events.progress.back(),
              std::make_pair(uint64_t(cases[i].contents.size()), uint64_t(cases[i].contents.size())));
  }
  // The medium file's progress went up in packets.
  EXPECT_GE(files.at(ids[4]).progress.size(), 3u);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"notes.txt", "notes (1).txt", "empty.bin", "medium.bin"}));

  // A big file, cancelled while its part is on the PC's disk (the relay's
  // rate keeps it from finishing first).
  std::string big(24u << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  const std::filesystem::path bigFile = local.writeFile("big.bin", big);
  const int bigId = session->sendFile(bigFile.string());
  const int afterId = session->sendFile(notesFile.string());
  ASSERT_TRUE(observer.waitFor([&](const auto& o) {
    auto it = o.files.find(bigId);
    return it != o.files.end() && !it->second.progress.empty();
  }));
  EXPECT_TRUE(namesIn(folder).count("big.bin.part")) << "no part file while the file is under way";
  session->cancelFile(bigId);
  ASSERT_TRUE(observer.waitFor([&](const auto& o) {
    auto big = o.files.find(bigId), after = o.files.find(afterId);
    return big != o.files.end() && big->second.failure && after != o.files.end() && after->second.savedAs;
  }));
  EXPECT_EQ(observer.read<std::optional<viewer::FileFailure>>([&](const auto& o) { return o.files.at(bigId).failure; }),
            viewer::FileFailure::kCancelled);
  EXPECT_EQ(namesIn(folder),
            (std::set<std::string>{"notes.txt", "notes (1).txt", "notes (2).txt", "empty.bin", "medium.bin"}));

  // A file still queued when the session ends fails with it.
  const int lastId = session->sendFile(bigFile.string());
  session->disconnect();
  ASSERT_TRUE(observer.waitFor([&](const auto& o) {
    auto it = o.files.find(lastId);
    return o.ended && it != o.files.end() && it->second.failure;
  }));
  EXPECT_EQ(
      observer.read<std::optional<viewer::FileFailure>>([&](const auto& o) { return o.files.at(lastId).failure; }),
      viewer::FileFailure::kLinkLost);
  // The host drops what it had of it.
  EXPECT_TRUE(test::waitUntil([&] { return !namesIn(folder).count("big.bin.part"); }));
  EXPECT_FALSE(namesIn(folder).count("big.bin"));
}

// Files the PC cannot take: more than its disk holds (announced, never
// sent), and a download folder that cannot be used.
TEST_F(ViewerSessionTest, FilesThePcCannotTakeAreToldAsWhatTheyAre) {
  test::TempDir downloads;
  test::ScopedEnv downloadDir("ZR_DOWNLOAD_DIR", downloads.path().c_str());
  const std::filesystem::path folder = downloads.path() / "ZentriRemoteLite";
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  test::TempDir local;
  // Sparse: larger than any disk of the test machine, yet nothing written.
  const std::filesystem::path huge = local.path() / "huge.img";
  { std::ofstream(huge).flush(); }
  std::filesystem::resize_file(huge, uint64_t(15) << 40);
  const std::filesystem::path notes = local.writeFile("notes.txt", "notes");

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::function<void()> before;
    viewer::FileFailure failure;
  } cases[] = {
      {"larger than the PC's free space", huge, [] {}, viewer::FileFailure::kDiskFull},
      {"the download folder is taken by a file", notes,
       [&] {
         std::filesystem::remove_all(folder);
         std::ofstream(folder) << "not a folder";
       },
       viewer::FileFailure::kRefused},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.before();
    const int id = session->sendFile(k.path.string());
    ASSERT_TRUE(observer.waitFor([&](const auto& o) {
      auto it = o.files.find(id);
      return it != o.files.end() && (it->second.failure || it->second.savedAs);
    }));
    const auto events =
        observer.read<test::RecordingObserver::FileEvents>([&](const auto& o) { return o.files.at(id); });
    EXPECT_EQ(events.failure, k.failure) << events.detail;
    EXPECT_TRUE(events.progress.empty()) << "nothing was to be sent";
    if (k.failure == viewer::FileFailure::kDiskFull) {
      EXPECT_TRUE(std::filesystem::is_directory(folder) && namesIn(folder).empty()) << "something was written";
    }
  }
  // The session goes on.
  EXPECT_FALSE(observer.read<bool>([](const auto& o) { return o.ended || o.failure; }));
}

}  // namespace
