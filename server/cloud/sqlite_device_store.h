// The device table in a SQLite file (zr-cloud's default store): WAL mode so
// readers never wait for a writer, a busy timeout so two zr-cloud processes
// on one file take turns instead of failing, and every change one statement
// or one transaction.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "server/cloud/device_store.h"

namespace zrcloud {

// Threads: any connection thread; one mutex serialises the connection.
// Owned by whoever openDeviceStore() hands it to.
class SqliteDeviceStore : public DeviceStore {
 public:
  // Opens (creating it 0600 with its schema when missing) |file|.
  static std::unique_ptr<SqliteDeviceStore> open(const std::filesystem::path& file, std::string* error);
  ~SqliteDeviceStore() override;

  std::optional<Device> registerDevice(const std::string& guid, const std::string& clientIdPrefix,
                                       const Json::Value& info, std::string* error) override;
  std::optional<Device> findByGuid(const std::string& guid, std::string* error) override;
  std::optional<Device> findByCode(const std::string& code, std::string* error) override;
  bool list(std::vector<Device>* devices, std::string* error) override;
  bool importDevices(const std::vector<Device>& devices, int* added, std::string* error) override;

 private:
  explicit SqliteDeviceStore(sqlite3* db) : db_(db) {}
  bool execute(const char* sql, std::string* error);
  std::optional<Device> findOne(const char* sql, const std::string& key, std::string* error);

  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace zrcloud
