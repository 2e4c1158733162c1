/*
 * Runs the cloud service for a test. The first start() initialises a folder with `zr-cloud --init`
 * on two freshly drawn loopback ports, then launches the server and polls until both ports accept
 * connections; later calls only relaunch it, reusing the folder and the ports. A server made by
 * besideOf skips initialisation, reads the first server's folder and passes its own ports on the
 * command line. Configuration and logs are read from files in that folder, and updateConfig
 * rewrites the configuration that the running server reads.
 */
#include "tests/support/cloud_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "tests/support/free_port.h"
#include "tests/support/json_text.h"
#include "tests/support/wait_until.h"

namespace test {

namespace {

std::filesystem::path zrCloudExecutable() { return builtProgramDir() / "zr-cloud"; }

}  // namespace

CloudServer::CloudServer() : CloudServer(Options{}) {}

CloudServer::CloudServer(Options options) : options_(std::move(options)) {}

CloudServer::~CloudServer() { stop(); }

std::unique_ptr<CloudServer> CloudServer::besideOf(const CloudServer& first) {
  auto second = std::make_unique<CloudServer>();
  // Setting sharedDir_ makes dir() return the first server's folder, which is why |first| must
  // outlive this object.
  second->sharedDir_ = first.dir();
  return second;
}

bool CloudServer::start() {
  // A server sharing a folder only needs ports of its own: the folder, its keys and its
  // configuration already exist.
  if (!initialised_ && !sharedDir_.empty()) {
    cloudPort_ = freeLoopbackPort();
    // The two draws are independent and can give the same port, so the log port is drawn again
    // until it differs.
    do logPort_ = freeLoopbackPort();
    while (logPort_ == cloudPort_);
    initialised_ = true;
  }
  if (!initialised_) {
    cloudPort_ = freeLoopbackPort();
    do logPort_ = freeLoopbackPort();
    while (logPort_ == cloudPort_);
    std::vector<std::string> argv = {
        zrCloudExecutable().string(),       "--init",     dir().string(),           "--cloud-port",
        std::to_string(cloudPort_),         "--log-port", std::to_string(logPort_), "--broker-port",
        std::to_string(options_.brokerPort)};
    if (!options_.programDir.empty()) argv.insert(argv.end(), {"--program-dir", options_.programDir.string()});
    if (!options_.brokerUser.empty()) argv.insert(argv.end(), {"--broker-user", options_.brokerUser});
    if (!options_.brokerPassword.empty()) argv.insert(argv.end(), {"--broker-password", options_.brokerPassword});
    CommandResult result = runCommand(argv);
    if (result.exitCode != 0) {
      ADD_FAILURE() << "zr-cloud --init failed: " << result.output;
      return false;
    }
    // Applied after --init so that it replaces what init wrote; a server sharing a folder never
    // reaches this and uses whatever the shared folder holds.
    if (!postgres_.empty()) {
      updateConfig([&](Json::Value& config) { config["database"]["postgres"] = postgres_; });
    }
    initialised_ = true;
  }
  if (running()) return true;
  ChildProcess::Options options;
  options.argv = {zrCloudExecutable().string(), dir().string()};
  // The shared configuration names the first server's ports, so these arguments give the second
  // server its own.
  if (!sharedDir_.empty()) {
    options.argv.insert(options.argv.end(),
                        {"--cloud-port", std::to_string(cloudPort_), "--log-port", std::to_string(logPort_)});
  }
  // The output file lives in this object's own temporary folder even when the folder is shared, so
  // two servers' outputs never mix.
  options.outputFile = dir_.path() / "zr-cloud.out";
  process_ = std::make_unique<ChildProcess>(std::move(options));
  // The wait also ends if the process exits early; the final running() check turns that case into
  // false instead of a ready server.
  return waitUntil([&] {
           return !process_->running() || (isLoopbackPortOpen(cloudPort_) && isLoopbackPortOpen(logPort_));
         }) &&
         process_->running();
}

void CloudServer::stop() {
  if (process_) process_->stop();
  process_.reset();
}

bool CloudServer::running() { return process_ && process_->running(); }

std::string CloudServer::endpoint() const { return "https://127.0.0.1:" + std::to_string(cloudPort_); }

std::string CloudServer::logEndpoint() const {
  return "http://127.0.0.1:" + std::to_string(logPort_) + "/log/info/uploadLog.go?type=36";
}

std::string CloudServer::readFile(const char* name) const {
  std::ifstream in(dir() / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json::Value CloudServer::config() const {
  Json::Value value;
  base::parseJson(readFile("zr-cloud.json"), &value);
  return value;
}

void CloudServer::updateConfig(const std::function<void(Json::Value&)>& change) const {
  Json::Value value = config();
  change(value);
  // Written beside and renamed, so the server never reads half a file.
  const std::filesystem::path temporary = dir() / "zr-cloud.json.new";
  std::ofstream(temporary, std::ios::binary) << base::writeStyledJson(value);
  std::filesystem::rename(temporary, dir() / "zr-cloud.json");
}

std::vector<Json::Value> CloudServer::jsonLines(const char* file) const { return jsonObjectLines(readFile(file)); }

std::vector<Json::Value> CloudServer::requests() const { return jsonLines("requests.log"); }

std::vector<Json::Value> CloudServer::usageReports() const { return jsonLines("usage.log"); }

Json::Value CloudServer::devices() const {
  // The device table comes from a separate run of the executable against the folder, not from the
  // running server.
  CommandResult result = runCommand({zrCloudExecutable().string(), "--devices", dir().string()});
  Json::Value value;
  if (result.exitCode != 0 || !base::parseJson(result.output, &value) || !value.isArray()) {
    ADD_FAILURE() << "zr-cloud --devices failed: " << result.output;
    return Json::Value();
  }
  return value;
}

std::string CloudServer::output() const { return dir_.readFile("zr-cloud.out"); }

}  // namespace test
