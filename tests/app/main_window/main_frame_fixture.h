// The main window under test: a real CMainFrame on the test's UI thread over
// a private program folder (settings, host-link sockets), with a scripted
// signalling client, a registration that hands out "123456789", a settable
// clock, and records of the usage reports, the version checks, the service
// stops and the ends of the message loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_window/main_frame.h"
#include "app/main_window/signalling_client.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "ui/testing.h"
#include "ui/window.h"

namespace test {

// The signalling client, its network scripted by the test. getMQTTConnectInfo
// and run behave as CMqtt's do towards the window: new parameters post
// UM_SIGNALLING_READY, a restricted code UM_SERVICE_RESTRICTED, and run()
// reports "Connect successful!" from its own thread and stays until stop().
class ScriptedSignalling : public app::SignallingClient, public app::MqttPublisher {
 public:
  std::atomic<bool> infoSucceeds{true};
  std::atomic<bool> restricted{false};
  // False: run() fails at once, as when nothing listens on the broker port.
  std::atomic<bool> brokerReachable{true};

  void setCallbacks(TextCallback message, TextCallback status, base::WindowMessageSink* sink) override;
  bool getMQTTConnectInfo(const std::string& code) override;
  bool run() override;
  void stop() override;
  app::MqttPublisher& publisher() override { return *this; }
  void publish(std::string clientId, std::string message) override;

  // Reports |text| to the window's status callback from a thread of its own,
  // as the network loop does; returns once the callback returned.
  void reportStatus(const std::string& text);
  // Ends the running network loop as a fatal error of the library does: run()
  // returns true without a word to the window.
  void endLoopForGood() { stop(); }
  int infoRequests() const { return infoRequests_.load(); }
  // How often run() was entered.
  int runs() const { return runs_.load(); }
  bool attached();

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopRequested_ = false;
  TextCallback message_;
  TextCallback status_;
  base::WindowMessageSink* sink_ = nullptr;
  std::atomic<int> infoRequests_{0};
  std::atomic<int> runs_{0};
};

// A window of no interest of its own whose timers act while a modal run of
// another window is up.
class HelperWindow : public ui::WindowImplBase {
 protected:
  std::string windowClassName() const override { return "HelperWindow"; }
  std::string skinFile() const override { return "copy.xml"; }
};

class MainFrameTest : public ::testing::Test {
 protected:
  static constexpr char kCode[] = "123456789";

  MainFrameTest();
  ~MainFrameTest() override;

  // The window's dependencies; change them before start().
  app::MainFrameDependencies& dependencies() { return deps_; }
  // Creates the window as the UI start-up does (not yet logged on).
  app::CMainFrame& start();
  // start(), then waits until the start-up loop has logged on.
  app::CMainFrame& startLoggedOn();
  app::CMainFrame& frame() { return *frame_; }
  void destroyFrame() { frame_.reset(); }

  bool processUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
  void processFor(int ms);

  // Runs |act| once, from inside whatever modal run is up, as soon as a
  // top-level window titled |title| exists.
  void whenWindowAppears(const std::string& title, std::function<void(ui::HWND)> act);
  bool pendingWindowAction() const;

  ui::Control* control(const char* name) const;
  template <class T>
  T* control(const char* name) const {
    return frame_->findControl<T>(name);
  }
  std::string text(const char* name) const;
  bool visible(const char* name) const;
  bool secure() const { return text("lb_secureTip") == "已开启安全加密模式"; }

  std::vector<int> reports();
  int registrations() const { return registrations_.load(); }

  TempDir dir_;
  std::unique_ptr<settings::Settings> settings_;
  ScriptedSignalling signalling_;
  std::atomic<bool> registrationSucceeds_{true};
  std::atomic<int> registrations_{0};
  std::atomic<int64_t> now_;
  std::atomic<int> versionChecks_{0};
  std::atomic<int> serviceStops_{0};
  std::atomic<int> loopEnds_{0};
  std::string installGuid_ = "4F2A55C0-1B7E-4D3A-9C21-7E6B0A9D3F11";
  HelperWindow helper_;

 private:
  app::MainFrameDependencies deps_;
  std::unique_ptr<app::CMainFrame> frame_;
  std::mutex reportsMutex_;
  std::vector<int> reports_;
};

}  // namespace test
