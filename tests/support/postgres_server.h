// A private PostgreSQL server for tests: a fresh cluster (initdb) in its own
// temporary folder, listening only on 127.0.0.1 on a free port with a random
// password, stopped by its pid (fast shutdown) when the object goes. Run as
// the "postgres" system user when the test runs as root, since postgres
// refuses to run as root. Owned and used by the test's thread.
//
//   test::PostgresServer postgres;
//   if (!postgres.available()) GTEST_SKIP() << postgres.unavailableReason();
//   ASSERT_TRUE(postgres.start()) << postgres.log();
//   ... postgres.connectionString() ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Whether the server's programs (initdb, postgres) are installed; when
  // not, why (for GTEST_SKIP).
  bool available() const { return !binDir_.empty(); }
  std::string unavailableReason() const;

  // Makes the cluster on the first call, starts the server and waits until
  // it accepts connections. False (with the reason in log()) on failure.
  bool start();
  void stop();

  uint16_t port() const { return port_; }
  // A libpq connection string for the cluster's superuser "zr".
  std::string connectionString() const;
  // What initdb and the server printed.
  std::string log() const;

 private:
  bool initialise();
  // |argv| run as the postgres user when this process is root.
  std::vector<std::string> asServerUser(std::vector<std::string> argv) const;

  std::filesystem::path binDir_;  // empty: not installed
  TempDir dir_;
  std::string password_;
  std::string initLog_;
  bool initialised_ = false;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test
