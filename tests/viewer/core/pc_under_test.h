// A PC for the viewer's tests, made of the real pieces on loopback: mosquitto
// with the point-to-point plug-in, zr-cloud, zr-router with one zr-relay
// registered (both in-process on an I/O thread of their own), the PC
// registered with the cloud under its own code, the companion's signalling
// handlers on the PC's broker link, and the real host service (in-process)
// whose console link takes the relay commands those handlers send. A
// consent stand-in answers the host service's requests on the session link
// the way the test says. With a display the host service shows that X
// screen through the real desktop agent.
//
// Built, started, driven and destroyed on the test's thread; its helper
// threads (the console's reader, the consent stand-in) end with it.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_service/session_manager.h"
#include "proto/host_internal.pb.h"
#include "settings/settings.h"
#include "tests/support/cloud_server.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "viewer/core/viewer_session.h"

namespace test {

class FrameLink;
class InProcessHost;
class PcSignallingStack;
class IoThread;

class PcUnderTest {
 public:
  enum class Consent { kAccept, kRefuse, kIgnore };

  struct Options {
    std::string display;                                  // ":N" of an X screen; empty: sessions carry no desktop
    std::map<std::string, std::string> agentEnvironment;  // on top of DISPLAY
    hostsvc::SessionTimings timings;
    std::string password = "pa55word";
  };

  PcUnderTest();
  ~PcUnderTest();
  PcUnderTest(const PcUnderTest&) = delete;
  PcUnderTest& operator=(const PcUnderTest&) = delete;

  // Starts everything; false with |*why| when a piece did not come up.
  bool start(const Options& options, std::string* why);

  const std::string& code() const { return code_; }
  // "127.0.0.1:<port>" of the router, as the cloud's look-up names it.
  const std::string& routerAddress() const { return routerAddress_; }
  const std::string& password() const { return options_.password; }
  // Settings for a viewer of this PC: a settings folder of its own that
  // holds the cloud's [Cloud] section, a new GUID, a short step time-out.
  viewer::ViewerSettings viewerSettings(const std::string& deviceName = "Helper-PC");

  void setConsent(Consent consent) { consent_ = consent; }
  // Requests the host service asked the user about so far.
  int consentRequests() const { return consentRequests_.load(); }
  // Sessions the host service reported connected and then disconnected.
  std::vector<uint32_t> connectedSessions();
  std::vector<uint32_t> disconnectedSessions();
  // The user ends session |id| in the companion's panel.
  bool killSession(uint32_t id);

  // The relay goes away; the router keeps its keys.
  void stopRelay();

  CloudServer& cloud() { return *cloud_; }
  const std::filesystem::path& pcDir() const { return pcDir_.path(); }
  // What the host service and the cloud logged, for a failure's message.
  std::string logs() const;

 private:
  void consentLoop();

  Options options_;
  TempDir pcDir_;
  TempDir stateDir_;
  std::unique_ptr<ScopedEnv> stateHome_;
  TempDir viewerDirs_;
  int viewers_ = 0;
  MosquittoServer broker_;
  std::unique_ptr<CloudServer> cloud_;
  std::unique_ptr<IoThread> serversIo_;
  struct Servers;
  std::unique_ptr<Servers> servers_;
  std::unique_ptr<settings::Settings> pcSettings_;
  std::string code_;
  std::string routerAddress_;
  std::unique_ptr<InProcessHost> host_;
  struct Console;
  std::unique_ptr<Console> console_;
  std::unique_ptr<PcSignallingStack> signalling_;
  std::unique_ptr<FrameLink> sessionLink_;
  std::atomic<Consent> consent_{Consent::kAccept};
  std::atomic<int> consentRequests_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<uint32_t> connected_;     // guarded by mutex_
  std::vector<uint32_t> disconnected_;  // guarded by mutex_
  std::mutex writeMutex_;               // one writer at a time on the session link
  std::thread consentThread_;
};

}  // namespace test
