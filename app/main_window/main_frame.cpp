// CMainFrame: construction, wiring, message dispatch, wake-up, exit and the
// end of the desktop session.
#include "app/main_window/main_frame.h"

#include <ctime>
#include <future>
#include <iostream>

#include "app/host_link/console_sender.h"
#include "app/host_link/ipc_client.h"
#include "app/host_service_control.h"
#include "app/main_window/main_post_msg.h"
#include "app/main_window/signalling_client.h"
#include "app/main_window/verify_code.h"
#include "app/signalling/console_message_handler.h"
#include "app/signalling/mqtt.h"
#include "app/signalling/signalling_message_handler.h"
#include "base/files/base_paths.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "base/threading/task_runner.h"
#include "base/threading/thread_manager.h"
#include "cloud/client_version.h"
#include "cloud/system_info.h"
#include "cloud/usage.h"
#include "cloud/version_check.h"
#include "dialogs/device_control_data.h"
#include "dialogs/file_recv_details.h"
#include "dialogs/message_box.h"
#include "dialogs/message_box_connect.h"
#include "dialogs/setup_frame.h"
#include "platform/resources.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/desktop_notifications.h"
#include "ui/messages.h"
#include "ui/published_window.h"
#include "ui/tray_icon.h"

// A second start wakes the window through the published socket, which hands
// the toolkit's wake-up number to handleMessage as it is.
static_assert(ui::kWakeUpMessage == base::UM_WAKE_UP, "the published window's wake-up is the main window's UM_WAKE_UP");

namespace app {

namespace {

CMainFrame* g_mainFrame = nullptr;  // UI thread

constexpr char kExitText[] = "确定要退出吗？\n退出后，将无法远程操控此主机设备";
constexpr char kExitTitle[] = "退出赞特远控Lite版";

// The signalling handlers' console link: each command goes to the console
// client's proxy, which moves it to the IPC worker thread.
class ProxyConsoleSender : public ConsoleSender {
 public:
  explicit ProxyConsoleSender(IpcClientProxy* proxy) : proxy_(proxy) {}
  void sendCommand(ConsoleCommand command) override { proxy_->sendMessage(toUiToService(command)); }

