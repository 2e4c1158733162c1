// zr-cloud: the cloud service (HTTPS) and log service (HTTP) on
// loopback ports. See cloud_service.h and README.md.
//
//   zr-cloud --init DIR [--cloud-port N] [--log-port N] [--program-dir D]
//            [--broker-host H] [--broker-port N] [--broker-user U]
//            [--broker-password P] [--mosquitto-passwd FILE] [--router H:P]
//   zr-cloud DIR [--cloud-port N] [--log-port N]
//   zr-cloud --devices DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>

#include "base/json.h"
#include "cloud/client_version.h"
#include "server/cloud/cloud_service.h"
#include "server/cloud/key_material.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// Returns exit status 2 for a malformed command line, the same status init() uses for a bad port.
int usage() {
  std::cerr << "usage: zr-cloud --init DIR [--cloud-port N] [--log-port N] [--program-dir D]\n"
               "                [--broker-host H] [--broker-port N] [--broker-user U] [--broker-password P]\n"
               "                [--mosquitto-passwd FILE] [--router H:P]\n"
               "       zr-cloud DIR [--cloud-port N] [--log-port N]\n"
               "       zr-cloud --devices DIR\n";
  return 2;
}

// A port on 127.0.0.1 nothing listens on right now.
int freePort() {
  // Binding port 0 makes the kernel pick a port. The socket is closed before returning, so the
  // port is free only at that moment. Returns 0 when socket, bind or getsockname fails.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// std::stoi skips leading whitespace, so " 80" passes, while used != size rejects trailing text
// such as "80x". Non-numeric or out-of-int text throws and gives false, and "0" or "70000" fail
// the range check.
bool parsePort(const std::string& text, int* port) {
  try {
    size_t used = 0;
    int value = std::stoi(text, &used);
    if (used != text.size() || value < 1 || value > 65535) return false;
    *port = value;
    return true;
  } catch (...) {
    return false;
  }
}

bool runPasswdTool(const fs::path& file, const std::string& user, const std::string& password) {
  // The child execs the tool with -c, which creates or overwrites the file, and -b, which takes
  // the password from the command line. When exec fails the child exits 127, which the parent sees
  // as failure.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl("/usr/bin/mosquitto_passwd", "mosquitto_passwd", "-c", "-b", file.c_str(), user.c_str(), password.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::error_code ignored;
  // Permission errors are ignored; the tool has already succeeded by this point.
  fs::permissions(file, fs::perms(0600), fs::perm_options::replace, ignored);
  return true;
}

// |options| is taken by value because operator[] below inserts missing keys.
int init(const fs::path& dir, std::map<std::string, std::string> options) {
  std::error_code error;
  // Errors from both calls are ignored; the is_directory check alone decides whether to go on.
  fs::create_directories(dir, error);
  fs::permissions(dir, fs::perms(0700), fs::perm_options::replace, error);
  if (!fs::is_directory(dir)) {
    std::cerr << "zr-cloud: cannot create " << dir << std::endl;
    return 1;
  }
  // A port of 0 means "pick one below"; the broker defaults to 1883.
  int cloudPort = 0, logPort = 0, brokerPort = 1883;
  if ((options.count("--cloud-port") && !parsePort(options["--cloud-port"], &cloudPort)) ||
      (options.count("--log-port") && !parsePort(options["--log-port"], &logPort)) ||
      (options.count("--broker-port") && !parsePort(options["--broker-port"], &brokerPort))) {
    std::cerr << "zr-cloud: a port must be a number from 1 to 65535" << std::endl;
    return 2;
  }
  // The router is only validated here and is stored as given. rfind lets the host contain colons,
  // so "::1:8080" splits into host "::1" and port 8080, while colon == 0 rejects an empty host.
  if (options.count("--router")) {
    const std::string& router = options["--router"];
    const size_t colon = router.rfind(':');
    int routerPort = 0;
    if (colon == std::string::npos || colon == 0 || !parsePort(router.substr(colon + 1), &routerPort)) {
      std::cerr << "zr-cloud: --router takes HOST:PORT" << std::endl;
      return 2;
    }
  }
  if (!cloudPort) cloudPort = freePort();
  // freePort releases its port, so it can return the cloud port again. The loop redraws until the
  // two differ, which also avoids an explicitly given cloud port.
  if (!logPort) {
    do logPort = freePort();
    while (logPort == cloudPort);
  }

  std::string failure;
  // The key and certificate files are written before the configuration that names them.
  if (!zrcloud::writeServiceKeyPair(dir / "service_private.pem", dir / "service_public.pem", &failure) ||
      !zrcloud::writeTlsMaterial(dir / "ca.pem", dir / "ca_key.pem", dir / "server.pem", dir / "server_key.pem",
                                 &failure)) {
    std::cerr << "zr-cloud: " << failure << std::endl;
    return 1;
  }
  Json::Value config;
  config["cloudPort"] = cloudPort;
  config["logPort"] = logPort;
  config["privateKeyFile"] = "service_private.pem";
  config["publicKeyFile"] = "service_public.pem";
  config["caFile"] = "ca.pem";
  config["certFile"] = "server.pem";
  config["keyFile"] = "server_key.pem";
  config["usageLogFile"] = "usage.log";
  config["requestLogFile"] = "requests.log";
  config["responseKey"] = zrcloud::randomKeyText(27);
  config["reportKey"] = zrcloud::randomKeyText(32);
  Json::Value& broker = config["broker"];
  broker["endPoint"] = options.count("--broker-host") ? options["--broker-host"] : "127.0.0.1";
  broker["port"] = brokerPort;
  broker["username"] = options.count("--broker-user") ? options["--broker-user"] : "zr-broker";
  broker["password"] = options.count("--broker-password") ? options["--broker-password"] : zrcloud::randomKeyText(20);
  broker["parentTopic"] = "Topic_remote";
  broker["keepAliveInterval"] = 60;
  broker["cleanSession"] = true;
  config["restrictedCodes"] = Json::Value(Json::arrayValue);
  config["router"] = options.count("--router") ? options["--router"] : "";
  config["lookupLimit"]["burst"] = 5;
  config["lookupLimit"]["perMinute"] = 10;
  config["lookupLimit"]["addressBurst"] = 20;
  config["lookupLimit"]["addressPerMinute"] = 40;
  config["update"]["code"] = 0;
  config["update"]["latestVersion"] = cloud::kClientVersion;
  config["behaviour"]["generatorRefusal"]["code"] = 0;
  config["behaviour"]["generatorRefusal"]["msg"] = "";
  config["behaviour"]["generatorOmitInfo"] = false;
  config["behaviour"]["generatorEmptyCode"] = false;
  config["behaviour"]["failFirstVerify"] = 0;
  // The configuration goes through writePrivateFile (mode 0600) because it holds the symmetric
  // keys and the broker password.
  if (!zrcloud::writePrivateFile(dir / zrcloud::kConfigFileName, base::writeStyledJson(config))) {
    std::cerr << "zr-cloud: cannot write " << dir / zrcloud::kConfigFileName << std::endl;
    return 1;
  }
  // The password file gets the configured broker credentials, whether they were passed in or
  // generated above.
  if (options.count("--mosquitto-passwd") &&
      !runPasswdTool(options["--mosquitto-passwd"], broker["username"].asString(), broker["password"].asString())) {
    std::cerr << "zr-cloud: mosquitto_passwd failed for " << options["--mosquitto-passwd"] << std::endl;
    return 1;
  }
  // Points the program's settings at this service. Reading back the report key checks that the
  // settings were actually written, since the setters' results are not inspected.
  if (options.count("--program-dir")) {
    settings::Settings settings{fs::path(options["--program-dir"])};
    settings.setCloudEndpoint("https://127.0.0.1:" + std::to_string(cloudPort));
    settings.setCloudLogEndpoint("http://127.0.0.1:" + std::to_string(logPort) + "/log/info/uploadLog.go?type=36");
    settings.setCloudPublicKeyFile(fs::absolute(dir / "service_public.pem").string());
    settings.setCloudResponseKey(config["responseKey"].asString());
    settings.setCloudReportKey(config["reportKey"].asString());
    settings.setCloudCaFile(fs::absolute(dir / "ca.pem").string());
    if (settings.getCloudReportKey() != config["reportKey"].asString()) {
      std::cerr << "zr-cloud: cannot write the program's settings in " << settings.settingsFilePath() << std::endl;
      return 1;
    }
  }
  std::cout << "zr-cloud: initialised " << fs::absolute(dir).string() << " (cloud https://127.0.0.1:" << cloudPort
            << ", log http://127.0.0.1:" << logPort << ")" << std::endl;
  return 0;
}

// Prints the device table as JSON ([{"guid","id","code","clientId","info"}])
// on standard output, for tests and for an operator's look.
int listDevices(const fs::path& dir) {
  zrcloud::CloudService service(dir);
  std::string error;
  std::vector<zrcloud::Device> devices;
  if (!service.load(&error, /*migrate=*/false) || !service.listDevices(&devices, &error)) {
    std::cerr << "zr-cloud: " << error << std::endl;
    return 1;
  }
  Json::Value table(Json::arrayValue);
  for (const auto& device : devices) {
    Json::Value entry;
    entry["guid"] = device.guid;
    entry["id"] = Json::Int64(device.id);
    entry["code"] = device.code;
    entry["clientId"] = device.clientId;
    entry["info"] = device.info;
    table.append(entry);
  }
  std::cout << base::writeStyledJson(table);
  return 0;
}

// Serves |dir| until SIGTERM or SIGINT. |cloudPort| and |logPort| (0: the
// configuration's) let a second process serve the same folder beside the
// first.
int serve(const fs::path& dir, int cloudPort, int logPort) {
  // Signals are taken by sigwait below, never by a server thread.
  sigset_t signals;
  // SIGHUP ends serving as well. The mask is set before any HttpServer thread starts so that those
  // threads inherit it.
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);

  zrcloud::CloudService service(dir);
  std::string error;
  if (!service.load(&error)) {
    std::cerr << "zr-cloud: " << error << std::endl;
    return 1;
  }
  // The handlers capture |service| by reference; the servers are declared after it, so they are
  // destroyed before it.
  zrcloud::HttpServer cloud([&](const zrcloud::HttpRequest& request) { return service.handleCloud(request); });
  zrcloud::HttpServer log([&](const zrcloud::HttpRequest& request) { return service.handleLog(request); });
  // A port of 0 here falls back to the configured one. The log server is not started when the
  // cloud server fails.
  if (!cloud.listen(uint16_t(cloudPort ? cloudPort : service.cloudPort()), service.certFile().string(),
                    service.keyFile().string(), &error) ||
      !log.listen(uint16_t(logPort ? logPort : service.logPort()), {}, {}, &error)) {
    std::cerr << "zr-cloud: " << error << std::endl;
    return 1;
  }
  std::cerr << "zr-cloud: serving https://127.0.0.1:" << cloud.port() << " and http://127.0.0.1:" << log.port()
            << std::endl;
  int received = 0;
  // Blocks until one of the three signals arrives; each server then stops and joins its threads.
  sigwait(&signals, &received);
  cloud.stop();
  log.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--init") {
    std::map<std::string, std::string> options;
    // Options come in name-value pairs from index 2. An unknown name or a missing value prints
    // usage, and a repeated name keeps its last value.
    for (size_t i = 2; i < args.size(); i += 2) {
      static const char* kKnown[] = {"--cloud-port",      "--log-port",         "--program-dir",
                                     "--broker-host",     "--broker-port",      "--broker-user",
                                     "--broker-password", "--mosquitto-passwd", "--router"};
      bool known = std::find(std::begin(kKnown), std::end(kKnown), args[i]) != std::end(kKnown);
      if (!known || i + 1 >= args.size()) return usage();
      options[args[i]] = args[i + 1];
    }
    return init(args[1], options);
  }
  // The devices mode takes exactly one argument, the directory.
  if (args.size() == 2 && args[0] == "--devices") return listDevices(args[1]);
  // Serve mode: the first argument is a directory not starting with "-", followed only by port
  // pairs. For example, "zr-cloud d --log-port 9000" gives ports {0, 9000}.
  if (!args.empty() && !args[0].starts_with("-")) {
    int ports[2] = {0, 0};
    for (size_t i = 1; i < args.size(); i += 2) {
      const int which = args[i] == "--cloud-port" ? 0 : args[i] == "--log-port" ? 1 : -1;
      if (which < 0 || i + 1 >= args.size() || !parsePort(args[i + 1], &ports[which])) return usage();
    }
    return serve(args[0], ports[0], ports[1]);
  }
  return usage();
}
