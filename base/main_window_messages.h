// The main window's private messages (WM_USER + n), every number in one
// place. All are posted to the main window (through base::WindowMessageSink
// or, from its own thread, the toolkit) and handled on the UI thread; an
// object handed over in lParam ("owned") travels as a base::MessageObject:
// the handler takes it (base::takeMessageObject), and one the handler never
// gets is freed by the posting path. Messages other windows define for
// themselves (the approval box's countdown tick 1028, the session panel's
// clock tick 1052, the network settings window's proxy test result) stay
// with those windows.
#pragma once

#include <cstdint>

namespace base {

// wParam / lParam in brackets; "—" for 0.

// [—/—] Someone outside the program asks the window to exit; it confirms
// first.
inline constexpr uint32_t UM_EXIT_REQUEST = 1025;
// [—/—] Show the version-too-low dialog.
inline constexpr uint32_t UM_VERSION_TOO_LOW = 1029;
// [renewal period in seconds/—] Arm the daily password check (password
// policy "daily"): the running window renews the password once its due time
// has passed.
inline constexpr uint32_t UM_ARM_DAILY_TIMER = 1030;
// [client id/owned host::UserSessionAgent::Client copy] A controller is
// connected: status "being controlled" and the session panel.
inline constexpr uint32_t UM_CLIENT_ARRIVED = 1031;
// [—/—] No controller is left: status "secure", password refresh under the
// after-each-session policy, session panel closed.
inline constexpr uint32_t UM_NO_CLIENTS = 1032;
// [—/owned cloud::Device] A registration thread got this PC's record; a null
// lParam does nothing.
inline constexpr uint32_t UM_DEVICE_REGISTERED = 1033;
// [—/—] The signalling client stored new broker parameters: register in the
// background, check the version, start the usage reports.
inline constexpr uint32_t UM_SIGNALLING_READY = 1034;
// [1/—] The console link broke after it was open. Left to the toolkit's
// default handling: the link client reconnects by itself.
inline constexpr uint32_t UM_IPC_CLIENT_DISCONNECTED = 1036;
// [—/—] The console link delivered a message (after its callback ran);
// writes "here" to standard output.
inline constexpr uint32_t UM_IPC_CLIENT_MESSAGE = 1038;
// Reserved: the original console client posted it as well; nothing here
// posts it and the window leaves it to the default handling.
inline constexpr uint32_t UM_IPC_CLIENT_RESERVED = 1039;
// [—/client id] The user confirmed ending a session in the session panel:
// close the panel and ask the service to kill the client.
inline constexpr uint32_t UM_KILL_CLIENT = 1051;
// [—/—] A second start of the program wakes the running one: restore the
// window and flash its taskbar entry. The only message accepted from outside
// the process.
inline constexpr uint32_t UM_WAKE_UP = 1053;
// [—/—] The cloud answered that the service is restricted for this PC.
inline constexpr uint32_t UM_SERVICE_RESTRICTED = 1054;
// [update state 0, 1 or 2/—] The version check's answer (cloud/version_check.h).
inline constexpr uint32_t UM_VERSION_RESULT = 1055;
// [0 or 1/—] The start-up connection loop's broker connection ended (0) or
// must start over (1).
inline constexpr uint32_t UM_CONNECT_RESULT = 1056;
// [0 or 1/—] A logon thread got the broker parameters (0: say "MqttState"
// to the service) or failed (1: start over).
inline constexpr uint32_t UM_LOGON_RESULT = 1057;
// [status/—] The signalling client's status changed on the signalling worker
// thread: the main window's state machine takes it on the UI thread.
// wParam: 0 "Connect successful!", 1 "Connect failed!", 2 "logon success!".
inline constexpr uint32_t UM_SIGNALLING_STATUS = 1058;
// [—/owned request record] The service asks for consent to a control
// request: the approval box.
inline constexpr uint32_t UM_CONNECT_REQUEST = 1059;
// [—/owned std::string, the request's guid] The service withdrew a control
// request (AuthenticatorState FAILED): its approval box closes without an
// answer, or, still waiting behind another box, it is never shown.
inline constexpr uint32_t UM_REQUEST_WITHDRAWN = 1061;
// [—/owned app::DesktopNotice] A controller's session started or ended: the
// desktop is told.
inline constexpr uint32_t UM_DESKTOP_NOTICE = 1062;

// Messages the main window's code sends to its secondary windows, numbered
// in the same range.

// 1060 is not used: the approval box's request is read directly on the UI
// thread (dialogs::shownApprovalBox), no longer asked for by message.
// [—/owned transfer record] Posted to the received-files window to add a row.
inline constexpr uint32_t UM_ADD_RECEIVED_FILE = 1074;

}  // namespace base
