// The console link client on the IPC worker thread against a scripted
// service on a real socket.
#include "app/host_link/ipc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/threading/task_runner.h"
#include "base/threading/thread_manager.h"
#include "tests/support/frame_link.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using proto::internal::ServiceToUi;
using proto::internal::UiToService;

// Callbacks and window messages in the order they happened.
class EventLog : public base::WindowMessageSink {
 public:
  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    add("post " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
  }
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject>) override {
    add("post " + std::to_string(message) + " " + std::to_string(wParam) + " (object)");
    return true;
  }
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

std::string commandFrame(const std::string& json) {
  ServiceToUi message;
  message.mutable_common_commands()->set_commands_json(json);
  return message.SerializeAsString();
}

class IpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { base::IpcChannel::setProgramDirectoryForTesting(dir_.path()); }

  void TearDown() override {
    resetProxy();
    // The client goes on the IPC worker thread; wait until it has, so the
    // event log it borrows outlives it.
    std::promise<void> flushed;
    base::ThreadManager::instance().ipcWorkerTaskRunner()->postTask([&] { flushed.set_value(); });
    flushed.get_future().wait();
  }

  // Makes the client and proxy the way the main window does; the retry
  // callback starts the proxy again.
  void makeClient(int32_t clientType = 1) {
    auto client = std::make_unique<app::CModelIpcClient>(u"ipc_console", clientType, &events_);
    client->setMessageCallback(
        [this](ServiceToUi message) { events_.add("callback " + message.common_commands().commands_json()); });
    client->setRetryCallback([this] {
      std::lock_guard<std::mutex> lock(proxyMutex_);
      if (liveProxy_) liveProxy_->start();
    });
    client->setConnectedCallback([this] { ++connects_; });
    client->setRetryDelayForTesting(50);
    proxy_ =
        std::make_unique<app::IpcClientProxy>(base::ThreadManager::instance().ipcWorkerTaskRunner(), std::move(client));
    std::lock_guard<std::mutex> lock(proxyMutex_);
    liveProxy_ = proxy_.get();
  }

  // The retry callback runs on the IPC worker thread: it must not see a
  // proxy that is being destroyed.
  void resetProxy() {
    {
      std::lock_guard<std::mutex> lock(proxyMutex_);
      liveProxy_ = nullptr;
    }
    proxy_.reset();
  }

  void listen() {
    listener_ = std::make_unique<test::FrameLinkListener>(dir_.path() / "run" / "kelpa.ipc_console");
    ASSERT_TRUE(listener_->listening());
  }

  void startConnected(int32_t clientType = 1) {
    listen();
    makeClient(clientType);
    proxy_->start();
    service_ = listener_->accept();
    ASSERT_TRUE(service_);
  }

  // Waits until |count| events have been seen and returns them.
  std::vector<std::string> waitForEvents(std::size_t count) {
    EXPECT_TRUE(test::waitUntil([&] { return events_.events().size() >= count; }));
    return events_.events();
  }

  test::LogCapture log_;
  test::TempDir dir_;
  EventLog events_;
  std::atomic<int> connects_{0};  // times the link opened
  std::unique_ptr<app::IpcClientProxy> proxy_;
  std::mutex proxyMutex_;
  app::IpcClientProxy* liveProxy_ = nullptr;
  std::unique_ptr<test::FrameLinkListener> listener_;
  std::unique_ptr<test::FrameLink> service_;
};

TEST_F(IpcClientTest, RetriesUntilTheServiceIsUpThenReadsMessages) {
  makeClient();
  proxy_->start();
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("] Ipc Client connected failed! ipc_console") >= 3; }));
  EXPECT_TRUE(events_.events().empty());
  listen();
  service_ = listener_->accept();
  ASSERT_TRUE(service_);
  ASSERT_TRUE(service_->sendFrame(commandFrame("a")));
  EXPECT_EQ(waitForEvents(2), (std::vector<std::string>{"callback a", "post 1038 0 0"}));
}

TEST_F(IpcClientTest, EachAcceptedMessageGivesOneCallbackThenOne1038AndGarbageGivesNeither) {
  startConnected();
  ASSERT_TRUE(service_->sendFrame(commandFrame("first")));
  ASSERT_TRUE(service_->sendFrame("\xff\xff\xff"));  // not a ServiceToUi
  ASSERT_TRUE(service_->sendFrame(commandFrame("second")));
  EXPECT_EQ(waitForEvents(4),
            (std::vector<std::string>{"callback first", "post 1038 0 0", "callback second", "post 1038 0 0"}));
}