 private:
  IpcClientProxy* proxy_;
};

// Returns once every task queued on |runner| so far has run (at once when
// called on its own thread or when its loop is gone).
void waitForRunner(const std::shared_ptr<base::TaskRunner>& runner) {
  if (!runner || runner->belongsToCurrentThread()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  runner->postTask([done] { done->set_value(); });
  done.reset();  // a task dropped unrun breaks the promise, which ends the wait too
  ran.wait();
}

void fillDefaults(MainFrameDependencies& d) {
  if (!d.ipcRunner) d.ipcRunner = base::ThreadManager::instance().ipcWorkerTaskRunner();
  if (!d.callbackRunner) d.callbackRunner = base::ThreadManager::instance().callbackWorkerTaskRunner();
  if (!d.registerDevice) d.registerDevice = [](cloud::Device&) { return false; };
  if (!d.reportUsage) d.reportUsage = [](int) {};
  if (!d.checkVersion) d.checkVersion = [] { return std::optional<cloud::VersionState>(); };
  if (!d.readInstallGuid) d.readInstallGuid = [] { return std::string(); };
  if (!d.now) d.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  if (!d.stopServiceForSessionEnd) d.stopServiceForSessionEnd = [] {};
  if (!d.quitMessageLoop) d.quitMessageLoop = [] { ui::postQuitMessage(0); };
}

// The parts are made from the dependencies before the constructor's body.
MainFrameDependencies withDefaults(MainFrameDependencies d) {
  fillDefaults(d);
  return d;
}

}  // namespace

MainFrameDependencies MainFrameDependencies::forProcess() {
  MainFrameDependencies d;
  d.settings = &settings::Settings::instance();
  // Like CMqtt itself, its adapter lives until the process ends.
  static SignallingClient* const signalling = makeSignallingClient(CMqtt::instance()).release();
  d.signalling = signalling;
  d.ipcRunner = base::ThreadManager::instance().ipcWorkerTaskRunner();
  d.callbackRunner = base::ThreadManager::instance().callbackWorkerTaskRunner();
  base::executableDirectory(&d.programDirectory);
  d.registerDevice = [](cloud::Device& device) { return cloud::getConnectCode(device); };
  d.reportUsage = [](int menuId) { cloud::reportUsage(menuId); };
  d.checkVersion = [] { return cloud::checkClientVersion(); };
  d.readInstallGuid = [] { return cloud::readRegistryGuid(cloud::kInstallationRegistryKey); };
  d.stopServiceForSessionEnd = stopHostServiceForSessionEnd;
  d.desktopNotifications = true;
  fillDefaults(d);
  return d;
}

CMainFrame::CMainFrame(MainFrameDependencies dependencies)
    : deps_(withDefaults(std::move(dependencies))),
      approvals_(ApprovalQueue::Dependencies{
          [this](const ConnectRequest& request, ApprovalQueue::DecisionHandler onDecision) {
            return makeApprovalBox(request, std::move(onDecision));
          },
          [this] { return sessionPanel_ ? sessionPanel_->windowRect().top : ui::workArea().bottom; },
          [this](int boxResult, std::string json) {
            return threads_.start([this, boxResult, json] { sendApprovalAnswer(boxResult, json); });
          },
          [this] { return quitRequested_; }, [this] { return !isWindow(); }}),
      passwords_(PasswordPolicy::Dependencies{deps_.settings, deps_.now, deps_.reportUsage,
                                              [] { return generateVerifyCode(kVerifyCodeLength); }, this}),
      connection_(ConnectionLoop::Dependencies{deps_.signalling, deps_.registerDevice, &threads_, &postSink_, this,
                                               deps_.timing.startRetryMs}) {
  CHECK(deps_.settings) << "the main window needs the settings store";
  g_mainFrame = this;
  // The object now; its window when the menu button first opens it, owned by
  // this window (made here, visible and ownerless, it would show at start-up
  // and leave this window usable while it runs modally).
  setupWindow_ = std::make_unique<dialogs::CSetupFrame>(*deps_.settings, deps_.reportUsage);
}

CMainFrame::~CMainFrame() {
  stopEverything();
  if (g_mainFrame == this) g_mainFrame = nullptr;
}

CMainFrame* CMainFrame::current() { return g_mainFrame; }

void CMainFrame::stopEverything() {
  // The window's threads learn that it goes (so they report nothing more),
  // the signalling worker leaves its network loop, then every thread is
  // joined, so nothing below is used from another thread any more.
  threads_.requestStop();
  if (deps_.signalling) deps_.signalling->stop();
  threads_.stop();
  if (deps_.signalling) deps_.signalling->setCallbacks({}, {}, nullptr);
  if (sink_ && mainWindowSink() == sink_) setMainWindowSink(nullptr);

  setupWindow_.reset();
  endDesktopIntegration();
  std::unique_ptr<host::UserSessionAgentProxy> agent;
  {
    std::lock_guard<std::mutex> lock(agentMutex_);
    agent = std::move(agentProxy_);
  }
  agent.reset();  // the agent goes on its own thread
  consoleClient_.reset();
  // Once the IPC worker has run what was queued, neither link reports any
  // more; once the callback worker has, no session event for this window is
  // pending.
  waitForRunner(deps_.ipcRunner);
  waitForRunner(deps_.callbackRunner);
}

bool CMainFrame::loggedOn() const { return connection_.loggedOn(); }

cloud::Device CMainFrame::device() const { return connection_.device(); }

void CMainFrame::withAgentProxy(const std::function<void(host::UserSessionAgentProxy&)>& use) {
  std::lock_guard<std::mutex> lock(agentMutex_);
  if (agentProxy_) use(*agentProxy_);
}

void CMainFrame::findControls() {
  auto button = [this](const char* name) { return findControl(name); };
  c_.btnClose = button("btn_close");
  c_.btnMin = button("btn_min");
  c_.btnMenu = button("btn_menu");
  c_.btnCopy = button("btn_copy");
  c_.btnUpdate = button("btn_update");
  c_.btnWrite = button("btn_write");
  c_.btnFunction = button("btn_function");
  c_.btnShow = button("btn_show");
  c_.btnOk = button("btn_ok");
  c_.btnCancel = button("btn_cancel");
  c_.btnSet = button("btn_set");
  c_.ctlZentri = findControl("ctl_Zentri");
  c_.ctlBreak = findControl("ctl_break");
  c_.ctlStatus = findControl("ctl_status");
  c_.ctlManual = findControl("ctl_Manual");
  c_.ctlEveryday = findControl("ctl_Everyday");
  c_.ctlControl = findControl("ctl_Control");
  c_.lbLine = findControl("lb_line");
  c_.lbName = findControl("lb_name");
  c_.lbVersion = findControl("lb_version");
  c_.lbDeviceCodeTip = findControl("lb_deviceCodeTip");
  c_.lbCheckCodeTip = findControl("lb_checkCodeTip");
  c_.lbNetTip1 = findControl("lb_netTip1");
  c_.lbNetTip2 = findControl("lb_netTip2");
  c_.lbSecureTip = findControl("lb_secureTip");
  c_.lbSixCode = findControl("lb_sixCode");
  c_.lbCheck0 = findControl("lb_check0");
  c_.lbCheck1 = findControl("lb_check1");
  c_.labManual = findControl("lab_Manual");
  c_.labEveryday = findControl("lab_Everyday");
  c_.labControl = findControl("lab_Control");
  c_.etCheckCode = findControl<ui::Edit>("et_checkCode");
  c_.edDeviceCode = findControl<ui::Edit>("ed_deviceCode");
  c_.tabNetStatus = findControl<ui::TabLayout>("tab_netStatus");
  c_.cbUpdataSet = findControl<ui::Combo>("cb_updataSet");
  c_.optCheck0 = findControl<ui::Option>("opt_check0");
  c_.optCheck1 = findControl<ui::Option>("opt_check1");
  c_.list0 = findControl("list_0");
  c_.list1 = findControl("list_1");
  c_.list2 = findControl("list_2");
  c_.gifConnect = findControl("Gif_connect");
}

void CMainFrame::initWindow() {
  setIcon(platform::kWindowIconId);
  findControls();

  for (ui::Option* option : {c_.optCheck0, c_.optCheck1}) {
    if (option) option->setSelectedImage("file='btn_check_select_26x26@2x.png' source='26,0,52,26'");
  }
  for (ui::Control* control : {c_.btnSet, c_.lbCheck0, c_.lbCheck1, c_.list0, c_.list1, c_.list2, c_.labManual,
                               c_.labEveryday, c_.labControl}) {
    if (control) control->setRichEvents(true);
  }
  if (c_.edDeviceCode) c_.edDeviceCode->setContextMenuEnabled(false);
  if (c_.etCheckCode) c_.etCheckCode->setContextMenuEnabled(false);

  createDesktopIntegration();

  // Status line: connecting.
  showStatus("正在连接服务器...");
  if (c_.ctlStatus) c_.ctlStatus->setVisible(false);
  if (c_.gifConnect) c_.gifConnect->setVisible(true);

  const settings::Settings& settings = *deps_.settings;
  enterVerifyCode_ = settings.getEnter_VerifyCode();
  agreeVerify_ = settings.getAgree_Verify();
  passwords_.load();
  const int32_t policy = passwords_.type();
  if (enterVerifyCode_ && c_.optCheck0) c_.optCheck0->selected(true, false);
  settings.setEnter_VerifyCode(enterVerifyCode_);  // so the key always exists
  if (agreeVerify_ && c_.optCheck1) c_.optCheck1->selected(true, false);
  if (policy >= 0 && policy <= 2) {
    showPolicy(policy);
    if (c_.cbUpdataSet) c_.cbUpdataSet->selectItem(policy, false, false);
  }

  createFileRecvWindow();

  if (c_.lbVersion) c_.lbVersion->setText(std::string("(") + cloud::kClientVersion + ")");

  sink_ = std::make_shared<MainWindowSink>(hwnd());
  setMainWindowSink(sink_);
  wire();

  connection_.start();
  if (consoleClient_) consoleClient_->start();
  withAgentProxy([](host::UserSessionAgentProxy& agent) { agent.start(); });
}

void CMainFrame::wire() {
  // 1. The signalling client's callbacks. The handler gets the console link
  // once it exists (below), before any signalling thread runs.
  MqttPublisher* publisher = deps_.signalling ? &deps_.signalling->publisher() : nullptr;
  consoleHandler_ = std::make_shared<ConsoleMessageHandler>(ConsoleMessageHandler::Dependencies{publisher, deps_.now});
  if (deps_.signalling) {
    settings::Settings* settings = deps_.settings;
    signallingHandler_ = std::make_unique<SignallingMessageHandler>(SignallingMessageHandler::Dependencies{
        nullptr, publisher, [settings] { return settings->getCode(); }, deps_.now});
    SignallingMessageHandler* handler = signallingHandler_.get();
    deps_.signalling->setCallbacks([handler](std::string text) { handler->handle(text); },
                                   [this](std::string text) { mqttMsgErrorCallBack(text); }, sink_.get());
  }
  if (!deps_.hostLinks) return;

  // 2. The console link. Its client retries by itself once a second while
  // the service is away (what the Windows retry callback did through the
  // proxy), so it needs no retry callback that would outlive the proxy.
  auto client = std::make_unique<CModelIpcClient>(u"ipc_console", 1, sink_.get());
  std::shared_ptr<ConsoleMessageHandler> consoleHandler = consoleHandler_;
  client->setMessageCallback(
      [consoleHandler](proto::internal::ServiceToUi message) { consoleHandler->handleServiceMessage(message); });
  CModelIpcClient* rawClient = client.get();
  client->setConnectedCallback([this, rawClient] { resendMqttStateOnConsoleThread(rawClient); });
  consoleClient_ = std::make_unique<IpcClientProxy>(deps_.ipcRunner, std::move(client));
  consoleSender_ = std::make_unique<ProxyConsoleSender>(consoleClient_.get());
  if (signallingHandler_) signallingHandler_->setConsole(consoleSender_.get());

  // 3-4. The session link: the agent reports through the window proxy on the
  // callback worker thread.
  windowProxy_ = std::make_shared<host::UserSessionWindowProxy>(deps_.callbackRunner, this);
  std::lock_guard<std::mutex> lock(agentMutex_);
  agentProxy_ = std::make_unique<host::UserSessionAgentProxy>(deps_.ipcRunner,
                                                              std::make_unique<host::UserSessionAgent>(windowProxy_));
}

ui::LRESULT CMainFrame::handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
  handled = true;
  switch (msg) {
    case base::UM_EXIT_REQUEST:
      exitWithConfirmation(false);
      break;
    case base::UM_VERSION_TOO_LOW:
      showVersionBox();
      break;
    case base::UM_ARM_DAILY_TIMER:
      setDailyTimer(true);
      break;
    case base::UM_CLIENT_ARRIVED:
      onClientArrived(wParam, lParam);
      break;
    case base::UM_NO_CLIENTS:
      onNoClients();
      break;
    case base::UM_DEVICE_REGISTERED:
      onDeviceRegistered(base::takeMessageObject<cloud::Device>(lParam));
      break;
    case base::UM_SIGNALLING_READY:
      onSignallingReady();
      break;
    case base::UM_IPC_CLIENT_MESSAGE:
      std::cout << "here" << std::endl;
      break;
    case base::UM_KILL_CLIENT:
      onKillClient(lParam);
      break;
    case base::UM_WAKE_UP:
      wakeUp();
      break;
    case base::UM_SERVICE_RESTRICTED:
      showRestricted();
      break;
    case base::UM_VERSION_RESULT:
      onVersionResult(wParam);
      break;
    case base::UM_CONNECT_RESULT:
      if (wParam == 0) {
        mqttMsgErrorCallBack("Connect successful!");
      } else {
        connection_.start();
      }
      break;
    case base::UM_LOGON_RESULT:
      if (wParam == 0) {
        mqttMsgErrorCallBack("logon success!");
        // The console hears "MqttState" once the broker has accepted us too.
      } else {
        connection_.start();
      }
      break;
    case base::UM_SIGNALLING_STATUS:
      if (wParam <= ConnectionLoop::kBrokerUnreachable) {
        connection_.apply(static_cast<ConnectionLoop::SignallingStatus>(wParam));
      }
      break;
    case base::UM_CONNECT_REQUEST:
      onConnectRequest(lParam);
      break;
    case base::UM_DESKTOP_NOTICE:
      onDesktopNotice(lParam);
      break;
    case base::UM_REQUEST_WITHDRAWN:
      onRequestWithdrawn(lParam);
      break;
    default:
      handled = false;  // 1036 and 1039 among them: the default handling only
      break;
  }
  return 0;
}

ui::LRESULT CMainFrame::handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (msg) {
    case ui::WM_NCLBUTTONDBLCLK:
      return 0;  // a double click on the caption does nothing
    case ui::WM_SETFOCUS:
      ui::flashWindow(hwnd(), false);
      break;
    case ui::WM_SHOWWINDOW:
      // Shown again (not hidden): come back from the taskbar too.
      if (wParam && isMinimized()) showWindow(ui::SW_RESTORE);
      break;
    case ui::WM_DISPLAYCHANGE:
      onDisplayChanged();
      break;
    case ui::WM_QUERYENDSESSION:
      endOfSession();
      break;
    case ui::WM_SYSCOMMAND:
      // The window manager's close and Alt+F4 take the program's own exit
      // path (with its confirmation), not the default close.
      if ((wParam & 0xFFF0) == ui::SC_CLOSE) {
        exitWithConfirmation(true);
        return 0;
      }
      break;
    case ui::WM_CLOSE:
      // wParam 1 is the exit path's own close; any other close asks first.
      if (wParam != 1) {
        exitWithConfirmation(true);
        return 0;
      }
      break;
    default:
      break;
  }
  return WindowImplBase::handleMessage(msg, wParam, lParam);
}

