#include "app/host_link/ipc_client.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "base/logging.h"
#include "base/main_window_messages.h"
#include "base/threading/message_loop.h"
#include "base/threading/task_runner.h"

namespace app {

CModelIpcClient::CModelIpcClient(std::u16string channelName, int32_t clientType, base::WindowMessageSink* sink)
    : channelName_(std::move(channelName)), clientType_(clientType), sink_(sink) {
  std::cout << "CModelIpcClient" << std::flush;
}

CModelIpcClient::~CModelIpcClient() {
  *alive_ = false;
  disconnect();
}

void CModelIpcClient::start() {
  if (stopped_) return;
  if (!channel_ || channelBroken_) {
    channel_ = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_IPC_WORKER);
    channel_->setListener(this);
    channelBroken_ = false;
  }
  if (channel_->connect(channelName_)) {
    channel_->resume();
    return;
  }
  LOG(INFO) << "Ipc Client connected failed! " << channelName_;
  scheduleRetry();
}

// One retry a second as a delayed task: the next attempt starts from the
// loop, so a long outage neither nests calls nor blocks the thread.
void CModelIpcClient::scheduleRetry() {
  if (stopped_ || retryPending_) return;
  base::MessageLoop* loop = base::MessageLoop::current();
  if (!loop) {
    LOG(ERROR) << "Ipc Client has no message loop to retry on";
    return;
  }
  retryPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop->taskRunner()->postDelayedTask(
      [this, alive] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        retryPending_ = false;
        if (stopped_) return;
        if (retryCallback_) {
          retryCallback_();
        } else {
          start();
        }
      },
      retryDelayMs_);
}

void CModelIpcClient::disconnect() {
  stopped_ = true;
  if (channel_) channel_->disconnect();
}

void CModelIpcClient::sendMessage(proto::internal::UiToService message) {
  if (!channel_) return;
  const std::string bytes = message.SerializeAsString();
  channel_->send(base::ByteBuffer(bytes.begin(), bytes.end()));
}

void CModelIpcClient::onIpcDisconnected() {
  if (sink_) sink_->postWindowMessage(base::UM_IPC_CLIENT_DISCONNECTED, 1, 0);
  // The broken channel is replaced on the next attempt, not inside its own
  // callback.
  channelBroken_ = true;
  scheduleRetry();
}

void CModelIpcClient::onIpcMessageReceived(const base::ByteBuffer& buffer) {
  if (clientType_ != 1) return;
  proto::internal::ServiceToUi message;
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
    if (!runner_->belongsToCurrentThread()) {
      runner_->postTask([self = shared_from_this()] { self->start(); });
      return;
    }
    client_->start();
  }

  void sendMessage(proto::internal::UiToService message) {
    if (!runner_->belongsToCurrentThread()) {
      runner_->postTask([self = shared_from_this(), message] { self->sendMessage(message); });
      return;
    }
    client_->sendMessage(std::move(message));
  }

  void stop() {
    if (!runner_->belongsToCurrentThread()) {
      runner_->postTask([self = shared_from_this()] { self->stop(); });
      return;
    }
    client_->disconnect();
  }

 private:
  std::shared_ptr<base::TaskRunner> runner_;
  std::unique_ptr<CModelIpcClient> client_;
};

IpcClientProxy::IpcClientProxy(std::shared_ptr<base::TaskRunner> ipcRunner, std::unique_ptr<CModelIpcClient> client)
    : impl_(std::make_shared<Impl>(std::move(ipcRunner), std::move(client))) {
  std::cout << "IpcClientProxy" << std::flush;
}

IpcClientProxy::~IpcClientProxy() { impl_->stop(); }

void IpcClientProxy::start() { impl_->start(); }

void IpcClientProxy::sendMessage(proto::internal::UiToService message) { impl_->sendMessage(std::move(message)); }

}  // namespace app
