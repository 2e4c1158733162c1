// The main window linked to the host service stand-in serving its program
// folder: the service plays controllers, requests and transfers over the real
// session link, and its history tells what the window answered. Approval
// boxes run modally, so a test acts on them with ApprovalSteps, from inside
// their modal runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "dialogs/device_control_data.h"
#include "dialogs/file_recv_details.h"
#include "dialogs/message_box_connect.h"
#include "proto/host_internal.pb.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/support/host_service_server.h"

namespace test {

// Runs one step on each approval box as it appears, in order, from inside
// the box's modal run (a timer of |host| polls for it). A box gets at most
// one step; boxes appearing with no step left are left alone. A step acts as
// a user who has read the box: its accept button is armed first, as the
// box's own timer does a moment after it appears; one added with
// addAsItAppears() acts at once, before that.
class ApprovalSteps {
 public:
  using Box = dialogs::CMessageBoxConnect;
  using Step = std::function<void(Box& box)>;

  explicit ApprovalSteps(ui::HWND host);
  ~ApprovalSteps();
  ApprovalSteps(const ApprovalSteps&) = delete;
  ApprovalSteps& operator=(const ApprovalSteps&) = delete;

  void add(Step step) { steps_.push_back({std::move(step), true}); }
  void addAsItAppears(Step step) { steps_.push_back({std::move(step), false}); }
  // Boxes a step ran on so far.
  int ran() const { return ran_; }

 private:
  static void poll(ui::HWND, std::uint32_t, std::uintptr_t, std::uint32_t);
  static inline ApprovalSteps* current_ = nullptr;
  ui::HWND host_;
  struct Entry {
    Step step;
    bool arm;
  };
  std::deque<Entry> steps_;
  ui::HWND lastBox_ = 0;
  int ran_ = 0;
};

class ServiceEventsTest : public MainFrameTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // startLoggedOn(), then waits until the session link is open.
  void startLinked();

  // One control line to the service; its reply after "ok" (the test fails on
  // an error reply).
  std::string command(const std::string& line);
  Json::Value status();
  // Connects a controller |id| with these keys (guid, computer_name,
  // session_type ...) and waits until the service knows it.
  void connect(uint32_t id, const Json::Value& info);
  // A request_event with |info| (compact JSON on the control line).
  void request(const Json::Value& info);
  // Sends |message| on the session link as one frame.
  void sendFrame(const proto::internal::ServiceToUi& message);

  // The request_result events the service got, oldest first.
  std::vector<Json::Value> requestResults();
  // The statuses answered for the request |guid|, in order.
  std::vector<int> answers(const std::string& guid);
  int kills(uint32_t id);

  dialogs::DeviceControlData* panel() { return frame().sessionPanel(); }
  dialogs::CFileRecvDetails* filesWindow() { return frame().fileRecvWindow(); }
  std::vector<std::string> fileRows();

  std::unique_ptr<HostServiceServer> service_;
};

// A controller's keys as the service reports them.
Json::Value controllerInfo(const std::string& guid, const std::string& name, int sessionType,
                           const std::string& deviceType = "pc:win", const std::string& code = "111222333");

}  // namespace test