void CMainFrame::exitWithConfirmation(bool tellConsole) {
  // Any message box of the program open (this confirmation among them): the
  // request is ignored.
  if (ui::findWindow("", "MessageBox")) return;
  ui::WindowGuard guard(this);
  const int answer = dialogs::confirmBox(hwnd(), kExitText, kExitTitle, 4);
  if (!guard || answer != dialogs::CMessageBox::kConfirm) return;
  if (tellConsole) sendMqttMsg(MSG_DISCONNECT_MQTT);
  closeAndQuit();
}

void CMainFrame::closeAndQuit() {
  // The program is on its way out: nothing offers to show the window again.
  endDesktopIntegration();
  ui::postMessage(hwnd(), ui::WM_CLOSE, 1, 0);
  quitRequested_ = true;
  deps_.quitMessageLoop();
}

void CMainFrame::onFinalMessage(ui::HWND) {
  if (quitRequested_) return;
  LOG(WARNING) << "the main window is gone without the exit path; the program ends";
  quitRequested_ = true;
  endDesktopIntegration();
  deps_.quitMessageLoop();
}

void CMainFrame::endOfSession() {
  LOG(INFO) << "WM_QUERYENDSESSION: the desktop session ends";
  sendMqttMsg(MSG_DISCONNECT_MQTT);
  deps_.stopServiceForSessionEnd();
  closeAndQuit();
}

void CMainFrame::wakeUp() {
  LOG(INFO) << "UM_WAKE_UP: another start of the program; the window comes to the front";
  bringToFront();
  ui::flashWindow(hwnd(), true);
  // An approval box waiting for its answer stays in front of the window it
  // belongs to (showing a box posts this wake-up).
  if (ui::WindowImplBase* box = ui::windowFromHandle(dialogs::findApprovalBox())) box->bringToFront();
}

}  // namespace app
