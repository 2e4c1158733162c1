// The device table in a PostgreSQL database, for an organisation that runs
// several zr-cloud processes (on one machine or several) on one database.
// Registration is one INSERT ... ON CONFLICT (guid) statement, so two
// processes registering the same GUID at once end with one row; a new code
// that clashes with another device's breaks the unique constraint and is
// drawn again. Every value travels as a bound parameter.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/cloud/device_store.h"

namespace zrcloud {

// Threads: any connection thread; one mutex serialises the connection (a
// libpq connection serves one query at a time). Owned by whoever
// openDeviceStore() hands it to.
class PostgresDeviceStore : public DeviceStore {
 public:
  // Connects with the libpq |connection| string and creates the schema when
  // it is missing. |error| never repeats the connection string (it may hold
  // a password).
  static std::unique_ptr<PostgresDeviceStore> open(const std::string& connection, std::string* error);
  ~PostgresDeviceStore() override;

  std::optional<Device> registerDevice(const std::string& guid, const std::string& clientIdPrefix,
                                       const Json::Value& info, std::string* error) override;
  std::optional<Device> findByGuid(const std::string& guid, std::string* error) override;
  std::optional<Device> findByCode(const std::string& code, std::string* error) override;
  bool list(std::vector<Device>* devices, std::string* error) override;
  bool importDevices(const std::vector<Device>& devices, int* added, std::string* error) override;

 private:
  explicit PostgresDeviceStore(PGconn* connection) : connection_(connection) {}
  // Runs |sql| with |params| bound as text; reconnects once when the link
  // to the server was lost. The result (PQclear'ed by the caller's holder).
  struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  using Result = std::unique_ptr<PGresult, ResultDeleter>;
  Result run(const char* sql, const std::vector<std::string>& params);
  std::optional<Device> findOne(const char* sql, const std::string& key, std::string* error);
  std::string lastError() const;

  std::mutex mutex_;
  PGconn* connection_;
};

}  // namespace zrcloud
