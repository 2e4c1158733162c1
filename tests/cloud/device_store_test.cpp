// zr-cloud's device store: the SQLite file it keeps by default (owner-only,
// WAL, outside text only ever bound), a device table of an older zr-cloud
// moved into it with its codes, codes kept across restarts, and two zr-cloud
// processes sharing one store, on one folder's SQLite file and on one
// PostgreSQL database of a private server, registering at once without a
// code handed out twice and finding each other's devices.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/json.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"
#include "server/cloud/device_store.h"
#include "server/cloud/sqlite_device_store.h"
#include "tests/support/cloud_server.h"
#include "tests/support/json_text.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool isNineDigitCode(const std::string& code) {
  return code.size() == 9 && code.find_first_not_of("0123456789") == std::string::npos && code[0] != '0';
}

// Speaks zr-cloud's sealed protocol to one process. One per thread.
class CloudCaller {
 public:
  explicit CloudCaller(const test::CloudServer& cloud)
      : cloud_(cloud), key_(cloud::loadPublicKey(readFile(cloud.publicKeyFile()))), responseKey_(cloud.responseKey()) {}

  // Registers |guid|; the opened answer ({"id","code","clientId",...}), or
  // null (with a test failure) when it was refused.
  Json::Value registerDevice(const std::string& guid, bool controller = false) {
    Json::Value document;
    document["guid"] = guid;
    document["clientPlatform"] = 6;
    document["info"]["deviceName"] = "device " + guid;
    if (controller) document["info"]["deviceType"] = "controller";
    return call("/remoteGenerator.xhtml?platform=8&pcvs=1.0.32&code=", seal(document));
  }

  // The look-up of |code| by the registered device |guid|; the opened answer.
  Json::Value lookUp(const std::string& guid, const std::string& code) {
    Json::Value document;
    document["guid"] = guid;
    document["code"] = code;
    return call("/remoteLookup.xhtml?platform=8&params=" + seal(document), std::string());
  }

 private:
  std::string seal(const Json::Value& document) { return cloud::rsaSeal(key_.get(), base::writeStyledJson(document)); }

  Json::Value call(const std::string& path, const std::string& body) {
    cloud::HttpClient client(cloud_.caFile());
    client.setTimeouts(5, 30);
    client.get(cloud_.endpoint() + path, body);
    const Json::Value envelope = test::parseJsonText(client.response());
    if (client.responseCode() != 200 || envelope["code"].asInt() != 0) {
      ADD_FAILURE() << path << " answered " << client.responseCode() << ": " << client.response();
      return Json::Value();
    }
    return test::parseJsonText(cloud::desOpen(responseKey_, envelope["data"].asString()));
  }

  const test::CloudServer& cloud_;
  cloud::PublicKey key_;
  std::string responseKey_;
};

// ---- the SQLite store itself ------------------------------------------------

