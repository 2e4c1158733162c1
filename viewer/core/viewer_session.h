// The viewer's session with one PC, without any toolkit: the UI drives it
// through SessionControl and hears from it through SessionObserver, so the
// UI can be tested against a fake of either side.
//
// ViewerSession finds the PC by its connection code (the cloud look-up),
// asks zr-router for relay credentials, signals the PC over the broker
// (100/200; the password never travels there), joins the relay, proves the
// password in the peer handshake, follows the host's session states until it
// is let in and then runs the desktop: pictures, cursor, screens, input,
// clipboard, files, the latency probe and the statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

struct ViewerSettings {  // read by the UI from its config, handed to the core
  // The folder of the companion-format settings (settings::Settings over
  // platform::FileLocations for it): its [Cloud] section says where the
  // cloud is and holds the keys; the viewer's registration lives there too.
  std::filesystem::path settingsDir;
  std::string deviceGuid;      // this viewer's own device GUID; empty: the core makes one once and keeps it
                               // in the settings file ([Viewer] DeviceGuid, 0600)
  std::string deviceName;      // shown to the PC's user ("userN")
  std::string routerOverride;  // "host:port"; empty: the look-up's "router"
  int brokerPortOverride = 0;  // tests
  std::chrono::milliseconds stepTimeout{15000};
};

enum class Stage { kLookingUp, kSignalling, kJoiningRelay, kHandshake, kWaitingForConsent, kOpen };

enum class FailureKind {
  kWrongPassword,
  kLockedOut,
  kRefusedByUser,
  kNoAnswerFromUser,
  kUnknownCode,
  kPcOffline,
  kRelayUnreachable,
  kWaylandHost,
  kNoDesktop,
  kCloudUnreachable,
  kNotRegistered,
  kRateLimited,
  kBrokerUnreachable,
  kProtocolError
};

struct Failure {
  FailureKind kind;
  int attemptsLeft = -1;       // kWrongPassword, when the PC said
  int retryAfterSeconds = -1;  // kLockedOut, kRateLimited, when known
  std::string detail;          // for a log line; never a password or key
};

enum class EndReason { kByViewer, kByPcUser, kLinkLost, kHostStopped };

struct Screen {
  int64_t id;
  std::string name;
  int x, y, width, height;
};

// The whole decoded screen, BGRX (4 bytes a pixel, the 4th unused).
struct Picture {
  int width, height, stride;
  std::vector<uint8_t> bgrx;
};

// The remote pointer's look: BGRA, premultiplied as the host sends it.
struct CursorImage {
  int width, height, hotspotX, hotspotY;
  std::vector<uint8_t> bgra;
};

struct Stats {
  double framesPerSecond;  // decoded pictures in the last second
  int latencyMs;           // the latest probe's round trip; -1 unknown
  double bytesPerSecond;   // received from the PC in the last second
};

enum class FileFailure { kRefused, kDiskFull, kCancelled, kLinkLost, kReadError };

// Called on the core's own thread; the UI re-posts to its thread. Never block.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void onStage(Stage) = 0;
  virtual void onFailed(const Failure&) = 0;
  virtual void onOpened() = 0;
  virtual void onScreens(const std::vector<Screen>&, int64_t current) = 0;
  virtual void onPicture(std::shared_ptr<const Picture>) = 0;  // latest picture; the core may skip
  virtual void onCursor(std::shared_ptr<const CursorImage>) = 0;
  virtual void onClipboard(const std::string& utf8) = 0;
  virtual void onStats(const Stats&) = 0;
  virtual void onEnded(EndReason) = 0;
  virtual void onFileProgress(int id, uint64_t sent, uint64_t total) = 0;
  virtual void onFileDone(int id, const std::string& savedAs) = 0;
  virtual void onFileFailed(int id, FileFailure, const std::string& detail) = 0;
};

// The controls the UI uses: thread-safe (each posts to the core's thread).
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  virtual void connect(const std::string& code /* digits only */, const std::string& password) = 0;
  virtual void disconnect() = 0;
  virtual void sendPointer(int x, int y, uint32_t buttonMask) = 0;  // remote screen pixels; mask bits as MouseEvent
  virtual void sendWheel(int x, int y, int deltaY) = 0;
  virtual void sendKey(uint32_t keysym, bool pressed) = 0;  // peer/key_code.h
  virtual void sendClipboard(const std::string& utf8) = 0;
  virtual void selectScreen(int64_t id) = 0;
  virtual int sendFile(const std::string& localPath) = 0;  // queued; id for the callbacks
  virtual void cancelFile(int id) = 0;
};

// Owns one thread running an asio io_context; every control posts to it and
// every observer call comes from it. The observer is borrowed and must
// outlive the session. One connect() per session object: after onFailed or
// onEnded make a new ViewerSession to try again. The destructor ends the
// session without an observer call and joins the thread; it does not wait
// for a cloud request in progress (its worker finds the session gone).
// Thread: made and destroyed on the UI's thread; controls from any thread.
class ViewerSession : public SessionControl {
 public:
  ViewerSession(ViewerSettings settings, SessionObserver* observer);
  ~ViewerSession() override;
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  void connect(const std::string& code, const std::string& password) override;
  void disconnect() override;
  void sendPointer(int x, int y, uint32_t buttonMask) override;
  void sendWheel(int x, int y, int deltaY) override;
  void sendKey(uint32_t keysym, bool pressed) override;
  void sendClipboard(const std::string& utf8) override;
  void selectScreen(int64_t id) override;
  int sendFile(const std::string& localPath) override;
  void cancelFile(int id) override;

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace viewer
