// The companion's peers as the end-to-end test, the demo and the benchmarks
// reach them: zr-controller played as a controlling device, and the host
// service's control socket. UI thread (they keep the companion's events
// flowing while they wait).
#pragma once

#include <json/json.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace settings {
class Settings;
}

namespace e2e {

class Companion;

// What a controller run printed and how it ended (0: every reply came).
struct ControllerRun {
  int exitCode = -1;
  std::string output;
  std::vector<Json::Value> replies;  // one per reply, in order
};

// Plays a controlling device with zr-controller: it finds the PC through the
// cloud named in the PC's settings by the connection code the PC shows and
// sends |requests| (zr-controller's "--send ..." arguments). The companion's
// events keep running meanwhile.
ControllerRun playController(Companion& companion, const std::vector<std::string>& requests, int timeoutMs = 20000);

// zr-controller's command line up to the PC it plays against: the program,
// the PC's settings folder (its [Cloud] section names the cloud the
// controller registers with and looks the PC up in) and the code the PC
// shows. Callers add the mode's own arguments.
std::vector<std::string> controllerCommand(Companion& companion);

// One control line to the host service serving program folder |programDir|
// (see standins/host_service/README.md); the reply after "ok", or nullopt.
std::optional<std::string> hostCommand(const std::filesystem::path& programDir, const std::string& line);
// Everything the host service serving |programDir| logged there so far.
std::string hostServiceLog(const std::filesystem::path& programDir);
// Its "status" and "history" as JSON (null when it does not answer).
Json::Value hostStatus(const std::filesystem::path& programDir);
Json::Value hostHistory(const std::filesystem::path& programDir);
// The history entries of one kind ("request_result", "kill_session", ...).
std::vector<Json::Value> hostHistoryOf(const std::filesystem::path& programDir, const std::string& kind);

}  // namespace e2e
