// The UI role in-process: the three start-up error boxes with their exit
// code 0, and a whole run with the host service stand-in in a private service
// registry, from start-up to the user's confirmed exit (service stopped, exit
// code 1).
#include "app/ui_startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/host_service_control.h"
#include "base/ipc/ipc_channel.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/published_window.h"

namespace test {
namespace {

using ::testing::ElementsAre;

class UiStartupTest : public MainFrameTest {
 protected:
  UiStartupTest() {
    dependencies().signalling = nullptr;
    dependencies().quitMessageLoop = [this] { quit_ = true; };
    hooks_.loadSkin = [this] {
      calls_.push_back("loadSkin");
      return skinLoads_;
    };
    hooks_.isProcessRunning = [this](std::string_view name) {
      calls_.push_back("isProcessRunning " + std::string(name));
      return fullEditionRuns_;
    };
    hooks_.installAndStartHostService = [this] {
      calls_.push_back("install");
      return serviceStarts_;
    };
    hooks_.stopHostService = [this] { calls_.push_back("stop"); };
    hooks_.makeMainWindow = [this] {
      calls_.push_back("main window");
      return std::make_unique<app::CMainFrame>(dependencies());
    };
    // The message loop: until the main window ends it.
    hooks_.runMessageLoop = [this] {
      calls_.push_back("loop");
      EXPECT_TRUE(processUntil([this] { return quit_; }, 60000));
    };
  }

  // Checks the start-up error box once it shows and closes it with its button.
  void expectErrorBox(const std::string& text) {
    whenWindowAppears("MessageBox", [this, text](ui::HWND box) {
      ui::WindowImplBase* w = ui::windowFromHandle(box);
      boxText_ = w->findControl("txt_tips")->text();
      EXPECT_EQ(text, boxText_);
      EXPECT_EQ(w->findControl("lab_title")->text(), "温馨提示");
      EXPECT_EQ(w->findControl("btn_ok")->text(), "好的");
      EXPECT_FALSE(w->findControl("btn_no")->isVisible());
      ui::testing::click(w->findControl("btn_ok"));
    });
  }

  app::UiStartupHooks hooks_;
  std::vector<std::string> calls_;
  bool skinLoads_ = true;
  bool fullEditionRuns_ = false;
  bool serviceStarts_ = true;
  bool quit_ = false;
  std::string boxText_;
};

TEST_F(UiStartupTest, EachStartUpFailureShowsItsBoxAndExitsZero) {
  struct Case {
    const char* name;
    bool skin, fullEdition, service;
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      {"skin missing", false, false, true, app::kSkinErrorText, {"loadSkin"}},
      {"full edition running",
       true,
       true,
       true,
       app::kFullEditionErrorText,
       {"loadSkin", "isProcessRunning ZentriRemote_Host_Service.exe"}},
      {"service not startable",
       true,
       false,
       false,
       app::kServiceErrorText,
       {"loadSkin", "isProcessRunning ZentriRemote_Host_Service.exe", "install"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    boxText_.clear();
    skinLoads_ = c.skin;
    fullEditionRuns_ = c.fullEdition;
    serviceStarts_ = c.service;
    expectErrorBox(c.text);
    EXPECT_EQ(app::runUiRole(hooks_), 0);
    EXPECT_EQ(boxText_, c.text) << "the box was shown";
    // Nothing after the failing step: no main window, no service stopped.
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(ui::findWindow("", app::kMainWindowTitle), 0u);
  }
}

TEST_F(UiStartupTest, TheSkinComesFromTheExecutable) { EXPECT_TRUE(app::loadSkin()); }

// A whole run with the real host service: started before the window, the
// window centred, shown and published, then closed by the user, after which
// the service is stopped and the role ends with 1.
TEST_F(UiStartupTest, ClosingTheMainWindowStopsTheServiceAndExitsOne) {
  ServiceSandbox sandbox;
  const std::filesystem::path program = sandbox.makeProgramDir("D");
  base::IpcChannel::setProgramDirectoryForTesting(program);
  dependencies().hostLinks = true;
  dependencies().programDirectory = program;
  std::ostringstream installOutput;
  hooks_.installAndStartHostService = [&] { return app::installAndStartHostService(program, installOutput); };
  hooks_.stopHostService = [this] {
    calls_.push_back("stop");
    app::stopHostService();
  };

  bool checkedWhileUp = false;
  whenWindowAppears(app::kMainWindowTitle, [&](ui::HWND main) {
    ui::WindowImplBase* w = ui::windowFromHandle(main);
    EXPECT_TRUE(w->isVisible());
    const ui::Rect r = w->windowRect(), area = ui::workArea();
    EXPECT_NEAR((r.left + r.right) / 2, (area.left + area.right) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, (area.top + area.bottom) / 2, 1);
    EXPECT_TRUE(std::filesystem::exists(ui::publishedSocketPath(app::kMainWindowTitle)));
    EXPECT_GT(sandbox.runningPid(app::kHostServiceName), 0) << "started before the window";
    checkedWhileUp = true;
    // The user closes the window and confirms.
    whenWindowAppears("MessageBox",
                      [](ui::HWND box) { ui::testing::click(ui::windowFromHandle(box)->findControl("btn_ok")); });
    ui::testing::click(w->findControl("btn_close"));
  });

  EXPECT_EQ(app::runUiRole(hooks_), 1);
  EXPECT_TRUE(checkedWhileUp);
  EXPECT_THAT(calls_,
              ElementsAre("loadSkin", "isProcessRunning ZentriRemote_Host_Service.exe", "main window", "loop", "stop"));
  EXPECT_EQ(sandbox.runningPid(app::kHostServiceName), 0) << "the service is stopped";
  EXPECT_TRUE(sandbox.record(app::kHostServiceName)) << "and stays installed";
  EXPECT_EQ(ui::findWindow("", app::kMainWindowTitle), 0u);
  EXPECT_FALSE(std::filesystem::exists(ui::publishedSocketPath(app::kMainWindowTitle)));
}

}  // namespace
}  // namespace test
