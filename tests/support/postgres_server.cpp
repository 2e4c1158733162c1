#include "tests/support/postgres_server.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace test {

namespace fs = std::filesystem;

namespace {

constexpr char kServerUser[] = "postgres";

// The newest installed server version's programs (Debian keeps each version
// in /usr/lib/postgresql/<version>/bin); empty when there is none.
fs::path findBinDir() {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    const fs::path bin = entry.path() / "bin";
    if (access((bin / "initdb").c_str(), X_OK) == 0 && access((bin / "postgres").c_str(), X_OK) == 0 &&
        access((bin / "pg_isready").c_str(), X_OK) == 0) {
      found.push_back(bin);
    }
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.empty() ? fs::path() : found.back();
}

std::string randomPassword() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string password;
  for (int i = 0; i < 24; ++i) password += kLetters[random() % (sizeof(kLetters) - 1)];
  return password;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

PostgresServer::PostgresServer() : binDir_(findBinDir()) {}

PostgresServer::~PostgresServer() { stop(); }

std::string PostgresServer::unavailableReason() const {
  return "PostgreSQL's server programs (initdb, postgres, pg_isready in /usr/lib/postgresql/<version>/bin) are not "
         "installed; scripts/setup installs the package postgresql";
}

std::vector<std::string> PostgresServer::asServerUser(std::vector<std::string> argv) const {
  if (geteuid() != 0) return argv;
  // setpriv changes the user and then runs the program in its own process
  // (runuser would stay as a parent), so the pid we stop is the server's.
  // The parent-death signal is set again after the change of user, which
  // clears it, so a test that dies takes the server with it.
  std::vector<std::string> wrapped = {"/usr/bin/setpriv",
                                      std::string("--reuid=") + kServerUser,
                                      std::string("--regid=") + kServerUser,
                                      "--init-groups",
                                      "--pdeathsig=INT",
                                      "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool PostgresServer::initialise() {
  if (geteuid() == 0) {
    const passwd* user = getpwnam(kServerUser);
    if (!user || chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      initLog_ = "no system user \"postgres\" to run the server as (the postgresql package makes it)";
      return false;
    }
  }
  password_ = randomPassword();
  const fs::path passwordFile = dir_.path() / "password";
  {
    std::ofstream(passwordFile, std::ios::binary) << password_ << "\n";
    fs::permissions(passwordFile, fs::perms(0600), fs::perm_options::replace);
    if (geteuid() == 0) {
      const passwd* user = getpwnam(kServerUser);
      if (chown(passwordFile.c_str(), user->pw_uid, user->pw_gid) != 0) return false;
    }
  }
  // Password logins only (also over the socket), and no locale of the
  // machine's, so the cluster is the same wherever the test runs.
  CommandResult made =
      runCommand(asServerUser({(binDir_ / "initdb").string(), "--pgdata", (dir_.path() / "data").string(), "--username",
                               "zr", "--auth", "scram-sha-256", "--pwfile", passwordFile.string(), "--encoding", "UTF8",
                               "--locale", "C", "--no-sync"}),
                 {}, std::chrono::seconds(120));
  fs::remove(passwordFile);
  initLog_ = made.output;
  return made.exitCode == 0;
}

bool PostgresServer::start() {
  if (!available()) return false;
  if (!initialised_) {
    if (!initialise()) return false;
    initialised_ = true;
  }
  if (process_ && process_->running()) return true;
  port_ = freeLoopbackPort();
  ChildProcess::Options options;
  options.argv = asServerUser({(binDir_ / "postgres").string(), "-D", (dir_.path() / "data").string(), "-p",
                               std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                               "unix_socket_directories=" + dir_.path().string(), "-c", "fsync=off"});
  options.workingDir = dir_.path();
  options.outputFile = dir_.path() / "postgres.log";
  process_ = std::make_unique<ChildProcess>(std::move(options));
  const std::vector<std::string> ready = {(binDir_ / "pg_isready").string(),
                                          "-q",
                                          "-h",
                                          "127.0.0.1",
                                          "-p",
                                          std::to_string(port_),
                                          "-d",
                                          "postgres",
                                          "-U",
                                          "zr"};
  return waitUntil([&] { return !process_->running() || runCommand(ready).exitCode == 0; }, std::chrono::seconds(60),
                   std::chrono::milliseconds(100)) &&
         process_->running();
}

void PostgresServer::stop() {
  // SIGINT is the fast shutdown: clients are cut off and the server and its
  // helper processes end.
  if (process_) process_->stop(SIGINT, std::chrono::seconds(30));
  process_.reset();
}

std::string PostgresServer::connectionString() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=zr password=" + password_ +
         " connect_timeout=10";
}

std::string PostgresServer::log() const { return initLog_ + readFile(dir_.path() / "postgres.log"); }

}  // namespace test