TEST(SqliteDeviceStore, KeepsAGuidsDeviceAndTakesOutsideTextOnlyAsData) {
  test::TempDir dir;
  const fs::path file = dir.path() / "devices.sqlite";
  // GUIDs and device names come from outside; SQL in them must stay text.
  const std::string hostileGuid = "x'); DROP TABLE devices; --";
  Json::Value info;
  info["deviceName"] = "Robert'); DELETE FROM devices; --";
  zrcloud::Device first, second, controller;
  {
    std::string error;
    auto store = zrcloud::SqliteDeviceStore::open(file, &error);
    ASSERT_TRUE(store) << error;
    auto made = store->registerDevice(hostileGuid, "pc-", info, &error);
    ASSERT_TRUE(made) << error;
    first = *made;
    EXPECT_TRUE(isNineDigitCode(first.code)) << first.code;
    EXPECT_EQ(first.clientId.rfind("pc-", 0), 0u);
    EXPECT_EQ(first.clientId.size(), 3u + 16u);
    EXPECT_EQ(first.info["deviceName"], info["deviceName"]);

    info["deviceName"] = "renamed";
    auto again = store->registerDevice(hostileGuid, "ctl-", info, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->id, first.id);
    EXPECT_EQ(again->code, first.code);
    EXPECT_EQ(again->clientId, first.clientId);  // the prefix counts for a new device only
    EXPECT_EQ(again->info["deviceName"].asString(), "renamed");

    auto other = store->registerDevice("0bbbbbbb-1111-4222-8333-444444444444", "ctl-", Json::Value(), &error);
    ASSERT_TRUE(other) << error;
    controller = *other;
    EXPECT_NE(controller.id, first.id);
    EXPECT_NE(controller.code, first.code);
    EXPECT_EQ(controller.clientId.rfind("ctl-", 0), 0u);
    second = *again;
  }
  // Opened again: everything is still there, found by GUID and by code.
  std::string error;
  auto store = zrcloud::SqliteDeviceStore::open(file, &error);
  ASSERT_TRUE(store) << error;
  auto byGuid = store->findByGuid(hostileGuid, &error);
  ASSERT_TRUE(byGuid) << error;
  EXPECT_EQ(byGuid->code, first.code);
  EXPECT_EQ(byGuid->info["deviceName"].asString(), "renamed");
  auto byCode = store->findByCode(controller.code, &error);
  ASSERT_TRUE(byCode) << error;
  EXPECT_EQ(byCode->guid, controller.guid);
  EXPECT_FALSE(store->findByCode("' OR '1'='1", &error));
  EXPECT_FALSE(store->findByGuid("' OR '1'='1", &error));
  EXPECT_EQ(error, "");
  std::vector<zrcloud::Device> all;
  ASSERT_TRUE(store->list(&all, &error)) << error;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].guid, hostileGuid);

  // Owner-only, and in WAL mode for readers beside a writer.
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), "wal");
  sqlite3_finalize(query);
  sqlite3_close(db);
}

TEST(SqliteDeviceStore, ImportKeepsIdsAndCodesAndLeavesClashesOut) {
  test::TempDir dir;
  std::string error;
  auto store = zrcloud::SqliteDeviceStore::open(dir.path() / "devices.sqlite", &error);
  ASSERT_TRUE(store) << error;
  auto present = store->registerDevice("present", "pc-", Json::Value(), &error);
  ASSERT_TRUE(present) << error;
  const std::vector<zrcloud::Device> table = {
      {"old-1", 7, "123456789", "pc-00000000000000a1", Json::Value()},
      {"old-2", 9, "223456789", "ctl-00000000000000a2", Json::Value()},
      {"present", 20, "323456789", "pc-00000000000000a3", Json::Value()},  // GUID taken
      {"clash", 21, present->code, "pc-00000000000000a4", Json::Value()},  // code taken
      {"same-id", 7, "423456789", "pc-00000000000000a5", Json::Value()},   // id taken
  };
  int added = -1;
  ASSERT_TRUE(store->importDevices(table, &added, &error)) << error;
  EXPECT_EQ(added, 2);
  for (const auto& [guid, id, code] : {std::tuple{"old-1", 7, "123456789"}, std::tuple{"old-2", 9, "223456789"}}) {
    auto device = store->findByGuid(guid, &error);
    ASSERT_TRUE(device) << guid;
    EXPECT_EQ(device->id, id);
    EXPECT_EQ(device->code, code);
  }
  EXPECT_EQ(store->findByGuid("present", &error)->code, present->code);
  EXPECT_FALSE(store->findByGuid("clash", &error));
  // New devices continue after the highest imported id.
  auto fresh = store->registerDevice("fresh", "pc-", Json::Value(), &error);
  ASSERT_TRUE(fresh) << error;
  EXPECT_GT(fresh->id, 9);
}

// ---- zr-cloud processes -----------------------------------------------------

TEST(CloudDeviceStore, ADeviceKeepsItsCodeAcrossRestarts) {
  test::CloudServer cloud;
  ASSERT_TRUE(cloud.start()) << cloud.output();
  const std::string guid = "11111111-2222-3333-4444-555555555555";
  const Json::Value first = CloudCaller(cloud).registerDevice(guid);
  ASSERT_TRUE(isNineDigitCode(first["code"].asString())) << first;
  cloud.stop();
  ASSERT_TRUE(fs::exists(cloud.dir() / "devices.sqlite"));
  ASSERT_TRUE(cloud.start()) << cloud.output();
  const Json::Value again = CloudCaller(cloud).registerDevice(guid);
  EXPECT_EQ(again["code"], first["code"]);
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["clientId"], first["clientId"]);
  ASSERT_EQ(cloud.devices().size(), 1u);
  EXPECT_EQ(cloud.devices()[0]["code"], first["code"]);
}

