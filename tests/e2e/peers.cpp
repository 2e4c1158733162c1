/*
 * Reaches the companion's peers from the UI thread. zr-controller runs as a child process and its
 * JSON reply lines are parsed; single control lines go to the host service's socket, with its
 * status and history decoded as JSON. playController waits through companion.processUntil, so the
 * companion's events keep flowing while the child runs. hostHistoryOf filters what hostHistory
 * returns.
 */
#include "tests/e2e/peers.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/file_locations.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "tests/support/child_process.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

std::vector<std::string> controllerCommand(Companion& companion) {
  const settings::Settings& pc = companion.settings();
  return {(test::builtProgramDir() / "zr-controller").string(), "--cloud-settings", pc.programDirectory().string(),
          "--code", pc.getCode()};
}

std::string hostServiceLog(const fs::path& programDir) {
  std::string text;
  std::error_code error;
  // The error_code overload means a missing log folder yields empty text instead of an exception.
  for (const auto& entry : fs::recursive_directory_iterator(programDir / "log", error)) {
    // Only files with Host_Service in their path are read, joined in the order the directory
    // iteration gives them.
    if (!entry.is_regular_file() || entry.path().string().find("Host_Service") == std::string::npos) continue;
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

ControllerRun playController(Companion& companion, const std::vector<std::string>& requests, int timeoutMs) {
  test::TempDir scratch;
  test::ChildProcess::Options options;
  options.argv = controllerCommand(companion);
  options.argv.insert(options.argv.end(), {"--timeout-ms", std::to_string(timeoutMs)});
  options.argv.insert(options.argv.end(), requests.begin(), requests.end());
  options.outputFile = scratch.path() / "controller.out";
  test::ChildProcess controller(options);

  ControllerRun run;
  // Each request waits up to timeoutMs for its reply; allow for all of them.
  const int limit = timeoutMs * static_cast<int>(requests.size() + 1) + 10000;
  if (companion.processUntil([&] { return !controller.running(); }, limit)) {
    const int status = controller.stop();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    // On timeout the child is killed and exitCode stays -1, but its output is still collected
    // below.
    controller.stop(SIGKILL);
  }
  run.output = scratch.readFile("controller.out");
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    Json::Value reply;
    // Only lines starting with '{' that parse as JSON objects count as replies; any other output
    // is skipped.
    if (!line.empty() && line[0] == '{' && base::parseJson(line, &reply) && reply.isObject()) {
      run.replies.push_back(reply);
    }
  }
  return run;
}

std::optional<std::string> hostCommand(const fs::path& programDir, const std::string& line) {
  // The socket is zr-host-control in the socket folder the platform derives from programDir.
  return test::hostServiceCommand(platform::fileLocations(programDir).socketDir / "zr-host-control", line);
}

Json::Value hostStatus(const fs::path& programDir) {
  std::optional<std::string> reply = hostCommand(programDir, "status");
  // A service that does not answer yields a null value.
  return reply ? test::parseJsonText(*reply) : Json::Value();
}

Json::Value hostHistory(const fs::path& programDir) {
  std::optional<std::string> reply = hostCommand(programDir, "history");
  return reply ? test::parseJsonText(*reply) : Json::Value();
}

std::vector<Json::Value> hostHistoryOf(const fs::path& programDir, const std::string& kind) {
  std::vector<Json::Value> entries;
  const Json::Value history = hostHistory(programDir);
  // A null or non-array history gives an empty list.
  if (!history.isArray()) return entries;
  for (const Json::Value& entry : history) {
    if (entry.isObject() && entry["kind"].asString() == kind) entries.push_back(entry);
  }
  return entries;
}

}  // namespace e2e
