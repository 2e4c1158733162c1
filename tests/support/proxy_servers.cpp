/*
 * Starts tinyproxy from a written configuration file and microsocks from command-line arguments,
 * each on a port from freeLoopbackPort. Each is marked started only when its port opened while the
 * process was still running. Credentials, when given, are switched on in the server and prefixed
 * to proxyString() as "user:password@". tinyproxy's log is read back from the temporary folder to
 * count the connections it passed on.
 */
#include "tests/support/proxy_servers.h"

#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace test {

namespace {

std::string credentialPrefix(const ProxyCredentials* credentials) {
  return credentials ? credentials->user + ":" + credentials->password + "@" : std::string();
}

}  // namespace

TinyProxy::TinyProxy(const ProxyCredentials* credentials) : credentials_(credentialPrefix(credentials)) {
  port_ = freeLoopbackPort();
  std::ostringstream config;
  config << "Port " << port_ << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 30\n"
         << "Allow 127.0.0.1\n"
         << "MaxClients 20\n"
         << "LogLevel Connect\n"
         << "LogFile \"" << (dir_.path() / "tinyproxy.log").string() << "\"\n";
  if (credentials) config << "BasicAuth " << credentials->user << " " << credentials->password << "\n";
  auto configFile = dir_.writeFile("tinyproxy.conf", config.str());
  ChildProcess::Options options;
  options.argv = {"/usr/bin/tinyproxy", "-d", "-c", configFile.string()};
  options.outputFile = dir_.path() / "tinyproxy.out";
  process_ = std::make_unique<ChildProcess>(std::move(options));
  // The wait ends when the port opens or the process exits. The second running() check rejects a
  // process that had exited by then.
  started_ = waitUntil([&] { return isLoopbackPortOpen(port_) || !process_->running(); }) && process_->running();
}

TinyProxy::~TinyProxy() {
  if (process_) process_->stop();
}

std::string TinyProxy::proxyString() const { return credentials_ + "127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::log() const { return dir_.readFile("tinyproxy.log"); }

int TinyProxy::requestsSeen() const {
  std::string text = log();
  int count = 0;
  // Searching again from at + 1 counts each occurrence once. For example, three "Established
  // connection" lines give 3.
  for (size_t at = text.find("Established connection"); at != std::string::npos;
       at = text.find("Established connection", at + 1)) {
    ++count;
  }
  return count;
}

MicroSocks::MicroSocks(const ProxyCredentials* credentials) : credentials_(credentialPrefix(credentials)) {
  port_ = freeLoopbackPort();
  ChildProcess::Options options;
  options.argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  if (credentials) {
    // microsocks takes the user after -u and the password after -P.
    options.argv.insert(options.argv.end(), {"-u", credentials->user, "-P", credentials->password});
  }
  process_ = std::make_unique<ChildProcess>(std::move(options));
  started_ = waitUntil([&] { return isLoopbackPortOpen(port_) || !process_->running(); }) && process_->running();
}

MicroSocks::~MicroSocks() {
  if (process_) process_->stop();
}

std::string MicroSocks::proxyString() const { return credentials_ + "127.0.0.1:" + std::to_string(port_); }

}  // namespace test
