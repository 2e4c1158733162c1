/*
 * Holds the store-neutral helpers behind DeviceStore: random connection codes and client ids, the
 * conversion of a device's info between a JSON value and stored text, the choice between the
 * PostgreSQL and SQLite stores from the configuration, and the one-time move of an older JSON
 * device table into a store. openDeviceStore() comes first, because migrateDeviceFile() needs the
 * opened store. It imports through importDevices() and renames the file only after that succeeds.
 */
#include "server/cloud/device_store.h"

#include <openssl/rand.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/json.h"
#include "server/cloud/postgres_device_store.h"
#include "server/cloud/sqlite_device_store.h"

namespace zrcloud {

namespace {

constexpr char kSqliteFileName[] = "devices.sqlite";
// An older zr-cloud's table holds a few hundred bytes per device; a file far
// beyond any real table is refused rather than read into memory.
constexpr std::uintmax_t kMaxDeviceFileBytes = 64u << 20;

// Joins four bytes from OpenSSL's generator, big-endian, into one 32-bit word. Aborting instead of
// returning a fallback means no caller ever receives a value that was not drawn.
uint32_t randomWord() {
  unsigned char bytes[4] = {};
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    // Without random bytes there is no safe code or client id to hand out.
    std::cerr << "zr-cloud: the random generator failed" << std::endl;
    std::abort();
  }
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

// randomWord() % 900000000 lies in 0..899999999, so adding 100000000 gives 100000000..999999999:
// always nine digits and never a leading zero. Clashes with existing codes are left to the stores,
// which draw again.
std::string newConnectionCode() { return std::to_string(100000000 + randomWord() % 900000000); }

// Appends 16 hex digits after |prefix| from two random words. Each word is written from its lowest
// nibble upward, so a word 0x1234abcd contributes "dcba4321".
std::string newClientId(const std::string& prefix) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = prefix;
  for (int word = 0; word < 2; ++word) {
    uint32_t value = randomWord();
    for (int digit = 0; digit < 8; ++digit, value >>= 4) out += kHex[value & 15];
  }
  return out;
}

// A non-object info is stored as {}, so infoFromText() always reads back an object.
std::string infoText(const Json::Value& info) {
  return base::writeCompactJson(info.isObject() ? info : Json::Value(Json::objectValue));
}

// Unparseable or non-object text yields an empty object instead of an error, so a damaged row
// still loads.
Json::Value infoFromText(const std::string& text) {
  Json::Value info;
  if (base::parseJson(text, &info) && info.isObject()) return info;
  return Json::Value(Json::objectValue);
}

std::unique_ptr<DeviceStore> openDeviceStore(const std::filesystem::path& dir, const Json::Value& config,
                                             std::string* error) {
  // An absent or null "database", or a null or empty "postgres", falls through to SQLite. Only a
  // member of the wrong type is an error.
  const Json::Value* database = base::jsonMember(config, "database");
  if (database && !database->isNull() && !database->isObject()) {
    *error = "configuration member \"database\" is not an object";
    return nullptr;
  }
  const Json::Value* postgres = database ? base::jsonMember(*database, "postgres") : nullptr;
  if (postgres && !postgres->isNull() && !postgres->isString()) {
    *error = "configuration member \"database.postgres\" is not a connection string";
    return nullptr;
  }
  if (postgres && postgres->isString() && !postgres->asString().empty()) {
    return PostgresDeviceStore::open(postgres->asString(), error);
  }
  return SqliteDeviceStore::open(dir / kSqliteFileName, error);
}

// |added| is zeroed first, so it reads 0 after every early return.
bool migrateDeviceFile(DeviceStore& store, const std::filesystem::path& jsonFile, int* added, std::string* error) {
  *added = 0;
  std::error_code failed;
  // No path, or no file at that path, means there is nothing to migrate, and that counts as
  // success.
  if (jsonFile.empty() || !std::filesystem::exists(jsonFile, failed)) return true;
  const std::uintmax_t size = std::filesystem::file_size(jsonFile, failed);
  // The size is checked before the whole file is read into memory.
  if (failed || size > kMaxDeviceFileBytes) {
    *error = "the device table " + jsonFile.string() + " is unreadable or larger than 64 MiB";
    return false;
  }
  std::ifstream in(jsonFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  Json::Value table;
  // An empty file counts as an empty table: |table| stays null, the loop below adds nothing, and
  // the file is still renamed.
  if (!text.str().empty() && (!base::parseJson(text.str(), &table) || !table.isArray())) {
    *error = "the device table " + jsonFile.string() + " is malformed";
    return false;
  }
  std::vector<Device> devices;
  for (const auto& entry : table) {
    // Non-object entries are skipped instead of failing the whole migration.
    if (!entry.isObject()) continue;
    Device device;
    device.guid = base::jsonString(entry, "guid");
    device.id = base::jsonInt64(entry, "id");
    device.code = base::jsonString(entry, "code");
    device.clientId = base::jsonString(entry, "clientId");
    if (const Json::Value* info = base::jsonMember(entry, "info")) device.info = *info;
    // An "id" inside info is dropped; the device's id lives only in Device::id.
    device.info.removeMember("id");
    // The id, code and client id are what stored files and users rely on; an
    // entry missing one of them was never usable.
    if (device.guid.empty() || device.code.empty() || device.clientId.empty() || device.id <= 0) continue;
    devices.push_back(std::move(device));
  }
  // Importing comes before renaming, so if the store fails the file stays for the next start to
  // retry.
  if (!store.importDevices(devices, added, error)) return false;
  std::filesystem::path moved = jsonFile;
  moved += ".migrated";
  std::filesystem::rename(jsonFile, moved, failed);
  // Another zr-cloud starting on the same folder may have moved it first.
  if (failed && std::filesystem::exists(jsonFile)) {
    *error = "cannot rename " + jsonFile.string() + ": " + failed.message();
    return false;
  }
  return true;
}

}  // namespace zrcloud
