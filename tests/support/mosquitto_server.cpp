/*
 * Runs a mosquitto broker as a child process configured from a password file and a config file in
 * a private TempDir. start() writes both files and then waits until the loopback port opens.
 * MqttTestClient wraps libmosquitto. Its network thread reports CONNACK codes, subscription
 * acknowledgements and incoming messages into fields guarded by one mutex, and signals a condition
 * variable that the test thread's calls wait on. Each callback finds its client through the
 * userdata pointer given to mosquitto_new.
 */
#include "tests/support/mosquitto_server.h"

#include <pwd.h>
#include <unistd.h>

#include <mosquitto.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace test {

namespace fs = std::filesystem;

// Returns the first executable found in the listed locations; if none is found, the bare name is
// returned as is.
fs::path mosquittoExecutable() {
  for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "mosquitto";
}

fs::path brokerP2pPluginPath() { return builtProgramDir() / "zr_broker_p2p.so"; }

MosquittoServer::MosquittoServer() : MosquittoServer(Options()) {}

MosquittoServer::MosquittoServer(Options options) : options_(std::move(options)) {}

MosquittoServer::~MosquittoServer() { stop(); }

bool MosquittoServer::writeFiles() {
  // The port is picked only on the first start and then kept in options_, so a restart listens
  // where connected tests expect it.
  if (options_.port == 0) options_.port = freeLoopbackPort();
  fs::path passwords = dir_.path() / "passwords";
  fs::remove(passwords);
  std::string passwdTool = "/usr/bin/mosquitto_passwd";
  if (access(passwdTool.c_str(), X_OK) != 0) passwdTool = "/usr/local/bin/mosquitto_passwd";
  // -c creates a new password file and -b takes the password on the command line; a non-zero exit
  // fails start() before any broker is launched.
  CommandResult made = runCommand({passwdTool, "-c", "-b", passwords.string(), options_.user, options_.password});
  if (made.exitCode != 0) return false;
  // Leaves the password file readable and writable by its owner only.
  fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  std::ostringstream config;
  config << "listener " << options_.port << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << passwords.string() << "\n"
         << "persistence false\n"
         << "log_dest file " << (dir_.path() / "mosquitto.log").string() << "\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\nlog_type subscribe\n";
  // As root the broker would drop to the "mosquitto" user, who cannot read
  // our private files; it stays the user who started it.
  if (geteuid() == 0) config << "user root\n";
  // The plug-in is loaded from the built program directory.
  if (options_.loadP2pPlugin) config << "plugin " << brokerP2pPluginPath().string() << "\n";
  dir_.writeFile("mosquitto.conf", config.str());
  return true;
}

bool MosquittoServer::start() {
  // An already running broker returns true without the files being rewritten.
  if (running()) return true;
  if (!writeFiles()) return false;
  ChildProcess::Options child;
  child.argv = {mosquittoExecutable().string(), "-c", (dir_.path() / "mosquitto.conf").string()};
  child.outputFile = dir_.path() / "mosquitto.out";
  process_ = std::make_unique<ChildProcess>(std::move(child));
  uint16_t port = options_.port;
  // The wait ends when the port opens or the child exits. The result is true only if the child is
  // still running afterwards, so a broker that dies during startup gives false without waiting ten
  // seconds.
  bool listening =
      waitUntil([&] { return !process_->running() || isLoopbackPortOpen(port); }, std::chrono::seconds(10));
  return listening && process_->running();
}

void MosquittoServer::stop() {
  // The child is dropped afterwards, so running() is false and start() launches a new one.
  if (process_) process_->stop();
  process_.reset();
}

bool MosquittoServer::running() { return process_ && process_->running(); }

// The broker's own log file, followed by mosquitto.out, the file the child's output was directed
// to.
std::string MosquittoServer::log() const { return dir_.readFile("mosquitto.log") + dir_.readFile("mosquitto.out"); }

namespace {
// mosquitto_lib_init runs once per process, however many clients are created or from which thread.
void initMosquittoLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}
}  // namespace

