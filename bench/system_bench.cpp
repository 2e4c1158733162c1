// The whole system's figures on the local stand-ins, each beside a reference
// measured in the same run, printed as one table. Nothing is asserted.
//
//   launch to secure         runUiRole started to the secure status with the
//                            code and password shown (the companion's UI
//                            role in this process, as tests/e2e runs it:
//                            host service installed and started, window,
//                            registration, broker parameters, broker
//                            connection, logon); median of 5 starts.
//                            Reference: the same network work done bare
//                            (one registration request, one MQTT connect).
//   executable to window     the real ZentriRemoteLite executed to its
//                            window published (process start, Qt, skin,
//                            host service); median of 3.
//   200 to approval box      a controller's relay-account request (200,
//                            published by this program as the controller)
//                            to the approval box shown; median and p95 of
//                            110 approval round trips (box, accept, session,
//                            controller leaves). Reference: a bare broker
//                            round trip (publish to oneself).
//   resident memory          VmRSS of this process (the companion plus this
//                            harness) after start-up, after 10 approval
//                            round trips and after 110: the last 100 show
//                            any growth. Reference: the harness alone,
//                            before the companion starts.
//   CPU over 60 idle seconds the process's user+system time while the
//                            companion sits at secure, with the manual and
//                            with the daily password policy (its 60-second
//                            check timer). Reference: the host service over
//                            the same seconds.
// Wake-ups per thread over the idle minute follow the table.
//
// Needs no display (offscreen). Leaves no process or folder behind: the
// stand-ins run under tests/e2e's Stack.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "cloud/device.h"
#include "settings/settings.h"
#include "standins/controller/controller.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/stack.h"
#include "tests/support/child_process.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/published_window.h"
#include "ui/testing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLaunches = 5;
constexpr int kExecutableLaunches = 3;
constexpr int kWarmUpRounds = 10;
constexpr int kMeasuredRounds = 100;
constexpr int kBareRoundTrips = 100;
constexpr int kIdleSeconds = 60;
constexpr int kStepMs = 30000;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())))];
}

long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds; -1 when it cannot be read.
double otherCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atol(field.c_str());
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches of each thread of this process, by thread id.
std::map<std::string, std::pair<std::string, long>> threadSwitches() {
  std::map<std::string, std::pair<std::string, long>> result;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "status");
    std::string name;
    long switches = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::atol(line.c_str() + line.find(':') + 1);
    }
    result[task.path().filename().string()] = {name, switches};
  }
  return result;
}

struct Row {
  std::string figure;
  std::string value;
  std::string reference;
};

