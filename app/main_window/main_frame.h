// CMainFrame: the program's main window "赞特远控_Lite" and the controller
// that ties the host service, the signalling client and the user together.
//
// It owns the two links to the host service (the session agent through
// host::UserSessionAgentProxy, the console client through
// app::IpcClientProxy), the network settings window, the session panel and
// the received-files window, shows the connection state in its status line
// and turns the private messages of base/main_window_messages.h into changes
// of the window. Three parts own their state and run on the UI thread:
//   ConnectionLoop   registration, logon, the signalling state and the
//                    device record (its bodies on the window's workers)
//   ApprovalQueue    the control requests the user is asked about
//   PasswordPolicy   when the password is renewed, the daily timer
// The window is their view (ConnectionLoop::View, PasswordPolicy::View, the
// approval box) and feeds them from its message dispatch.
//
// The window's own code, one source file each:
//   main_frame.cpp                  construction, wiring, message dispatch,
//                                   wake-up, exit and end of session
//   main_frame_connection.cpp       the connection's display, the reconnect
//                                   and report timers, version results
//   main_frame_password.cpp         logon display, the password field, the
//                                   daily timer, copy tip
//   main_frame_view.cpp             notifications: clicks, editing, masking,
//                                   policy selection, the password row
//   main_frame_service_events.cpp   the host service's events
//                                   (host::UserSessionWindow), the messages
//                                   they post, the approval box
//   main_frame_desktop.cpp          tray icon, desktop notifications, the
//                                   status text they follow
//
// Threads: created, used and destroyed on the UI thread. The
// host::UserSessionWindow operations run on the callback worker thread; the
// signalling callbacks run on the signalling worker; both reach the window
// only through MainPostMsg (main_post_msg.h). Created once by the UI start-up
// (app/ui_startup.h), which owns it and destroys it after the message loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_window/approval_queue.h"
#include "app/main_window/connection_loop.h"
#include "app/main_window/main_post_msg.h"
#include "app/main_window/password_policy.h"
#include "app/main_window/session_tracker.h"
#include "app/main_window/worker_threads.h"
#include "cloud/device.h"
#include "cloud/version_check.h"
#include "model/user_session_agent.h"
#include "ui/window.h"

namespace base {
class TaskRunner;
class WindowMessageSink;
}  // namespace base

namespace settings {
class Settings;
}

namespace ui {
class Combo;
class DesktopNotifications;
class Edit;
class Option;
class TabLayout;
class TrayIcon;
}  // namespace ui

namespace dialogs {
class CFileRecvDetails;
class CMessageBoxConnect;
class CSetupFrame;
class DeviceControlData;
}  // namespace dialogs

namespace app {

class CModelIpcClient;
class ConsoleMessageHandler;
class IpcClientProxy;
class MainWindowSink;
class SignallingClient;
class SignallingMessageHandler;
class ConsoleSender;

// The window title and class name; a second start finds the window by it.
inline constexpr char kMainWindowTitle[] = "赞特远控_Lite";
// The product's web page: btn_function opens it and the copied invitation
// names it.
inline constexpr char kProductPageUrl[] = "https://www.zentriremote.com/";

// How long the window waits, in milliseconds. Tests shorten them.
struct MainFrameTiming {
  int startRetryMs = 5000;        // between rounds of the start-up loop
  int reconnectMs = 5000;         // from "Connect failed!" to one logon attempt
  int reportMs = 30 * 60 * 1000;  // the usage report timer
  int dailyCheckMs = 60 * 1000;   // how often the daily policy looks at its due time
  int copyTipMs = 2000;           // how long the copy tip stays
};

// Everything the window uses outside itself. forProcess() gives the program's.
struct MainFrameDependencies {
  settings::Settings* settings = nullptr;  // borrowed; outlives the window
  // Borrowed; null: no signalling (nothing registers, nothing connects).
  SignallingClient* signalling = nullptr;
  std::shared_ptr<base::TaskRunner> ipcRunner;       // the host links' thread
  std::shared_ptr<base::TaskRunner> callbackRunner;  // the UserSessionWindow calls' thread
  // The host service's program directory, told to it as "SettingPath".
  std::filesystem::path programDirectory;
  // False: no link to the host service is made (tests of the view alone).
  bool hostLinks = true;
  // Desktop notifications through the session bus (the program's, and tests
  // with a private bus); false: none are sent.
  bool desktopNotifications = false;