MqttTestClient::MqttTestClient(std::string clientId) : clientId_(std::move(clientId)) {
  initMosquittoLibrary();
  // Clean session is on, and |this| is the userdata passed back to the static callbacks; if
  // creation fails, client_ stays null and connect() returns false.
  client_ = mosquitto_new(clientId_.c_str(), true, this);
  if (!client_) return;
  mosquitto_connect_callback_set(client_, &MqttTestClient::onConnect);
  mosquitto_subscribe_callback_set(client_, &MqttTestClient::onSubscribe);
  mosquitto_message_callback_set(client_, &MqttTestClient::onMessage);
}

MqttTestClient::~MqttTestClient() {
  disconnect();
  if (client_) mosquitto_destroy(client_);
}

bool MqttTestClient::connect(uint16_t port, const std::string& user, const std::string& password,
                             std::chrono::milliseconds limit) {
  if (!client_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before connecting, so the wait below sees only this attempt's CONNACK, not one from an
    // earlier connect.
    connectResult_ = -1;
  }
  mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  // The keepalive is 30 seconds; this call opens the connection, and the CONNACK arrives later on
  // the network thread.
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
  // The network thread is started once and kept across reconnects; loopStarted_ lets disconnect()
  // know whether there is one to stop.
  if (!loopStarted_) {
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return false;
    loopStarted_ = true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout leaves -1, and a refusal leaves a non-zero code; either way the result is false.
  changed_.wait_for(lock, limit, [&] { return connectResult_ != -1; });
  return connectResult_ == 0;
}

int MqttTestClient::lastConnectResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectResult_;
}

bool MqttTestClient::subscribe(const std::string& topic, std::chrono::milliseconds limit) {
  int mid = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // Held across the call so the acknowledgement cannot overtake the record of its id.
  if (mosquitto_subscribe(client_, &mid, topic.c_str(), 0) != MOSQ_ERR_SUCCESS) return false;
  // Only the latest acknowledgement id is kept; the wait succeeds when it equals the id this
  // request was given, within |limit|.
  return changed_.wait_for(lock, limit, [&] { return subscribedMid_ == mid; });
}

bool MqttTestClient::publish(const std::string& topic, const std::string& payload) {
  // No message id is asked for; success means the library accepted the message for sending, not
  // that anyone received it.
  return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                           false) == MOSQ_ERR_SUCCESS;
}

std::optional<MqttTestClient::Message> MqttTestClient::next(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Messages are taken oldest first; on timeout nullopt is returned and the queue is left as it
  // was.
  if (!changed_.wait_for(lock, limit, [&] { return !messages_.empty(); })) return std::nullopt;
  Message message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

size_t MqttTestClient::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

void MqttTestClient::disconnect() {
  // Without a started network thread there is nothing to stop, so the destructor's call after an
  // explicit disconnect() does nothing.
  if (!client_ || !loopStarted_) return;
  mosquitto_disconnect(client_);
  // Not forced: a cancelled network thread may die holding the client's
  // mutexes, which mosquitto_destroy() then destroys locked. After the
  // disconnect request the thread ends by itself.
  mosquitto_loop_stop(client_, false);
  // Cleared so that a later connect() starts the network thread again.
  loopStarted_ = false;
}

// Runs on the network thread; result 0 means the broker accepted, and the notify wakes the wait in
// connect().
void MqttTestClient::onConnect(struct mosquitto*, void* self, int result) {
  auto* client = static_cast<MqttTestClient*>(self);
  std::lock_guard<std::mutex> lock(client->mutex_);
  client->connectResult_ = result;
  client->changed_.notify_all();
}

void MqttTestClient::onSubscribe(struct mosquitto*, void* self, int mid, int, const int*) {
  auto* client = static_cast<MqttTestClient*>(self);
  std::lock_guard<std::mutex> lock(client->mutex_);
  client->subscribedMid_ = mid;
  client->changed_.notify_all();
}

void MqttTestClient::onMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
  auto* client = static_cast<MqttTestClient*>(self);
  // Copied before the lock is taken, because the library's message is valid only during the
  // callback; a null topic becomes "", and the payload is copied by its length, so NUL bytes
  // survive.
  Message copy{message->topic ? message->topic : "",
               std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen))};
  std::lock_guard<std::mutex> lock(client->mutex_);
  client->messages_.push_back(std::move(copy));
  client->changed_.notify_all();
}

}  // namespace test
