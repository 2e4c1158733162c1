// Where zr-cloud keeps its devices: one table of registered devices (PCs and
// controlling devices) keyed by GUID, each with its id, nine-digit connection
// code and MQTT client id. Two kinds stand behind this interface: a SQLite
// file in the cloud's folder (the default) and a PostgreSQL database
// (configured with "database": {"postgres": "<libpq connection string>"}),
// which several zr-cloud processes may share. Both keep the same schema and
// make registration one atomic upsert keyed on the GUID, with the code and
// the client id unique, so processes sharing the store never hand one code
// to two devices nor two codes to one device.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zrcloud {

struct Device {
  std::string guid;
  long long id = 0;
  std::string code;      // nine digits, unique
  std::string clientId;  // "pc-<16 hex>" or "ctl-<16 hex>", unique
  Json::Value info;      // what the device last told about itself
};

// Threads: the cloud's connection threads call every method at once; each
// store serialises its own connection. Owned by CloudService (handed over
// by openDeviceStore()).
class DeviceStore {
 public:
  virtual ~DeviceStore() = default;

  // Registers |guid|: a known GUID keeps its id, code and client id and gets
  // |info|; a new one gets a fresh id, a code no other device holds and a
  // client id of |clientIdPrefix| and 16 hex digits. nullopt with |error|
  // set when the database fails.
  virtual std::optional<Device> registerDevice(const std::string& guid, const std::string& clientIdPrefix,
                                               const Json::Value& info, std::string* error) = 0;

  // The device of |guid| or of |code|; nullopt when there is none or the
  // database fails (then |error| is set, else it is left empty).
  virtual std::optional<Device> findByGuid(const std::string& guid, std::string* error) = 0;
  virtual std::optional<Device> findByCode(const std::string& code, std::string* error) = 0;

  // Every device, by id; false with |error| set when the database fails.
  virtual bool list(std::vector<Device>* devices, std::string* error) = 0;

  // Adds |devices| as they are (id, code and client id kept) in one
  // transaction; a device whose GUID, code, client id or id is already
  // taken is left out. |added| counts the others.
  virtual bool importDevices(const std::vector<Device>& devices, int* added, std::string* error) = 0;
};

// The store zr-cloud.json's "database" names: PostgreSQL for a non-empty
// "postgres" connection string, else the SQLite file devices.sqlite in |dir|
// (made 0600 with its schema on first use). Creates the schema when it is
// missing. nullptr with |error| set when it cannot be opened.
std::unique_ptr<DeviceStore> openDeviceStore(const std::filesystem::path& dir, const Json::Value& config,
                                             std::string* error);

// Moves the device table an older zr-cloud kept in |jsonFile| into |store|
// once: every device keeps its id, code and client id, and the file is then
// renamed to <file>.migrated so a later start does not read it again. True
// when there was nothing to move or everything was moved; false with
// |error| when the file is malformed, too large or the store failed (the file
// then stays where it is).
bool migrateDeviceFile(DeviceStore& store, const std::filesystem::path& jsonFile, int* added, std::string* error);

// A fresh nine-digit connection code and a client id "<prefix><16 hex>",
// from OpenSSL's random generator. The stores use them for new devices.
std::string newConnectionCode();
std::string newClientId(const std::string& prefix);

// The table both stores keep (SQL the two databases share apart from the id).
//   devices(id <integer key>, guid TEXT NOT NULL UNIQUE, code TEXT NOT NULL
//           UNIQUE, client_id TEXT NOT NULL UNIQUE, info TEXT NOT NULL)
// How often a registration draws a new code after a clash before giving up.
constexpr int kCodeAttempts = 16;

// The JSON text of |info| kept in the table, and back (an object; an empty
// one when the text does not parse).
std::string infoText(const Json::Value& info);
Json::Value infoFromText(const std::string& text);

}  // namespace zrcloud
