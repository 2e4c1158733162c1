// Feeds arbitrary bytes, cut into frames as the channel would, to the session
// agent's and the console client's message handlers. Neither has a channel
// here: kill requests triggered by the input go nowhere.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/host_link/ipc_client.h"
#include "base/ipc/ipc_frame.h"
#include "model/user_session_agent.h"
#include "tests/support/inline_task_runner.h"

namespace {

// Reads what a window would read, so bad values surface under the sanitizers.
class ReadingWindow : public host::UserSessionWindow, public base::WindowMessageSink {
 public:
  void onStatusChanged(host::UserSessionAgent::Status status) override { sum_ += status; }
  void onClientListChanged(const std::vector<host::UserSessionAgent::Client>& clients) override {
    for (const auto& client : clients) {
      sum_ += client.id + client.session_type + client.start_time + client.guid.size() + client.device_type.size();
    }
  }
  void onCredentialsChanged(const proto::internal::Credentials& credentials) override {
    sum_ += credentials.password().size();
  }
  void onRouterStateChanged(const proto::internal::RouterState& state) override { sum_ += state.host_name().size(); }
  void onServiceMessage(const proto::internal::ServiceToUi& message) override { sum_ += message.ByteSizeLong(); }
  void postWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    sum_ += message + wParam + static_cast<uintptr_t>(lParam);
  }
  bool postWindowObject(uint32_t message, uintptr_t wParam, std::unique_ptr<base::MessageObject>) override {
    sum_ += message + wParam;
    return true;
  }

 private:
  uint64_t sum_ = 0;  // read by nothing; the reads above are the point
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto runner = std::make_shared<test::InlineTaskRunner>();
  static ReadingWindow window;
  auto proxy = std::make_shared<host::UserSessionWindowProxy>(runner, &window);
  host::UserSessionAgent agent(proxy);
  static std::unique_ptr<app::CModelIpcClient> client = [] {
    auto made = std::make_unique<app::CModelIpcClient>(u"ipc_console", 1, &window);
    made->setMessageCallback([](proto::internal::ServiceToUi message) { (void)message.ByteSizeLong(); });
    return made;
  }();

  // The whole input as one message, then cut into frames.
  base::ByteBuffer whole(data, data + size);
  agent.onIpcMessageReceived(whole);
  client->onIpcMessageReceived(whole);
  base::ipc::FrameReader reader;
  reader.append(data, size);
  base::ByteBuffer frame;
  while (reader.next(&frame)) {
    agent.onIpcMessageReceived(frame);
    client->onIpcMessageReceived(frame);
  }
  return 0;
}
