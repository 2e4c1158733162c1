// The cloud service and log service behind zr-cloud.
//
// Configuration: <dir>/zr-cloud.json (written by `zr-cloud --init`). Files it
// names are relative to <dir>. The "behaviour", "restrictedCodes", "router"
// and "lookupLimit" members are read again for every request, so a test can
// change them while the server runs; ports and key material are read once at
// start.
//
// Cloud service (HTTPS on 127.0.0.1:cloudPort), answers are JSON envelopes
// {"code", "msg", "data"} with "data" sealed by the response key:
//   /                         200 "ok" (the proxy test's target)
//   /remoteGenerator.xhtml    registers the device of the sealed body by its
//                             "guid"; a known GUID keeps its id, nine-digit
//                             code and client id (kept in the device store,
//                             device_store.h)
//   /remoteActive.xhtml       broker parameters for the sealed {"code"}
//                             (query "params", else the body); 210010 for a
//                             code in "restrictedCodes"
//   /remoteClientVerify.xhtml the update state "update.code" for the sealed
//                             query "params"
//   /remoteLookup.xhtml       for a registered controlling device: the PC
//                             holding the sealed {"guid","code"}'s code, its
//                             client id and the broker; rate-limited per
//                             asking GUID and per source address
//                             ("lookupLimit"); see README.md
// Log service (plain HTTP on 127.0.0.1:logPort):
//   POST /log/info/uploadLog.go  opens the body with the report key and
//                                appends {"time","body","report"} as one line
//                                to usageLogFile
// Every cloud request is appended to requestLogFile as one JSON line
// {"path","query","params"(opened document or null)} for tests to read.
//
// Threads: the servers call handle*() on their connection threads; the
// look-up limits and the log files are guarded by one mutex, the device
// store guards itself (and is shared with other zr-cloud processes through
// its file or database). Owned by main(), which outlives both servers.
#pragma once

#include <json/json.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/cloud/device_store.h"
#include "server/cloud/http_server.h"
#include "server/common/token_bucket.h"

namespace zrcloud {

constexpr char kConfigFileName[] = "zr-cloud.json";

class CloudService {
 public:
  explicit CloudService(std::filesystem::path dir);
  ~CloudService();

  // Loads the configuration and the private key and opens the device store
  // (moving an older zr-cloud's device table into it once, when
  // |migrate|). False with |error| set when something is missing or
  // malformed or the store cannot be opened.
  bool load(std::string* error, bool migrate = true);

  // Every registered device; false with |error| when the store fails.
  bool listDevices(std::vector<Device>* devices, std::string* error) { return store_->list(devices, error); }

  int cloudPort() const { return config_["cloudPort"].asInt(); }
  int logPort() const { return config_["logPort"].asInt(); }
  std::filesystem::path certFile() const { return file("certFile"); }
  std::filesystem::path keyFile() const { return file("keyFile"); }

  HttpResponse handleCloud(const HttpRequest& request);
  HttpResponse handleLog(const HttpRequest& request);

  // Opens a `params` text sealed with the service public key; false when it
  // does not open or is not a JSON object.
  bool openParams(const std::string& sealed, Json::Value* document) const;

 private:
  std::filesystem::path file(const char* key) const;
  Json::Value currentConfig() const;  // re-read for each request; falls back to the loaded one
  HttpResponse sealedAnswer(const Json::Value& data) const;
  HttpResponse generator(const HttpRequest& request, const Json::Value& config, Json::Value* params);
  HttpResponse active(const HttpRequest& request, const Json::Value& config, Json::Value* params);
  HttpResponse verify(const HttpRequest& request, const Json::Value& config, Json::Value* params);
  HttpResponse lookup(const HttpRequest& request, const Json::Value& config, Json::Value* params);
  // The look-up token buckets of one kind (asking GUIDs, source addresses).
  // A changed limit in the configuration replaces them with empty ones, so
  // changing it never hands out a fresh burst.
  struct LookupBuckets {
    double perMinute = 0;  // the limit the buckets were made with
    double burst = 0;
    std::map<std::string, server::TokenBucket> byKey;
  };
  // Takes one look-up token of |key| from |buckets|, (re)made for |perMinute|
  // and |burst|; false, with |retryAfter| in seconds, when none is left.
  bool takeLookupToken(LookupBuckets& buckets, const std::string& key, double perMinute, double burst, int* retryAfter);
  Json::Value brokerParameters(const Json::Value& config, const std::string& clientId) const;
  void appendLine(const std::filesystem::path& file, const Json::Value& line);

  std::filesystem::path dir_;
  Json::Value config_;
  EVP_PKEY* privateKey_ = nullptr;
  std::string responseKey_;
  std::string reportKey_;
  mutable std::mutex mutex_;
  std::unique_ptr<DeviceStore> store_;
  int verifyRequests_ = 0;
  LookupBuckets guidBuckets_;
  LookupBuckets addressBuckets_;
};

}  // namespace zrcloud