std::string fmt(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// A controlling device played by this program on the broker, so the moment
// each request leaves is known: found through the cloud as zr-controller
// finds a PC.
class Controller {
 public:
  bool connect(const settings::Settings& pc, uint16_t brokerPort, std::string* error) {
    options_.cloudSettings = pc.programDirectory().string();
    options_.code = pc.getCode();
    if (!controller::lookUpInCloud(&options_, error)) return false;
    client_ = std::make_unique<test::MqttTestClient>(options_.clientId);
    if (!client_->connect(brokerPort, options_.user, options_.password) ||
        !client_->subscribe(options_.parentTopic + "/p2p/" + options_.clientId)) {
      *error = "the broker refused the controller";
      return false;
    }
    return true;
  }
  bool send(int msgId, Json::Value inner) {
    inner["msgId"] = msgId;
    Json::Value envelope;
    envelope["clientId"] = options_.clientId;
    envelope["msgType"] = 1100;
    envelope["sourceCode"] = "";
    envelope["message"] = base::writeCompactJson(inner);
    return client_->publish(options_.parentTopic + "/p2p/" + options_.pcClientId, base::writeCompactJson(envelope));
  }
  // Takes replies until the one with |msgId|; its "err", or nullopt.
  std::optional<int> reply(int msgId) {
    while (auto message = client_->next(std::chrono::milliseconds(kStepMs))) {
      Json::Value envelope, inner;
      std::string text;
      if (base::parseJson(message->payload, &envelope) && base::readJsonString(envelope, "message", &text) &&
          base::parseJson(text, &inner) && inner["msgId"].asInt() == msgId) {
        return inner["err"].asInt();
      }
    }
    return std::nullopt;
  }

 private:
  controller::Options options_;
  std::unique_ptr<test::MqttTestClient> client_;
};

class SystemBench {
 public:
  explicit SystemBench(ui::Application& application) : application_(application) {}

  bool run() {
    rows_.push_back({"harness alone (VmRSS)", fmt("%.1f MiB", residentKb() / 1024.0), ""});
    return launches() && executableLaunches() && session();
  }

  void print() const {
    size_t w0 = 6, w1 = 5;
    for (const Row& r : rows_) {
      w0 = std::max(w0, r.figure.size());
      w1 = std::max(w1, r.value.size());
    }
    std::printf("\n%-*s  %-*s  %s\n", static_cast<int>(w0), "figure", static_cast<int>(w1), "value", "reference");
    std::printf("%s\n", std::string(w0 + w1 + 40, '-').c_str());
    for (const Row& r : rows_) {
      std::printf("%-*s  %-*s  %s\n", static_cast<int>(w0), r.figure.c_str(), static_cast<int>(w1), r.value.c_str(),
                  r.reference.c_str());
    }
    std::printf("\n%s", notes_.c_str());
  }

 private:
  e2e::CompanionOptions options(const e2e::Stack& stack) {
    e2e::CompanionOptions o = stack.companionOptions();
    o.application = &application_;
    o.watchPeriodMs = 1;
    return o;
  }
  static bool ready(e2e::Companion& c) {
    return c.status() == e2e::kSecureText && c.visible("ed_deviceCode") && c.visible("et_checkCode");
  }
  bool fail(const std::string& why) {
    std::cerr << "bench: " << why << std::endl;
    return false;
  }

  // Launch to secure, five times over one stack, against the bare network
  // work the start-up does.
  bool launches() {
    e2e::Stack stack;
    if (!stack.start()) return fail(stack.why());
    std::vector<double> samples;
    for (int i = 0; i < kLaunches; ++i) {
      e2e::Companion c(options(stack));
      double ms = -1;
      const Clock::time_point start = Clock::now();
      c.run([&] {
        if (c.waitInLoop([&] { return ready(c); }, 90000, 1)) ms = msSince(start);
      });
      if (ms < 0) return fail("the companion did not reach secure");
      samples.push_back(ms);
    }
    // The same registration and broker connection, bare, from a folder of
    // its own (a registration stores the code it gets).
    test::TempDir bareDir;
    fs::create_directories(bareDir.path() / "config");
    fs::copy_file(stack.programDir() / "config" / "setting.cfg", bareDir.path() / "config" / "setting.cfg");
    settings::Settings pc(bareDir.path());
    std::vector<double> bare;
    for (int i = 0; i < kLaunches; ++i) {
      const Clock::time_point start = Clock::now();
      cloud::Device device;
      device.guid = "0B8E6F3C-5C1D-4E8A-9A42-" + std::to_string(100000000000 + i);
      if (!cloud::getConnectCode(device, pc)) return fail("the bare registration failed");
      test::MqttTestClient client("bench-bare-" + std::to_string(i));
      if (!client.connect(stack.broker().port(), stack.broker().user(), stack.broker().password()) ||
          !client.subscribe("bench/bare")) {
        return fail("the bare broker connection failed");
      }
      bare.push_back(msSince(start));
    }
    rows_.push_back(
        {"launch to secure, code shown (median of 5)",
         fmt("%.0f ms (min %.0f, max %.0f)", percentile(samples, 0.5), percentile(samples, 0), percentile(samples, 1)),
         fmt("registration + broker connect, bare: %.0f ms", percentile(bare, 0.5))});
    return true;
  }

  // The real executable, from exec to its published window (the broker
  // connection is not waited for).
  bool executableLaunches() {
    e2e::Stack stack;
    if (!stack.start()) return fail(stack.why());
    std::vector<double> samples;
    const fs::path socket = ui::publishedSocketPath("赞特远控_Lite");
    for (int i = 0; i < kExecutableLaunches; ++i) {
      test::TempDir scratch;
      test::ChildProcess::Options o;
      o.argv = {(stack.programDir() / "ZentriRemoteLite").string()};
      o.extraEnv = {{"QT_QPA_PLATFORM", "offscreen"}};
      o.outputFile = scratch.path() / "out.txt";
      const Clock::time_point start = Clock::now();
      test::ChildProcess program(o);
      while (!fs::exists(socket) && program.running() && msSince(start) < 60000) ::usleep(500);
      const double ms = msSince(start);
      const bool shown = fs::exists(socket);
      program.stop(SIGTERM, std::chrono::seconds(30));
      if (!shown) return fail("the executable did not publish its window:\n" + scratch.readFile("out.txt"));
      samples.push_back(ms);
      while (stack.hostServicePid() != 0 && msSince(start) < 90000) ::usleep(10000);
    }
    rows_.push_back({"executable to window shown (median of 3)", fmt("%.0f ms", percentile(samples, 0.5)), ""});
    return true;
  }

  // One companion: idle CPU, then approval round trips with memory.
  bool session() {
    e2e::Stack stack;
    if (!stack.start()) return fail(stack.why());
    e2e::Companion c(options(stack));
    bool ok = false;
    c.run([&] { ok = sessionSteps(stack, c); });
    return ok;
  }

  bool sessionSteps(e2e::Stack& stack, e2e::Companion& c) {
    if (!c.waitInLoop([&] { return ready(c); }, 90000, 5)) return fail("the companion did not reach secure");
    // Settle: the version check and the first report go out at start-up.
    c.waitInLoop([] { return false; }, 3000, 3000);
    const long startupKb = residentKb();

    idleMinute(stack, c, "manual password policy");
    auto* policy = dynamic_cast<ui::Combo*>(c.control("cb_updataSet"));
    if (!policy || !ui::testing::pickItem(policy, 1)) return fail("the daily policy could not be chosen");
    c.waitInLoop([] { return false; }, 2000, 2000);
    idleMinute(stack, c, "daily password policy");
    if (!ui::testing::pickItem(policy, 0)) return fail("the manual policy could not be chosen");

    // Each request asks the user.
    ui::Control* ask = c.control("opt_check1");
    if (!ask) return fail("no approval check box");
    if (!static_cast<ui::Option*>(ask)->isSelected()) ui::testing::click(ask);
    const std::string password = c.text("et_checkCode");

    Controller controller;
    std::string error;
    if (!controller.connect(c.settings(), stack.broker().port(), &error)) return fail(error);
    controller.send(100, Json::Value(Json::objectValue));
    if (!controller.reply(101)) return fail("no 101");

    std::vector<double> latencies;
    long warmKb = 0;
    double shownMs = -1;
    Clock::time_point sent;
    // The moment the box is shown, not when a watcher's timer (10 ms at
    // the least) next looks.
    ui::testing::setShownListener([&](ui::WindowImplBase* window) {
      if (shownMs < 0 && ui::findWindow("", e2e::kApprovalBoxTitle) == window->hwnd()) shownMs = msSince(sent);
    });
    struct StopListening {
      ~StopListening() { ui::testing::setShownListener(nullptr); }
    } stopListening;
    for (int round = 0; round < kWarmUpRounds + kMeasuredRounds; ++round) {
      if (round == kWarmUpRounds) warmKb = residentKb();
      shownMs = -1;
      c.whenWindowAppears(e2e::kApprovalBoxTitle, [&](ui::WindowImplBase* box) { e2e::acceptApproval(box); });
      Json::Value inner;
      inner["session"] = "bench-" + std::to_string(round);
      inner["userN"] = "Bench-PC";
      inner["userV"] = password;
      sent = Clock::now();
      controller.send(200, inner);
      if (!c.waitInLoop([&] { return shownMs >= 0 && c.shown(e2e::kSessionPanelTitle); }, kStepMs, 1)) {
        return fail("round " + std::to_string(round) + ": no box or no session panel");
      }
      if (controller.reply(201) != 0) return fail("round " + std::to_string(round) + ": 201 missing or refused");
      latencies.push_back(shownMs);
      const Json::Value clients = e2e::hostStatus(stack.programDir())["clients"];
      if (clients.size() != 1) return fail("the host service does not list one controller");
      e2e::hostCommand(stack.programDir(), "disconnect " + std::to_string(clients[0].asUInt()));
      if (!c.waitInLoop([&] { return !c.window(e2e::kSessionPanelTitle) && c.status() == e2e::kSecureText; }, kStepMs,
                        1)) {
        return fail("round " + std::to_string(round) + ": the session did not end");
      }
    }
    c.waitInLoop([] { return false; }, 2000, 2000);
    const long afterKb = residentKb();

    // The bare broker round trip through the same broker.
    test::MqttTestClient self("bench-self");
    if (!self.connect(stack.broker().port(), stack.broker().user(), stack.broker().password()) ||
        !self.subscribe("Topic_remote/p2p/bench-self")) {
      return fail("the bare client could not connect");
    }
    std::vector<double> bare;
    for (int i = 0; i < kBareRoundTrips; ++i) {
      const Clock::time_point start = Clock::now();
      self.publish("Topic_remote/p2p/bench-self", "{\"ping\":" + std::to_string(i) + "}");
      if (!self.next()) return fail("the bare round trip got nothing back");
      bare.push_back(msSince(start));
    }

    rows_.push_back({"controller's 200 to approval box (110 rounds)",
                     fmt("median %.1f ms, p95 %.1f ms", percentile(latencies, 0.5), percentile(latencies, 0.95)),
                     fmt("bare broker round trip: median %.2f ms", percentile(bare, 0.5))});
    rows_.push_back({"VmRSS after start-up", fmt("%.1f MiB", startupKb / 1024.0), ""});
    rows_.push_back({"VmRSS after 10 / 110 approval round trips",
                     fmt("%.1f / %.1f MiB", warmKb / 1024.0, afterKb / 1024.0),
                     fmt("growth over the last 100: %+.0f KiB", static_cast<double>(afterKb - warmKb))});
    return true;
  }

  void idleMinute(e2e::Stack& stack, e2e::Companion& c, const std::string& what) {
    const pid_t service = stack.hostServicePid();
    const auto switchesBefore = threadSwitches();
    const double before = processCpuSeconds(), serviceBefore = otherCpuSeconds(service);
    const Clock::time_point start = Clock::now();
    c.waitInLoop([] { return false; }, kIdleSeconds * 1000, kIdleSeconds * 1000);
    const double seconds = msSince(start) / 1000;
    const double used = processCpuSeconds() - before, serviceUsed = otherCpuSeconds(service) - serviceBefore;
    rows_.push_back({"CPU over " + std::to_string(kIdleSeconds) + " idle s, " + what,
                     fmt("%.3f s = %.3f %% of a core", used, 100 * used / seconds),
                     fmt("host service: %.3f s = %.3f %%", serviceUsed, 100 * serviceUsed / seconds)});
    const auto switchesAfter = threadSwitches();
    std::ostringstream note;
    note << "Wake-ups (context switches) per thread over the idle minute, " << what << ":\n";
    for (const auto& [tid, entry] : switchesAfter) {
      auto it = switchesBefore.find(tid);
      const long delta = entry.second - (it == switchesBefore.end() ? 0 : it->second.second);
      if (delta > 0) note << "  " << tid << " " << entry.first << ": " << delta << "\n";
    }
    notes_ += note.str();
  }

  ui::Application& application_;
  std::vector<Row> rows_;
  std::string notes_;
};

}  // namespace

int main() {
  // No display needed; Qt wants a private runtime folder.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  test::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().c_str());

  ui::Application application;
  SystemBench bench(application);
  const bool ok = bench.run();
  bench.print();
  return ok ? 0 : 1;
}