  // cloud::getConnectCode; any thread.
  std::function<bool(cloud::Device&)> registerDevice;
  // cloud::reportUsage; returns at once.
  std::function<void(int menuId)> reportUsage;
  // cloud::checkClientVersion, run on a thread of the window's, which posts
  // the state it returns to the window (nothing: no answer).
  std::function<std::optional<cloud::VersionState>()> checkVersion;
  // The installation GUID from the registry (without braces).
  std::function<std::string()> readInstallGuid;
  // Seconds since 1970.
  std::function<int64_t()> now;
  // app::stopHostServiceForSessionEnd.
  std::function<void()> stopServiceForSessionEnd;
  // Ends the toolkit's message loop (ui::postQuitMessage).
  std::function<void()> quitMessageLoop;

  MainFrameTiming timing;

  // The program's: the settings store, CMqtt, ThreadManager's threads, the
  // cloud calls, the registry, the host service control.
  static MainFrameDependencies forProcess();
};

class CMainFrame : public ui::WindowImplBase,
                   public host::UserSessionWindow,
                   private ConnectionLoop::View,
                   private PasswordPolicy::View {
 public:
  static constexpr uintptr_t COPY_TIP_TIMER_ID = 1000;
  static constexpr uintptr_t DAILY_TIMER_ID = 1001;
  static constexpr uintptr_t RECONNECT_TIMER_ID = 1002;
  static constexpr uintptr_t REPORT_TIMER_ID = 1004;

  enum MqttMsgKind { MSG_CONNECT_MQTT_SUCCESS = 0, MSG_DISCONNECT_MQTT = 1 };

  static constexpr int64_t kDailyPeriodSeconds = PasswordPolicy::kDailyPeriodSeconds;

  explicit CMainFrame(MainFrameDependencies dependencies);
  ~CMainFrame() override;

  // The one main window of the process (UI thread); null when there is none.
  static CMainFrame* current();

  // --- Password (main_frame_password.cpp; the policy is PasswordPolicy) ---
  // The self-closing tip over the window.
  void showCopyTip(std::string_view text);

  // --- Connection (main_frame_connection.cpp) ---
  // The signalling client's status handler; any thread.
  void mqttMsgErrorCallBack(const std::string& text);
  // Tells the host service the signalling state ("MqttState").
  void sendMqttMsg(MqttMsgKind kind);

  // --- View (main_frame_view.cpp) ---
  // Sizes the password field to its text and moves its buttons after it.
  void layoutPasswordRow();

  // --- Desktop integration (main_frame_desktop.cpp) ---
  // The tray icon; null where the desktop has none.
  ui::TrayIcon* trayIcon() const { return tray_.get(); }

  // --- host::UserSessionWindow (main_frame_service_events.cpp) ---
  void onStatusChanged(host::UserSessionAgent::Status status) override;
  void onClientListChanged(const std::vector<host::UserSessionAgent::Client>& clients) override;
  void onCredentialsChanged(const proto::internal::Credentials& credentials) override;
  void onRouterStateChanged(const proto::internal::RouterState& routerState) override;
  void onServiceMessage(const proto::internal::ServiceToUi& message) override;

  // The approval flow's answers to the service: any thread; they send only
  // for a request JSON with a "guid" (approval_request.h).
  void acknowledgeRequest(const std::string& requestJson);
  void sendApprovalAnswer(int boxResult, const std::string& requestJson);

  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

  // State as the window sees it (UI thread; tests read it).
  bool loggedOn() const;
  int32_t verifyCodeUpdateType() const { return passwords_.type(); }
  int64_t nextVerifyCodeUpdate() const { return passwords_.nextRenewal(); }
  cloud::Device device() const;
  dialogs::CSetupFrame* setupWindow() const { return setupWindow_.get(); }
  // The session panel while a controlling client is shown; null otherwise.
  dialogs::DeviceControlData* sessionPanel() const { return sessionPanel_.get(); }
  // The received-files window, made hidden at initialisation.
  dialogs::CFileRecvDetails* fileRecvWindow() const { return fileRecvWindow_.get(); }
  // Control requests waiting behind the open approval box.
  int waitingRequests() const { return approvals_.waiting(); }
  // Threads of the window still running (the signalling worker included).
  int runningWorkers() const { return threads_.running(); }

 protected:
  std::string windowClassName() const override { return kMainWindowTitle; }
  std::string skinFile() const override { return "window.xml"; }
  void initWindow() override;
  void notify(ui::Notify& msg) override;
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  // The object outlives its window; its owner deletes it. A window gone by
  // any other way than the exit paths still ends the message loop, so no
  // process without a window is left.
  void onFinalMessage(ui::HWND) override;

 private:
  // The named controls of window.xml, found once at initialisation; null
  // when the layout lacks one.
  struct Controls {
    ui::Control* btnClose = nullptr;
    ui::Control* btnMin = nullptr;
    ui::Control* btnMenu = nullptr;
    ui::Control* btnCopy = nullptr;
    ui::Control* btnUpdate = nullptr;
    ui::Control* btnWrite = nullptr;
    ui::Control* btnFunction = nullptr;
    ui::Control* btnShow = nullptr;
    ui::Control* btnOk = nullptr;
    ui::Control* btnCancel = nullptr;
    ui::Control* btnSet = nullptr;
    ui::Control* ctlZentri = nullptr;
    ui::Control* ctlBreak = nullptr;
    ui::Control* ctlStatus = nullptr;
    ui::Control* ctlManual = nullptr;
    ui::Control* ctlEveryday = nullptr;
    ui::Control* ctlControl = nullptr;
    ui::Control* lbLine = nullptr;
    ui::Control* lbName = nullptr;
    ui::Control* lbVersion = nullptr;
    ui::Control* lbDeviceCodeTip = nullptr;
    ui::Control* lbCheckCodeTip = nullptr;
    ui::Control* lbNetTip1 = nullptr;
    ui::Control* lbNetTip2 = nullptr;
    ui::Control* lbSecureTip = nullptr;
    ui::Control* lbSixCode = nullptr;
    ui::Control* lbCheck0 = nullptr;
    ui::Control* lbCheck1 = nullptr;
    ui::Control* labManual = nullptr;
    ui::Control* labEveryday = nullptr;
    ui::Control* labControl = nullptr;
    ui::Edit* etCheckCode = nullptr;
    ui::Edit* edDeviceCode = nullptr;
    ui::TabLayout* tabNetStatus = nullptr;
    ui::Combo* cbUpdataSet = nullptr;
    ui::Option* optCheck0 = nullptr;
    ui::Option* optCheck1 = nullptr;
    ui::Control* list0 = nullptr;
    ui::Control* list1 = nullptr;
    ui::Control* list2 = nullptr;
    ui::Control* gifConnect = nullptr;
  };

  // main_frame.cpp
  void findControls();
  void wire();
  void exitWithConfirmation(bool tellConsole);
  void closeAndQuit();
  void endOfSession();
  void wakeUp();
  void withAgentProxy(const std::function<void(host::UserSessionAgentProxy&)>& use);
  void stopEverything();

  // main_frame_connection.cpp: ConnectionLoop::View and the rest of the
  // connection's display, the timers, the version check.
  void showReconnecting() override;
  void showLoggedOn() override;
  void showOffline() override;
  void armReconnect() override;
  // The status line for the connection as it stands (after a controller left).
  void showConnectionStatus();
  void showVersionBox();
  void showRestricted();
  void onDeviceRegistered(std::unique_ptr<cloud::Device> device);
  void onSignallingReady();
  // |wParam|: a cloud::VersionState.
  void onVersionResult(ui::WPARAM wParam);
  void resendMqttStateOnConsoleThread(CModelIpcClient* client);
  static void updateConnectServer(ui::HWND hwnd, std::uint32_t msg, std::uintptr_t id, std::uint32_t time);

  // main_frame_password.cpp: PasswordPolicy::View, the logon display, the
  // copy tip.
  void showPassword(const std::string& password) override;
  void showTip(std::string_view text) override { showCopyTip(text); }
  bool editingPassword() const override;
  void setDailyTimer(bool on) override;
  void setUIdateFromDevice();
  void showPasswordVisibility(bool masked);
  static void dailyTimerProc(ui::HWND hwnd, std::uint32_t msg, std::uintptr_t id, std::uint32_t time);
  static void copyTipTimerProc(ui::HWND hwnd, std::uint32_t msg, std::uintptr_t id, std::uint32_t time);

  // main_frame_view.cpp
  void onWindowInit();
  void onClick(ui::Control* sender);
  void showPolicy(int index);
  void setComboArrow(const char* source);
  void startEditing();
  void filterTypedPassword();
  void acceptEdit();
  void cancelEdit();
  void leaveEditing();
  void toggleMasking();
  void toggleByLabel(ui::Option* option, bool& mirror, bool enterVerifyCode, int report);
  void openSettingsWindow();
  void showToolTipAtMouse(ui::Point mouse);
  std::string copyText() const;
  void report(int menuId) const;

  // main_frame_desktop.cpp
  void createDesktopIntegration();
  void endDesktopIntegration();
  // The status line's text; the tray icon's tooltip follows it.
  void showStatus(const std::string& text);
  // The status line at *secure*: its text and the lock.
  void showSecureStatus();
  // btn_copy's command, also the tray menu's: the code and the invitation to
  // the clipboard, the copy tip, the usage report.
  void copyConnectionCode();
  bool canCopyConnectionCode() const;
  void notifyDesktop(const std::string& summary, const std::string& body);

  // main_frame_service_events.cpp
  void createFileRecvWindow();
  void onRequestEvent(const proto::internal::RequestEvent& event);
  void onAuthenticatorState(const proto::internal::AuthenticatorState& state);
  void onCommonCommands(const proto::internal::CommonCommands& commands);
  void onClientArrived(ui::WPARAM clientId, ui::LPARAM client);
  void onNoClients();
  void onKillClient(ui::LPARAM clientId);
  void onConnectRequest(ui::LPARAM request);
  // ApprovalQueue's box: a dialogs::CMessageBoxConnect at the corner, with a
  // desktop notice when the user is away from the window.
  std::unique_ptr<ApprovalBox> makeApprovalBox(const ConnectRequest& request,
                                               ApprovalQueue::DecisionHandler onDecision);
  void onRequestWithdrawn(ui::LPARAM guid);
  void onDisplayChanged();
  void onDesktopNotice(ui::LPARAM notice);

  MainFrameDependencies deps_;
  Controls c_;

  std::unique_ptr<IpcClientProxy> consoleClient_;
  std::unique_ptr<ConsoleSender> consoleSender_;
  std::mutex agentMutex_;  // guards agentProxy_: the callback worker sends through it
  std::unique_ptr<host::UserSessionAgentProxy> agentProxy_;
  std::shared_ptr<host::UserSessionWindowProxy> windowProxy_;
  std::shared_ptr<ConsoleMessageHandler> consoleHandler_;
  std::unique_ptr<SignallingMessageHandler> signallingHandler_;
  std::shared_ptr<MainWindowSink> sink_;

  // The "MqttState" last sent: -1 none, else an MqttMsgKind. Read on the
  // IPC worker when the console link opens again.
  std::atomic<int> lastMqttState_{-1};

  bool enterVerifyCode_ = true;
  bool agreeVerify_ = false;
  bool quitRequested_ = false;
  // UI thread: the version check of this start; its box on screen.
  bool versionChecked_ = false;
  bool versionBoxOpen_ = false;

  std::unique_ptr<dialogs::CSetupFrame> setupWindow_;
  std::unique_ptr<ui::TrayIcon> tray_;
  std::unique_ptr<ui::DesktopNotifications> notifications_;
  // The session panel: at most one, for the controlling device last shown.
  std::unique_ptr<dialogs::DeviceControlData> sessionPanel_;
  // The received-files window. Made on the UI thread before the session link
  // starts; the callback worker shows, hides and fills it (its calls are
  // safe from any thread) until the destructor has drained that thread.
  std::unique_ptr<dialogs::CFileRecvDetails> fileRecvWindow_;
  // The control requests the user is asked about (UI thread).
  ApprovalQueue approvals_;
  // When the password is renewed (UI thread).
  PasswordPolicy passwords_;
  // Registration, logon and the signalling state (UI thread; its bodies run
  // on threads_). Its reports reach the window through postSink_.
  CurrentMainWindowSink postSink_;
  ConnectionLoop connection_;
  // Sessions of controlling devices, for the desktop's start and end notices
  // (callback worker thread only).
  SessionTracker sessions_;

  WorkerThreads threads_;  // last: its threads use the members above (joined before any goes)
};

}  // namespace app