TEST_F(IpcClientTest, ClientTypeOtherThanOneDropsEveryMessage) {
  startConnected(2);
  ASSERT_TRUE(service_->sendFrame(commandFrame("ignored")));
  // Closing the link afterwards gives 1036: had the message been taken, its
  // events would have come first.
  service_.reset();
  EXPECT_EQ(waitForEvents(1), (std::vector<std::string>{"post 1036 1 0"}));
}

// Sending on a link that is down: one line per message, no window message,
// nothing that looks like a loss of a link that never opened.
TEST_F(IpcClientTest, SendingWhileTheLinkIsDownIsDroppedWithOneLine) {
  makeClient();
  UiToService message;
  message.mutable_common_commands()->set_commands_json("lost");
  proxy_->sendMessage(message);  // before start
  proxy_->start();
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("] Ipc Client connected failed! ipc_console") >= 1; }));
  proxy_->sendMessage(message);  // while retrying
  ASSERT_TRUE(
      test::waitUntil([&] { return log_.countLines("Console link to the service is down; message dropped") == 2; }));
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("] Ipc Client connected failed! ipc_console") >= 3; }));
  EXPECT_TRUE(events_.events().empty()) << "no 1036 for a link that never opened";
  EXPECT_EQ(log_.countLines("IpcChannel::send"), 0);
  EXPECT_EQ(connects_, 0);
}

TEST_F(IpcClientTest, StartOnAConnectedClientDoesNothing) {
  startConnected();
  ASSERT_TRUE(test::waitUntil([&] { return connects_ == 1; }));
  proxy_->start();
  proxy_->start();
  ASSERT_TRUE(service_->sendFrame(commandFrame("still here")));
  EXPECT_EQ(waitForEvents(2), (std::vector<std::string>{"callback still here", "post 1038 0 0"}));
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(log_.countLines("Ipc Client connected failed!"), 0) << log_.text();
  EXPECT_EQ(listener_->accept(std::chrono::milliseconds(200)), nullptr) << "no second connection";
}

TEST_F(IpcClientTest, SendsMessagesInOrderAndDropsThemBeforeStart) {
  listen();
  makeClient();
  UiToService early;
  early.mutable_common_commands()->set_commands_json("early");
  proxy_->sendMessage(early);
  proxy_->start();
  service_ = listener_->accept();
  ASSERT_TRUE(service_);
  for (const char* text : {"one", "two"}) {
    UiToService message;
    message.mutable_common_commands()->set_commands_json(text);
    proxy_->sendMessage(message);
  }
  for (const char* text : {"one", "two"}) {
    auto frame = service_->readFrame();
    ASSERT_TRUE(frame);
    UiToService message;
    ASSERT_TRUE(message.ParseFromString(*frame));
    EXPECT_EQ(message.common_commands().commands_json(), text);
  }
}

TEST_F(IpcClientTest, BrokenLinkPosts1036AndReconnectsWhenTheServiceReturns) {
  startConnected();
  ASSERT_TRUE(test::waitUntil([&] { return connects_ == 1; }));
  listener_->close();
  service_.reset();
  EXPECT_EQ(waitForEvents(1), (std::vector<std::string>{"post 1036 1 0"}));
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("] Ipc Client connected failed! ipc_console") >= 2; }));
  listen();
  service_ = listener_->accept();
  ASSERT_TRUE(service_);
  ASSERT_TRUE(service_->sendFrame(commandFrame("back")));
  EXPECT_EQ(waitForEvents(3), (std::vector<std::string>{"post 1036 1 0", "callback back", "post 1038 0 0"}));
  // The owner hears of the new link, once.
  EXPECT_EQ(connects_, 2);
}

TEST_F(IpcClientTest, DestroyingTheProxyDisconnectsAndEndsTheRetries) {
  startConnected();
  resetProxy();
  EXPECT_TRUE(service_->waitClosed());

  makeClient();
  listener_->close();
  proxy_->start();
  ASSERT_TRUE(test::waitUntil([&] { return log_.countLines("] Ipc Client connected failed! ipc_console") >= 1; }));
  resetProxy();
  listen();
  EXPECT_EQ(listener_->accept(std::chrono::milliseconds(300)), nullptr);
}

}  // namespace