// A folder an older zr-cloud made: its configuration names "devicesFile"
// and the table holds devices whose codes users and settings rely on.
TEST(CloudDeviceStore, AnOlderFoldersDeviceTableMovesInWithItsCodes) {
  test::CloudServer cloud;
  ASSERT_TRUE(cloud.start()) << cloud.output();
  cloud.stop();
  for (const char* name : {"devices.sqlite", "devices.sqlite-wal", "devices.sqlite-shm"}) {
    fs::remove(cloud.dir() / name);
  }
  cloud.updateConfig([](Json::Value& config) { config["devicesFile"] = "devices.json"; });
  const Json::Value legacy = test::parseJsonText(R"([
    {"guid": "aaaaaaaa-1111-4222-8333-444444444444", "id": 3, "code": "512345678",
     "clientId": "pc-0123456789abcdef", "info": {"id": 3, "deviceName": "old PC"}},
    {"guid": "bbbbbbbb-1111-4222-8333-444444444444", "id": 8, "code": "612345678",
     "clientId": "ctl-0123456789abcdef", "info": {"deviceType": "controller"}}
  ])");
  std::ofstream(cloud.dir() / "devices.json") << base::writeStyledJson(legacy);

  ASSERT_TRUE(cloud.start()) << cloud.output();
  EXPECT_FALSE(fs::exists(cloud.dir() / "devices.json"));
  EXPECT_TRUE(fs::exists(cloud.dir() / "devices.json.migrated"));
  Json::Value devices = cloud.devices();
  ASSERT_EQ(devices.size(), 2u) << devices;
  for (Json::ArrayIndex i = 0; i < 2; ++i) {
    EXPECT_EQ(devices[i]["guid"], legacy[i]["guid"]);
    EXPECT_EQ(devices[i]["id"], legacy[i]["id"]);
    EXPECT_EQ(devices[i]["code"], legacy[i]["code"]);
    EXPECT_EQ(devices[i]["clientId"], legacy[i]["clientId"]);
  }
  EXPECT_EQ(devices[0]["info"]["deviceName"].asString(), "old PC");

  // The old PC registering again keeps everything; the old controller finds
  // it by its old code; a new device gets a new id and another code.
  CloudCaller caller(cloud);
  const Json::Value pc = caller.registerDevice(legacy[0]["guid"].asString());
  EXPECT_EQ(pc["code"], legacy[0]["code"]);
  EXPECT_EQ(pc["id"], legacy[0]["id"]);
  EXPECT_EQ(pc["clientId"], legacy[0]["clientId"]);
  const Json::Value found = caller.lookUp(legacy[1]["guid"].asString(), "512345678");
  EXPECT_EQ(found["pcClientId"], legacy[0]["clientId"]);
  EXPECT_EQ(found["clientId"], legacy[1]["clientId"]);
  const Json::Value fresh = caller.registerDevice("cccccccc-1111-4222-8333-444444444444");
  EXPECT_GT(fresh["id"].asInt(), 8);
  EXPECT_NE(fresh["code"], legacy[0]["code"]);
  EXPECT_NE(fresh["code"], legacy[1]["code"]);

  // Moved once: a restart reads no table and duplicates nothing.
  cloud.stop();
  ASSERT_TRUE(cloud.start()) << cloud.output();
  EXPECT_EQ(cloud.devices().size(), 3u);
}

TEST(CloudDeviceStore, AMalformedOldDeviceTableStopsTheStartAndStays) {
  test::CloudServer cloud;
  ASSERT_TRUE(cloud.start()) << cloud.output();
  cloud.stop();
  std::ofstream(cloud.dir() / "devices.json") << "[{ not json";
  EXPECT_FALSE(cloud.start());
  EXPECT_NE(cloud.output().find("devices.json is malformed"), std::string::npos) << cloud.output();
  EXPECT_TRUE(fs::exists(cloud.dir() / "devices.json"));
}

