/*
 * Runs the console link's client on the IPC worker thread, with a proxy that moves calls there.
 * Each start() makes a fresh channel; a failed attempt or a later break asks the ReconnectTimer
 * for one retry, which runs the retry callback or start() again. Incoming bytes become ServiceToUi
 * for client type 1 only. The proxy's Impl is shared with every task it posts, so the client
 * outlives the proxy until those tasks have run.
 */
#include "app/host_link/ipc_client.h"

#include <iostream>

#include "base/logging.h"
#include "base/main_window_messages.h"
#include "base/threading/message_loop.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"

namespace app {

CModelIpcClient::CModelIpcClient(std::u16string channelName, int32_t clientType, base::WindowMessageSink* sink)
    : channelName_(std::move(channelName)), clientType_(clientType), sink_(sink) {
  std::cout << "CModelIpcClient" << std::flush;
}

CModelIpcClient::~CModelIpcClient() { disconnect(); }

// Before start() has captured a runner, any thread passes, so the UI-thread setup before the proxy
// exists does not trip the check.
bool CModelIpcClient::onClientThread() const { return !runner_ || runner_->belongsToCurrentThread(); }

void CModelIpcClient::start() {
  DCHECK(onClientThread());
  // Once disconnect() has stopped the timer, neither the owner's start nor a queued retry reopens
  // the link.
  if (retry_.stopped()) return;
  if (!runner_) {
    // The runner is the loop of the thread the first start runs on; with no current loop it stays
    // null.
    if (base::MessageLoop* loop = base::MessageLoop::current()) runner_ = loop->taskRunner();
  }
  // A second start (the owner's, or a retry already on its way) must not
  // touch a link that is up.
  if (channel_ && channel_->isConnected()) return;
  // Every attempt gets a channel of its own: nothing of an earlier attempt
  // or connection (a completion still on its way) can reach the new one.
  channel_ = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_IPC_WORKER);
  channel_->setListener(this);
  if (channel_->connect(channelName_)) {
    channel_->resume();
    if (connectedCallback_) connectedCallback_();
    return;
  }
  LOG(INFO) << "Ipc Client connected failed! " << channelName_;
  scheduleRetry();
}

void CModelIpcClient::scheduleRetry() {
  // At most one retry is pending: a failed start and a disconnect arriving together give one
  // attempt, not two.
  if (retry_.stopped() || retry_.pending()) return;
  const bool scheduled = retry_.schedule([this] {
    if (retryCallback_) {
      retryCallback_();
    } else {
      start();
    }
  });
  if (!scheduled) LOG(ERROR) << "Ipc Client has no message loop to retry on";
}

void CModelIpcClient::disconnect() {
  // The timer stops first, so no retry reopens the channel that is being closed.
  retry_.stop();
  if (channel_) channel_->disconnect();
}

void CModelIpcClient::sendMessage(proto::internal::UiToService message) {
  DCHECK(onClientThread());
  if (!channel_ || !channel_->isConnected()) {
    LOG(WARNING) << "Console link to the service is down; message dropped";
    return;
  }
  const std::string bytes = message.SerializeAsString();
  channel_->send(base::ByteBuffer(bytes.begin(), bytes.end()));
}

void CModelIpcClient::onIpcDisconnected() {
  DCHECK(onClientThread());
  if (sink_) sink_->postWindowMessage(base::UM_IPC_CLIENT_DISCONNECTED, 1, 0);
  // The broken channel is replaced on the next attempt, not inside its own
  // callback.
  scheduleRetry();
}

void CModelIpcClient::onIpcMessageReceived(const base::ByteBuffer& buffer) {
  DCHECK(onClientThread());
  if (clientType_ != 1) return;
  proto::internal::ServiceToUi message;
  // A buffer that does not parse is dropped without a log line, and nothing is posted for it.
  if (!message.ParseFromArray(buffer.data(), static_cast<int>(buffer.size()))) return;
  if (messageCallback_) messageCallback_(message);
  if (sink_) sink_->postWindowMessage(base::UM_IPC_CLIENT_MESSAGE, 0, 0);
}

// ---- IpcClientProxy -------------------------------------------------------

class IpcClientProxy::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<base::TaskRunner> runner, std::unique_ptr<CModelIpcClient> client)
      : runner_(std::move(runner)), client_(std::move(client)) {}

  void start() {
    base::runOnRunner(*runner_, [self = shared_from_this()] { self->client_->start(); });
  }

  void sendMessage(proto::internal::UiToService message) {
    base::runOnRunner(*runner_, [self = shared_from_this(), message = std::move(message)]() mutable {
      self->client_->sendMessage(std::move(message));
    });
  }

  void stop() {
    base::runOnRunner(*runner_, [self = shared_from_this()] { self->client_->disconnect(); });
  }

 private:
  std::shared_ptr<base::TaskRunner> runner_;
  std::unique_ptr<CModelIpcClient> client_;
};

IpcClientProxy::IpcClientProxy(std::shared_ptr<base::TaskRunner> ipcRunner, std::unique_ptr<CModelIpcClient> client)
    : impl_(std::make_shared<Impl>(std::move(ipcRunner), std::move(client))) {
  std::cout << "IpcClientProxy" << std::flush;
}

// The disconnect is posted rather than run here; the task's shared pointer keeps Impl and its
// client alive until it has run on the worker thread.
IpcClientProxy::~IpcClientProxy() { impl_->stop(); }

void IpcClientProxy::start() { impl_->start(); }

void IpcClientProxy::sendMessage(proto::internal::UiToService message) { impl_->sendMessage(std::move(message)); }

}  // namespace app
