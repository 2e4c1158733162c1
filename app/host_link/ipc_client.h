// The console link to the host service ("ipc_console"): relay commands go out
// as UiToService, the service's answers come back as ServiceToUi and go to the
// message callback, each followed by UM_IPC_CLIENT_MESSAGE (1038) to the main
// window's sink.
//
// The link keeps trying: while the service is absent, one attempt a second,
// each failure logged ("Ipc Client connected failed! "). The attempts are
// delayed tasks on the IPC worker thread's loop (base::ReconnectTimer, shared
// with the session link) rather than a blocking wait, so the session link
// sharing that thread is never held up. A link that breaks after it was open
// posts UM_IPC_CLIENT_DISCONNECTED (1036) and then retries the same way, so a
// restarted service is reached again. disconnect() ends the retries.
//
// Each connection attempt uses a new channel; start() on a connected client
// does nothing. While the link is down (before the first connection, between
// attempts, after a break) sendMessage drops the message with one log line
// and nothing is posted for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ipc/ipc_channel.h"
#include "base/threading/reconnect_timer.h"
#include "base/window_message_sink.h"
#include "proto/host_internal.pb.h"

namespace base {
class TaskRunner;
}

namespace app {

// Lives on the IPC worker thread, owned by IpcClientProxy; construction and
// the callback setters happen on the UI thread before the proxy exists.
class CModelIpcClient : public base::IpcChannel::Listener {
 public:
  using MessageCallback = std::function<void(proto::internal::ServiceToUi)>;
  using RetryCallback = std::function<void()>;
  using ConnectedCallback = std::function<void()>;

  static constexpr int64_t kRetryDelayMs = 1000;

  // Only |clientType| 1 accepts incoming messages. |sink| is borrowed and may
  // be null (nothing is posted then).
  CModelIpcClient(std::u16string channelName, int32_t clientType, base::WindowMessageSink* sink = nullptr);
  ~CModelIpcClient() override;
  CModelIpcClient(const CModelIpcClient&) = delete;
  CModelIpcClient& operator=(const CModelIpcClient&) = delete;

  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  // Called for each retry; normally the proxy's start. Without one the
  // client starts itself again.
  void setRetryCallback(RetryCallback callback) { retryCallback_ = std::move(callback); }
  // Called on the client's thread each time the link opens: the first time and
  // after every reconnection, so the owner can tell a restarted service what
  // it would otherwise have missed.
  void setConnectedCallback(ConnectedCallback callback) { connectedCallback_ = std::move(callback); }

  void start();
  void disconnect();
  void sendMessage(proto::internal::UiToService message);

  // base::IpcChannel::Listener
  void onIpcDisconnected() override;
  void onIpcMessageReceived(const base::ByteBuffer& buffer) override;

  // Test seam: the wait between attempts.
  void setRetryDelayForTesting(int64_t delayMs) { retry_.setDelay(delayMs); }

 private:
  void scheduleRetry();
  // Debug check that the caller is on the client's thread (once start() ran).
  bool onClientThread() const;

  std::u16string channelName_;
  std::unique_ptr<base::IpcChannel> channel_;
  int32_t clientType_;
  MessageCallback messageCallback_;
  RetryCallback retryCallback_;
  ConnectedCallback connectedCallback_;

  base::WindowMessageSink* sink_;
  std::shared_ptr<base::TaskRunner> runner_;  // the client's own thread, set by start()
  base::ReconnectTimer retry_{kRetryDelayMs};
};

// Owned by the main window; any thread may call it, every call runs on the
// IPC worker thread. Its destruction disconnects the client there.
class IpcClientProxy {
 public:
  IpcClientProxy(std::shared_ptr<base::TaskRunner> ipcRunner, std::unique_ptr<CModelIpcClient> client);
  ~IpcClientProxy();
  IpcClientProxy(const IpcClientProxy&) = delete;
  IpcClientProxy& operator=(const IpcClientProxy&) = delete;

  void start();
  void sendMessage(proto::internal::UiToService message);

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace app