// Two zr-cloud processes on one store, SQLite (one folder) or PostgreSQL (one
// database): each registers devices of its own, and both register a few of
// the same GUIDs, all at once.
class SharedStoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    first_ = std::make_unique<test::CloudServer>();
    if (std::string(GetParam()) == "postgres") {
      if (!postgres_.available()) GTEST_SKIP() << postgres_.unavailableReason();
      ASSERT_TRUE(postgres_.start()) << postgres_.log();
      first_->usePostgres(postgres_.connectionString());
    }
    ASSERT_TRUE(first_->start()) << first_->output();
    second_ = test::CloudServer::besideOf(*first_);
    ASSERT_TRUE(second_->start()) << second_->output();
  }
  void TearDown() override {
    // The servers go before the database they use.
    second_.reset();
    first_.reset();
    postgres_.stop();
  }

  test::PostgresServer postgres_;
  std::unique_ptr<test::CloudServer> first_;
  std::unique_ptr<test::CloudServer> second_;
};

TEST_P(SharedStoreTest, ProcessesRegisterAtOnceWithoutDuplicateCodesAndFindEachOthersDevices) {
  constexpr int kOwn = 20, kShared = 5;
  auto guid = [](const std::string& kind, int i) {
    char text[64];
    snprintf(text, sizeof(text), "%08x-0000-4000-8000-%012d", kind == "first" ? 1 : kind == "second" ? 2 : 3, i);
    return std::string(text);
  };
  // Each thread's answers by GUID.
  std::map<std::string, Json::Value> answers[2];
  auto registerAll = [&](int which) {
    CloudCaller caller(which == 0 ? *first_ : *second_);
    for (int i = 0; i < kOwn; ++i) {
      answers[which][guid(which == 0 ? "first" : "second", i)] =
          caller.registerDevice(guid(which == 0 ? "first" : "second", i));
      if (i % 4 == 0) answers[which][guid("shared", i / 4)] = caller.registerDevice(guid("shared", i / 4));
    }
  };
  std::thread other(registerAll, 1);
  registerAll(0);
  other.join();

  std::set<std::string> codes, clientIds;
  std::map<std::string, std::string> codeOf;
  for (const auto& byGuid : answers) {
    for (const auto& [deviceGuid, answer] : byGuid) {
      ASSERT_TRUE(isNineDigitCode(answer["code"].asString())) << deviceGuid << ": " << answer;
      auto [it, added] = codeOf.emplace(deviceGuid, answer["code"].asString());
      // A GUID both registered has one device: the same code from either.
      EXPECT_EQ(it->second, answer["code"].asString()) << deviceGuid;
      if (added) {
        codes.insert(answer["code"].asString());
        clientIds.insert(answer["clientId"].asString());
      }
    }
  }
  ASSERT_EQ(codeOf.size(), size_t(2 * kOwn + kShared));
  EXPECT_EQ(codes.size(), codeOf.size()) << "a code was handed to two devices";
  EXPECT_EQ(clientIds.size(), codeOf.size()) << "a client id was handed to two devices";

  // The store holds exactly these devices, once each, and it is the one
  // configured: with a database, no SQLite file appears in the folder.
  const Json::Value devices = first_->devices();
  ASSERT_EQ(devices.size(), codeOf.size()) << devices;
  for (const auto& device : devices) EXPECT_EQ(codeOf[device["guid"].asString()], device["code"].asString());
  EXPECT_EQ(fs::exists(first_->dir() / "devices.sqlite"), std::string(GetParam()) == "sqlite");

  // A PC registered through the first is found through the second by a
  // controlling device that registered there, and the other way round.
  const std::string pcOfFirst = guid("first", 7), pcOfSecond = guid("second", 3);
  const Json::Value viewer = CloudCaller(*second_).registerDevice("dddddddd-0000-4000-8000-000000000001", true);
  const Json::Value foundThroughSecond =
      CloudCaller(*second_).lookUp("dddddddd-0000-4000-8000-000000000001", codeOf[pcOfFirst]);
  EXPECT_EQ(foundThroughSecond["pcClientId"], answers[0][pcOfFirst]["clientId"]);
  EXPECT_EQ(foundThroughSecond["clientId"], viewer["clientId"]);
  const Json::Value foundThroughFirst =
      CloudCaller(*first_).lookUp("dddddddd-0000-4000-8000-000000000001", codeOf[pcOfSecond]);
  EXPECT_EQ(foundThroughFirst["pcClientId"], answers[1][pcOfSecond]["clientId"]);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
