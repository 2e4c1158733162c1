/*
 * Keeps devices in one SQLite table and serves DeviceStore's calls over a single connection.
 * open() must succeed first: it creates the file owner-only, opens it, switches on WAL and creates
 * the table. Each look-up, registration, listing and import then locks mutex_, prepares a
 * Statement, binds, steps and turns rows into Devices through Statement::device(). Failures come
 * back as nullopt or false, with |*error| holding SQLite's message.
 */
#include "server/cloud/sqlite_device_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zrcloud {

namespace {

// How long a statement waits for another process's write to finish.
constexpr int kBusyTimeoutMs = 10000;

// The UNIQUE constraints are what registerDevice's retry and importDevices' INSERT OR IGNORE rely
// on, and IF NOT EXISTS leaves an existing table and its rows alone.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS devices ("
    " id INTEGER PRIMARY KEY,"
    " guid TEXT NOT NULL UNIQUE,"
    " code TEXT NOT NULL UNIQUE,"
    " client_id TEXT NOT NULL UNIQUE,"
    " info TEXT NOT NULL)";

// Statement::device() reads columns by position in this order, so every SELECT and RETURNING list
// must match it.
constexpr char kColumns[] = "id, guid, code, client_id, info";

// One prepared statement, finalised when it goes. Used on the store's
// thread of the moment only.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { status_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return status_ == SQLITE_OK; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so |text| may go away right after binding. The
  // explicit length keeps embedded NUL bytes.
  void bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, long long value) { sqlite3_bind_int64(stmt_, index, value); }
  int step() { return sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so the
  // value is not cut at a NUL.
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    return value ? std::string(reinterpret_cast<const char*>(value), size_t(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }
  Device device() {
    Device device;
    device.id = sqlite3_column_int64(stmt_, 0);
    device.guid = text(1);
    device.code = text(2);
    device.clientId = text(3);
    device.info = infoFromText(text(4));
    return device;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int status_ = SQLITE_ERROR;
};

std::string describe(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

}  // namespace

// The file is created with open() because SQLite is opened without SQLITE_OPEN_CREATE. fchmod also
// narrows a file that already existed, since the mode argument applies only on creation.
std::unique_ptr<SqliteDeviceStore> SqliteDeviceStore::open(const std::filesystem::path& file, std::string* error) {
  // Made owner-only before SQLite opens it; its WAL and shared-memory files
  // take the database file's mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    if (fd >= 0) close(fd);
    *error = "cannot create " + file.string();
    return nullptr;
  }
  close(fd);
  sqlite3* db = nullptr;
  // NOMUTEX leaves serialising calls to mutex_. A handle may come back even on failure, so it is
  // closed either way.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = "cannot open " + file.string() + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string());
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The store now owns db_: returning nullptr below destroys it, and its destructor closes the
  // connection.
  std::unique_ptr<SqliteDeviceStore> store(new SqliteDeviceStore(db));
  // WAL: look-ups read while another process registers. NORMAL
  // synchronisation is safe with WAL (a crash loses at most the last
  // commits, never the file).
  if (!store->execute("PRAGMA journal_mode=WAL", error) || !store->execute("PRAGMA synchronous=NORMAL", error) ||
      !store->execute(kSchema, error)) {
    *error = file.string() + ": " + *error;
    return nullptr;
  }
  return store;
}

SqliteDeviceStore::~SqliteDeviceStore() { sqlite3_close(db_); }

bool SqliteDeviceStore::execute(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

// A known GUID keeps its id, code and client id and only gets the new info. A new GUID gets the
// code and client id drawn on the attempt that succeeded.
std::optional<Device> SqliteDeviceStore::registerDevice(const std::string& guid, const std::string& clientIdPrefix,
                                                        const Json::Value& info, std::string* error) {
  std::lock_guard lock(mutex_);
  // One statement: the GUID's row is made or updated atomically, also
  // against another process on the same file. A clash on the code or the
  // client id (only possible for a new device) draws fresh ones.
  Statement insert(db_, std::string("INSERT INTO devices (guid, code, client_id, info) VALUES (?1, ?2, ?3, ?4)"
                                    " ON CONFLICT (guid) DO UPDATE SET info = excluded.info RETURNING ") +
                            kColumns);
  if (!insert.prepared()) {
    *error = describe(db_, "cannot prepare the registration");
    return std::nullopt;
  }
  const std::string infoJson = infoText(info);
  // Each attempt draws a fresh code and client id. Only a SQLITE_CONSTRAINT_UNIQUE failure
  // retries; after kCodeAttempts such clashes, or after any other failure, the error is reported.
  for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
    insert.reset();
    insert.bind(1, guid);
    insert.bind(2, newConnectionCode());
    insert.bind(3, newClientId(clientIdPrefix));
    insert.bind(4, infoJson);
    const int status = insert.step();
    if (status == SQLITE_ROW) {
      Device device = insert.device();
      // Stepping on to SQLITE_DONE completes the statement; anything else is reported as
      // unfinished.
      if (insert.step() == SQLITE_DONE) return device;
      *error = describe(db_, "the registration did not finish");
      return std::nullopt;
    }
    if (sqlite3_extended_errcode(db_) != SQLITE_CONSTRAINT_UNIQUE) break;
  }
  *error = describe(db_, "the registration failed");
  return std::nullopt;
}

// |sql| must select kColumns in order, with one parameter ?1. No matching row returns nullopt
// without setting |*error|; only a SQLite failure sets it.
std::optional<Device> SqliteDeviceStore::findOne(const char* sql, const std::string& key, std::string* error) {
  std::lock_guard lock(mutex_);
  Statement query(db_, sql);
  if (!query.prepared()) {
    *error = describe(db_, "cannot prepare a look-up");
    return std::nullopt;
  }
  query.bind(1, key);
  const int status = query.step();
  if (status == SQLITE_ROW) return query.device();
  if (status != SQLITE_DONE) *error = describe(db_, "a look-up failed");
  return std::nullopt;
}

std::optional<Device> SqliteDeviceStore::findByGuid(const std::string& guid, std::string* error) {
  return findOne("SELECT id, guid, code, client_id, info FROM devices WHERE guid = ?1", guid, error);
}

std::optional<Device> SqliteDeviceStore::findByCode(const std::string& code, std::string* error) {
  return findOne("SELECT id, guid, code, client_id, info FROM devices WHERE code = ?1", code, error);
}

// Replaces |*devices| with every row in id order. A step failing midway returns false with the
// earlier rows already in the vector.
bool SqliteDeviceStore::list(std::vector<Device>* devices, std::string* error) {
  std::lock_guard lock(mutex_);
  Statement query(db_, std::string("SELECT ") + kColumns + " FROM devices ORDER BY id");
  if (!query.prepared()) {
    *error = describe(db_, "cannot prepare the listing");
    return false;
  }
  devices->clear();
  int status;
  while ((status = query.step()) == SQLITE_ROW) devices->push_back(query.device());
  if (status == SQLITE_DONE) return true;
  *error = describe(db_, "the listing failed");
  return false;
}

// Inserts devices with their own ids in one transaction. A row clashing with an existing one on
// id, guid, code or client id is skipped: three devices of which one is already present give
// |*added| 2.
bool SqliteDeviceStore::importDevices(const std::vector<Device>& devices, int* added, std::string* error) {
  std::lock_guard lock(mutex_);
  *added = 0;
  // IMMEDIATE takes the write lock at once, so a second process migrating
  // the same table waits and then finds every device present.
  if (!execute("BEGIN IMMEDIATE", error)) return false;
  bool ok = true;
  {
    // The block finalises the insert before COMMIT or ROLLBACK runs.
    Statement insert(db_, std::string("INSERT OR IGNORE INTO devices (") + kColumns + ") VALUES (?1, ?2, ?3, ?4, ?5)");
    ok = insert.prepared();
    for (size_t i = 0; ok && i < devices.size(); ++i) {
      const Device& device = devices[i];
      insert.reset();
      insert.bind(1, device.id);
      insert.bind(2, device.guid);
      insert.bind(3, device.code);
      insert.bind(4, device.clientId);
      insert.bind(5, infoText(device.info));
      ok = insert.step() == SQLITE_DONE;
      if (ok) *added += sqlite3_changes(db_);
    }
    if (!ok) *error = describe(db_, "the import failed");
  }
  // A failed insert or a failed COMMIT rolls everything back. The ROLLBACK's own error is dropped
  // so |*error| keeps the cause, and |*added| returns to 0.
  if (ok && execute("COMMIT", error)) return true;
  std::string ignored;
  execute("ROLLBACK", &ignored);
  *added = 0;
  return false;
}

}  // namespace zrcloud
