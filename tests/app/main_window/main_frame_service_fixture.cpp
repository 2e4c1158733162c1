#include "tests/app/main_window/main_frame_service_fixture.h"

#include "base/json.h"
#include "tests/support/json_text.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace test {

namespace {

constexpr std::uintptr_t kPollTimer = 4712;

// Each byte becomes two lowercase digits, high half first: byte 0x3A gives 3a, and an empty input
// gives an empty text.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // Reading bytes as unsigned char keeps those from 0x80 up non-negative, so the shifts always
  // index within the 16 digits.
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

}  // namespace

// --- ApprovalSteps ---

ApprovalSteps::ApprovalSteps(ui::HWND host) : host_(host) {
  current_ = this;
  ui::setTimer(host_, kPollTimer, 10, &ApprovalSteps::poll);
}

ApprovalSteps::~ApprovalSteps() {
  ui::killTimer(host_, kPollTimer);
  // The pointer is cleared only if this instance is still current, so destroying an older instance
  // does not unhook a newer one.
  if (current_ == this) current_ = nullptr;
}

void ApprovalSteps::poll(ui::HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
  ApprovalSteps* self = current_;
  if (!self || self->steps_.empty()) return;
  ui::HWND h = dialogs::findApprovalBox();
  // lastBox_ gives each box at most one step: later ticks see the same handle while its modal run
  // lasts, and skip it.
  if (!h || h == self->lastBox_) return;
  auto* box = dynamic_cast<Box*>(ui::windowFromHandle(h));
  // A box that is not yet shown is retried on the next tick.
  if (!box || !box->isVisible()) return;
  self->lastBox_ = h;
  // The entry is dequeued and counted before it runs, so a tick that fires inside the step finds
  // the queue already advanced.
  Entry entry = std::move(self->steps_.front());
  self->steps_.pop_front();
  ++self->ran_;
  if (entry.arm) ui::sendMessage(h, Box::kArmMessage);
  entry.step(*box);
}

// --- ServiceEventsTest ---

void ServiceEventsTest::SetUp() {
  service_ = std::make_unique<HostServiceServer>(dir_.path());
  ASSERT_TRUE(service_->start());
  dependencies().hostLinks = true;
}

void ServiceEventsTest::TearDown() {
  // The window first, so the service's end reports nothing into it.
  destroyFrame();
  service_.reset();
}

void ServiceEventsTest::startLinked() {
  startLoggedOn();
  ASSERT_TRUE(processUntil([this] { return status()["session"].asBool(); })) << status();
}

std::string ServiceEventsTest::command(const std::string& line) {
  std::optional<std::string> reply = service_->command(line);
  // EXPECT is used rather than ASSERT, so a failed reply still returns an empty string and the
  // test goes on.
  EXPECT_TRUE(reply) << line;
  return reply.value_or("");
}

Json::Value ServiceEventsTest::status() { return parseJsonText(service_->status()); }

void ServiceEventsTest::connect(uint32_t id, const Json::Value& info) {
  command("connect " + std::to_string(id) + " " + base::writeCompactJson(info));
}

void ServiceEventsTest::request(const Json::Value& info) { command("request " + base::writeCompactJson(info)); }

void ServiceEventsTest::sendFrame(const proto::internal::ServiceToUi& message) {
  // The serialized bytes may contain any byte, a line break included, and hex keeps them on one
  // command line.
  command("frame session " + hex(message.SerializeAsString()));
}

std::vector<Json::Value> ServiceEventsTest::requestResults() {
  std::vector<Json::Value> results;
  for (const Json::Value& event : parseJsonText(service_->history())) {
    if (event["kind"].asString() == "request_result") results.push_back(event);
  }
  return results;
}

std::vector<int> ServiceEventsTest::answers(const std::string& guid) {
  std::vector<int> statuses;
  for (const Json::Value& result : requestResults()) {
    // The guid sits inside the result's JSON text, so that text is parsed a second time for each
    // result.
    if (parseJsonText(result["json"].asString())["guid"].asString() == guid)
      statuses.push_back(result["status"].asInt());
  }
  return statuses;
}

int ServiceEventsTest::kills(uint32_t id) {
  int n = 0;
  for (const Json::Value& event : parseJsonText(service_->history())) {
    n += event["kind"].asString() == "kill_session" && event["id"].asUInt() == id;
  }
  return n;
}

std::vector<std::string> ServiceEventsTest::fileRows() {
  std::vector<std::string> rows;
  ui::List* list = filesWindow() ? filesWindow()->list() : nullptr;
  // Without a files window or a list, the result is empty.
  for (int i = 0; list && i < list->count(); ++i) rows.push_back(list->itemAt(i)->text());
  return rows;
}

Json::Value controllerInfo(const std::string& guid, const std::string& name, int sessionType,
                           const std::string& deviceType, const std::string& code) {
  Json::Value info(Json::objectValue);
  info["guid"] = guid;
  info["computer_name"] = name;
  info["session_type"] = sessionType;
  info["device_type"] = deviceType;
  info["local_connect_code"] = code;
  info["public_ip"] = "198.51.100.7";
  info["public_ip_address"] = "上海市";
  return info;
}

}  // namespace test
