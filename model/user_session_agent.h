// The UI side of the session link to the host service ("ipc_ui_sos"): who is
// connected, approval requests and the other service events come in; kill and
// answer commands go out.
//
//   UserSessionWindow        the interface the main window implements.
//   UserSessionWindowProxy   hops each report to the window's runner (the
//                            callback worker thread), copying its argument.
//   UserSessionAgent         owns the channel, decodes ServiceToUi, keeps the
//                            client list; lives on the IPC worker thread.
//   UserSessionAgentProxy    hops each request from the UI to the agent's
//                            thread and destroys the agent there.
//
// On Linux the agent keeps the link up: when the service is absent at start or
// goes away later (a restart), the agent tries again once a second (through
// base::ReconnectTimer, as the console client does) and reports
// CONNECTED_TO_SERVICE when it is back, so the main window sends "SettingPath"
// again and can keep asking its user for consent. Only the first failure is
// reported (SERVICE_CONNECT_FAILED at start, SERVICE_CONNECTION_LOST after a
// break). A break also clears the client list (reported once, as the empty
// list, when it held anyone): the sessions belonged to the service that went
// away. While the link is down, messages and kill requests are dropped with
// one log line each.
// SetProcessShutdownParameters has no Linux meaning; nothing stands in for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "base/threading/reconnect_timer.h"
#include "proto/host_internal.pb.h"

namespace base {
class TaskRunner;
}

namespace host {

class UserSessionWindowProxy;

// Created by the main window on the UI thread, then used only on the thread
// whose loop runs it (the IPC worker thread), reached through
// UserSessionAgentProxy, which owns it.
class UserSessionAgent : public base::IpcChannel::Listener {
 public:
  // One connected controller as the service reports it.
  struct Client {
    uint32_t id = 0;
    std::string computer_name;
    int32_t session_type = 0;
    std::string guid;
    std::string app_ver;
    std::string local_verify_code;
    std::string local_connect_code;
    std::string remark;
    std::string device_type = "pc:win";
    std::string public_ip;
    std::string public_ip_address;
    uint64_t start_time = 0;

    // A client built from a ConnectEvent's id and its JSON text; a text that
    // does not parse yields only the id.
    static Client fromConnectEvent(uint32_t id, const std::string& jsonData);
  };

  enum Status {
    CONNECTED_TO_SERVICE = 0,
    SERVICE_CONNECTION_LOST = 1,
    SERVICE_CONNECT_FAILED = 2,
  };

  static constexpr int64_t kReconnectDelayMs = 1000;

  explicit UserSessionAgent(std::shared_ptr<UserSessionWindowProxy> windowProxy);
  ~UserSessionAgent() override;
  UserSessionAgent(const UserSessionAgent&) = delete;
  UserSessionAgent& operator=(const UserSessionAgent&) = delete;

  // Opens the link; must run on a thread with a MessageLoop.
  void start();
  void sendMessage(proto::internal::UiToService message);
  // Asks the service to end |clientId|'s session; the client leaves the list
  // with the service's disconnect event.
  void killClient(uint32_t clientId);

  // base::IpcChannel::Listener
  void onIpcDisconnected() override;
  void onIpcMessageReceived(const base::ByteBuffer& buffer) override;

  const std::vector<Client>& clients() const { return clients_; }
  // Test seam: the wait between reconnection attempts.
  void setReconnectDelayForTesting(int64_t delayMs) { reconnect_.setDelay(delayMs); }

 private:
  // One connection attempt; true when the channel is open and reading.
  bool connectChannel();
  // Sends outgoing_, or drops it with a log line naming |what| while the link
  // is down.
  void sendOutgoing(const char* what);
  void scheduleReconnect();
  void onConnectEvent();
  // Debug check that the caller is on the agent's thread (once start() ran).
  bool onAgentThread() const;
  void onDisconnectEvent();

  std::shared_ptr<UserSessionWindowProxy> windowProxy_;
  std::unique_ptr<base::IpcChannel> channel_;
  proto::internal::ServiceToUi incoming_;
  proto::internal::UiToService outgoing_;
  std::vector<Client> clients_;

  std::shared_ptr<base::TaskRunner> runner_;  // the agent's own thread, set by start()
  base::ReconnectTimer reconnect_{kReconnectDelayMs};
};

// The main window's side of the session link. Called on the window proxy's
// runner (the callback worker thread); the implementation hops to its own
// window thread itself.
class UserSessionWindow {
 public:
  virtual ~UserSessionWindow() = default;
  virtual void onStatusChanged(UserSessionAgent::Status status) = 0;
  virtual void onClientListChanged(const std::vector<UserSessionAgent::Client>& clients) = 0;
  virtual void onCredentialsChanged(const proto::internal::Credentials& credentials) = 0;
  virtual void onRouterStateChanged(const proto::internal::RouterState& routerState) = 0;
  virtual void onServiceMessage(const proto::internal::ServiceToUi& message) = 0;
};

// Any thread may call it; each call runs on |runner|'s thread, with a copy of
// its argument when it had to hop. Held by shared pointer by the agent and by
// every task it posts; the window it borrows must outlive those tasks.
class UserSessionWindowProxy : public std::enable_shared_from_this<UserSessionWindowProxy> {
 public:
  UserSessionWindowProxy(std::shared_ptr<base::TaskRunner> runner, UserSessionWindow* window);

  void onStatusChanged(UserSessionAgent::Status status);
  void onClientListChanged(const std::vector<UserSessionAgent::Client>& clients);
  void onCredentialsChanged(const proto::internal::Credentials& credentials);
  void onRouterStateChanged(const proto::internal::RouterState& routerState);
  void onServiceMessage(const proto::internal::ServiceToUi& message);

 private:
  std::shared_ptr<base::TaskRunner> runner_;
  UserSessionWindow* window_;
};

// Owned by the main window and called on the UI thread (or any other); every
// call runs on the agent's runner. Destroying the proxy destroys the agent on
// its own thread.
class UserSessionAgentProxy {
 public:
  UserSessionAgentProxy(std::shared_ptr<base::TaskRunner> agentRunner, std::unique_ptr<UserSessionAgent> agent);
  ~UserSessionAgentProxy();
  UserSessionAgentProxy(const UserSessionAgentProxy&) = delete;
  UserSessionAgentProxy& operator=(const UserSessionAgentProxy&) = delete;

  void start();
  void sendMessage(proto::internal::UiToService message);
  void killClient(uint32_t clientId);

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace host
