/*
 * Serves the cloud's HTTP paths: registering a device by GUID, handing out broker parameters for a
 * connection code, answering version checks and logging sealed usage reports. Request params
 * arrive RSA-encrypted and are opened with the private key; answers are sealed with responseKey_,
 * and reports opened with reportKey_. load must succeed first, since it reads the configuration,
 * the keys and the private key and opens the device store. mutex_ guards the state that requests
 * share: the verify counter, the look-up buckets and the appended logs.
 */
#include "server/cloud/cloud_service.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/json.h"
#include "cloud/client_version.h"
#include "cloud/sealing.h"
#include "server/cloud/key_material.h"

namespace zrcloud {

namespace {

constexpr int kCodeRestricted = 210010;
constexpr int kCodeRefused = 2;
constexpr int kCodeNotRegistered = 3;
constexpr int kCodeTooMany = 4;

// Look-up limits unless "lookupLimit" says otherwise: per asking GUID five at
// once and one more every six seconds; per source address four times that,
// so one address may serve a few devices.
constexpr double kLookupBurst = 5;
constexpr double kLookupPerMinute = 10;
constexpr double kLookupAddressBurst = 20;
constexpr double kLookupAddressPerMinute = 40;
constexpr size_t kMaxLookupBuckets = 4096;
// A sealed {"guid","code"} is a few hundred bytes; anything far beyond that is
// not worth an RSA decryption.
constexpr size_t kMaxLookupParams = 8192;
// A GUID is 36 characters; a longer one is refused before it reaches the
// device store.
constexpr size_t kMaxGuidLength = 128;

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

HttpResponse jsonAnswer(const Json::Value& envelope, int status = 200) {
  HttpResponse response;
  response.status = status;
  response.body = base::writeCompactJson(envelope);
  return response;
}

// Refusals and plain answers share the {"code","msg"} envelope; |status| is the HTTP status, 200
// unless a caller says otherwise, so most refusals travel as successful HTTP answers with a
// non-zero code.
HttpResponse refusal(int code, const std::string& message, int status = 200) {
  Json::Value envelope;
  envelope["code"] = code;
  envelope["msg"] = message;
  return jsonAnswer(envelope, status);
}

// The device store failed (a database down, a file locked for too long):
// one log line here, and an answer the device retries like any outage.
HttpResponse storeFailure(const std::string& error) {
  std::cerr << "zr-cloud: the device store failed: " << error << std::endl;
  return refusal(500, "the device store failed", 503);
}

std::string textMember(const Json::Value& object, const char* key) {
  std::string text;
  base::readJsonString(object, key, &text);
  return text;
}

// The object member |key| of the configuration; an empty object when it is
// missing or not an object, so that reads below it never throw.
const Json::Value& objectMember(const Json::Value& object, const char* key) {
  static const Json::Value empty(Json::objectValue);
  const Json::Value* member = base::jsonMember(object, key);
  return member && member->isObject() ? *member : empty;
}

}  // namespace

CloudService::CloudService(std::filesystem::path dir) : dir_(std::move(dir)) {}

CloudService::~CloudService() {
  if (privateKey_) EVP_PKEY_free(privateKey_);
}

// A relative configured path is taken from the service folder, e.g. "logs/requests.log" becomes
// dir_/logs/requests.log; an absolute one is used as it is, and a missing member gives an empty
// path, which appendLine treats as no log.
std::filesystem::path CloudService::file(const char* key) const {
  std::filesystem::path path = textMember(config_, key);
  return path.empty() || path.is_absolute() ? path : dir_ / path;
}

bool CloudService::load(std::string* error, bool migrate) {
  if (!base::parseJson(readWholeFile(dir_ / kConfigFileName), &config_) || !config_.isObject()) {
    *error = "cannot read " + (dir_ / kConfigFileName).string() + " (run zr-cloud --init first)";
    return false;
  }
  for (const char* key : {"cloudPort", "logPort"}) {
    if (!config_[key].isInt() || config_[key].asInt() < 0 || config_[key].asInt() > 65535) {
      *error = std::string("configuration member \"") + key + "\" is not a port number";
      return false;
    }
  }
  responseKey_ = textMember(config_, "responseKey");
  reportKey_ = textMember(config_, "reportKey");
  if (responseKey_.size() < 24 || reportKey_.size() < 24) {
    *error = "responseKey and reportKey must have at least 24 characters";
    return false;
  }
  // The PEM is parsed through a memory BIO that is freed whether or not parsing succeeded; a
  // missing file gives an empty buffer and so the error below.
  std::string pem = readWholeFile(file("privateKeyFile"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  privateKey_ = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio) BIO_free(bio);
  if (!privateKey_) {
    *error = "cannot read the service private key " + file("privateKeyFile").string();
    return false;
  }
  store_ = openDeviceStore(dir_, config_, error);
  if (!store_) return false;
  // A folder made by an older zr-cloud keeps its devices in a JSON table
  // ("devicesFile", devices.json); they move into the store with their codes,
  // which users and stored settings rely on.
  std::filesystem::path legacy = file("devicesFile");
  if (legacy.empty()) legacy = dir_ / "devices.json";
  int added = 0;
  if (migrate && !migrateDeviceFile(*store_, legacy, &added, error)) return false;
  if (added > 0)
    std::cerr << "zr-cloud: moved " << added << " devices from " << legacy << " into the store" << std::endl;
  return true;
}

// Rereads the configuration on every call, so an edit takes effect at the next request; when the
// file no longer parses as an object, the configuration read by load is used.
Json::Value CloudService::currentConfig() const {
  Json::Value config;
  if (base::parseJson(readWholeFile(dir_ / kConfigFileName), &config) && config.isObject()) return config;
  return config_;
}

// Undoes URL escapes and lenient base64 to get the cipher, which must be a non-empty whole number
// of key-sized blocks; each block is decrypted on its own with PKCS#1 v1.5 padding and the pieces
// are joined. With a 2048-bit key a block is 256 bytes, so 512 bytes give two pieces.
bool CloudService::openParams(const std::string& sealed, Json::Value* document) const {
  bool escapesOk = true;
  std::string cipher = cloud::base64DecodeLenient(cloud::urlDecode(sealed, &escapesOk));
  const size_t size = size_t(EVP_PKEY_get_size(privateKey_));
  if (!escapesOk || cipher.empty() || cipher.size() % size != 0) return false;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(privateKey_, nullptr);
  bool ok =
      context && EVP_PKEY_decrypt_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
  std::string plain;
  for (size_t at = 0; ok && at < cipher.size(); at += size) {
    std::string piece(size, '\0');
    size_t length = size;
    ok = EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(piece.data()), &length,
                          reinterpret_cast<const unsigned char*>(cipher.data()) + at, size) == 1;
    // A failed block appends nothing and ends the loop, and the result is then false before any
    // parse.
    plain.append(piece.data(), ok ? length : 0);
  }
  if (context) EVP_PKEY_CTX_free(context);
  return ok && base::parseJson(plain, document) && document->isObject();
}

HttpResponse CloudService::sealedAnswer(const Json::Value& data) const {
  Json::Value envelope;
  envelope["code"] = 0;
  envelope["msg"] = "success";
  envelope["data"] = cloud::desSeal(responseKey_, base::writeStyledJson(data));
  return jsonAnswer(envelope);
}

// Dispatches on the path using the configuration as read now, then logs every request, refused
// ones included, as a JSON line with the opened params (null when they did not open) and the HTTP
// status.
HttpResponse CloudService::handleCloud(const HttpRequest& request) {
  Json::Value config = currentConfig();
  Json::Value params;  // stays null unless a request's params opened
  HttpResponse response;
  if (request.path == "/" || request.path.empty()) {
    response = HttpResponse{200, "text/plain", "ok\n", {}};
  } else if (request.path == "/remoteGenerator.xhtml") {
    response = generator(request, config, &params);
  } else if (request.path == "/remoteActive.xhtml") {
    response = active(request, config, &params);
  } else if (request.path == "/remoteClientVerify.xhtml") {
    response = verify(request, config, &params);
  } else if (request.path == "/remoteLookup.xhtml") {
    response = lookup(request, config, &params);
  } else {
    response = refusal(404, "no such path", 404);
  }
  Json::Value line;
  line["time"] = Json::Int64(time(nullptr));
  line["method"] = request.method;
  line["path"] = request.path;
  line["query"] = request.query;
  line["params"] = params;
  line["status"] = response.status;
  appendLine(file("requestLogFile"), line);
  std::cerr << "zr-cloud: " << request.method << " " << request.path << " -> " << response.status << std::endl;
  return response;
}

// Refusals come before registration in this order: params that do not open, a configured
// generatorRefusal with a non-zero code, then a missing or over-long guid.
HttpResponse CloudService::generator(const HttpRequest& request, const Json::Value& config, Json::Value* params) {
  if (!openParams(request.body, params)) {
    *params = Json::Value();
    return refusal(kCodeRefused, "params do not open", 400);
  }
  const Json::Value& behaviour = objectMember(config, "behaviour");
  const Json::Value& refusalSetting = behaviour["generatorRefusal"];
  if (refusalSetting.isObject() && refusalSetting["code"].isInt() && refusalSetting["code"].asInt() != 0) {
    return refusal(refusalSetting["code"].asInt(), textMember(refusalSetting, "msg"));
  }
  std::string guid = textMember(*params, "guid");
  if (guid.empty()) return refusal(kCodeRefused, "the document has no guid");
  if (guid.size() > kMaxGuidLength) return refusal(kCodeRefused, "the guid is too long");

  // The stored info is the client's "info" object with "reMark" copied to "remark" when that is
  // absent and dropped either way, the client's "id" removed and fixed public-address fields set;
  // the store's id is then written in.
  Json::Value info = (*params)["info"].isObject() ? (*params)["info"] : Json::Value(Json::objectValue);
  if (info.isMember("reMark") && !info.isMember("remark")) info["remark"] = info["reMark"];
  info.removeMember("reMark");
  info.removeMember("id");
  info["publicIp"] = "127.0.0.1";
  info["publicIpAddress"] = "loopback";
  info["publicIpIsp"] = "local";
  info["relayProtocolVer"] = 2;
  const bool controller = textMember(info, "deviceType") == "controller";
  std::string error;
  // The prefix given to registerDevice is "ctl-" when info's deviceType is "controller", else
  // "pc-"; a store failure becomes a 503.
  std::optional<Device> device = store_->registerDevice(guid, controller ? "ctl-" : "pc-", info, &error);
  if (!device) return storeFailure(error);
  info["id"] = Json::Int64(device->id);

  Json::Value data;
  data["id"] = Json::Int64(device->id);
  data["code"] = base::jsonBool(behaviour, "generatorEmptyCode") ? std::string() : device->code;
  data["clientId"] = device->clientId;
  data["online"] = 1;
  data["bind"] = 0;
  if (!base::jsonBool(behaviour, "generatorOmitInfo")) data["info"] = info;
  return sealedAnswer(data);
}

Json::Value CloudService::brokerParameters(const Json::Value& config, const std::string& clientId) const {
  const Json::Value& broker = objectMember(config, "broker");
  Json::Value data;
  data["endPoint"] = broker.isMember("endPoint") ? broker["endPoint"] : Json::Value("127.0.0.1");
  data["port"] = broker.isMember("port") ? broker["port"] : Json::Value(1883);
  data["clientId"] = clientId;
  data["username"] = broker["username"];
  data["password"] = broker["password"];
  data["parentTopic"] = broker.isMember("parentTopic") ? broker["parentTopic"] : Json::Value("Topic_remote");
  data["keepAliveInterval"] = broker.isMember("keepAliveInterval") ? broker["keepAliveInterval"] : Json::Value(60);
  data["cleanSession"] = broker.isMember("cleanSession") ? broker["cleanSession"] : Json::Value(true);
  data["qos"] = 0;
  data["mq4IotTopic"] = "";
  data["instanceId"] = "";
  return data;
}

HttpResponse CloudService::active(const HttpRequest& request, const Json::Value& config, Json::Value* params) {
  bool inQuery = false;
  // Params come from the query when it has a non-empty "params" member, else from the body.
  std::string sealed = request.queryValue("params", &inQuery);
  if (!openParams(inQuery && !sealed.empty() ? sealed : request.body, params)) {
    *params = Json::Value();
    return refusal(kCodeRefused, "params do not open", 400);
  }
  std::string code = textMember(*params, "code");
  // A restricted code is refused before the store is asked.
  for (const auto& restricted : config["restrictedCodes"]) {
    if (restricted.isString() && restricted.asString() == code) return refusal(kCodeRestricted, "service restricted");
  }
  std::string error;
  // An empty code skips the store and is refused as unknown; a non-empty error is answered as an
  // outage before a missing device counts as an unknown code.
  std::optional<Device> pc = code.empty() ? std::nullopt : store_->findByCode(code, &error);
  if (!error.empty()) return storeFailure(error);
  if (!pc) return refusal(kCodeRefused, "unknown connection code");
  return sealedAnswer(brokerParameters(config, pc->clientId));
}

HttpResponse CloudService::verify(const HttpRequest& request, const Json::Value& config, Json::Value* params) {
  const Json::Value& behaviour = objectMember(config, "behaviour");
  {
    // Every verify request is counted, including ones whose params do not open; with
    // failFirstVerify 2 the first two get a 503 and the third is answered normally.
    std::lock_guard lock(mutex_);
    ++verifyRequests_;
    if (behaviour["failFirstVerify"].isInt() && verifyRequests_ <= behaviour["failFirstVerify"].asInt()) {
      return refusal(500, "failing on purpose", 503);
    }
  }
  if (!openParams(request.queryValue("params"), params)) {
    *params = Json::Value();
    return refusal(kCodeRefused, "params do not open", 400);
  }
  const Json::Value& update = objectMember(config, "update");
  Json::Value data;
  // The update code defaults to 0 and the latest version to the built-in client version; the same
  // version is given under each of the keys "1" to "6".
  data["code"] = update["code"].isInt() ? update["code"].asInt() : 0;
  data["msg"] = "";
  std::string latest = cloud::kClientVersion;
  base::readJsonString(update, "latestVersion", &latest);
  for (const char* platform : {"1", "2", "3", "4", "5", "6"}) data["clientLatestVersion"][platform] = latest;
  data["clientRelayserverLogSwitch"] = 0;
  return sealedAnswer(data);
}

namespace {

// The look-up limit of one kind from "lookupLimit": |burst| look-ups at once,
// |perMinute| coming back each minute. A missing, non-numeric or non-positive
// value takes the default, so a mistyped limit never turns the limit off.
void readLimit(const Json::Value& limit, const char* burstKey, const char* rateKey, double defaultBurst,
               double defaultPerMinute, double* burst, double* perMinute) {
  auto positive = [&](const char* key, double fallback) {
    const Json::Value* member = base::jsonMember(limit, key);
    return member && member->isNumeric() && member->asDouble() > 0 ? member->asDouble() : fallback;
  };
  *burst = std::max(1.0, positive(burstKey, defaultBurst));
  *perMinute = positive(rateKey, defaultPerMinute);
}

}  // namespace

// Takes one token from |key|'s bucket; the caller holds mutex_. When the rate or burst differs
// from those the buckets were made with, every known bucket is rebuilt for the new values and
// charged a whole burst, so a change of limits does not hand recent askers a fresh burst.
bool CloudService::takeLookupToken(LookupBuckets& buckets, const std::string& key, double perMinute, double burst,
                                   int* retryAfter) {
  const auto now = server::TokenBucket::Clock::now();
  const double rate = perMinute / 60.0;
  if (buckets.perMinute != perMinute || buckets.burst != burst) {
    for (auto& [name, bucket] : buckets.byKey) {
      bucket = server::TokenBucket(rate, burst, now);
      bucket.take(burst, now);
    }
    buckets.perMinute = perMinute;
    buckets.burst = burst;
  }
  // Full buckets remember nothing; dropping them keeps the table as small
  // as the set of recent askers.
  if (buckets.byKey.size() > kMaxLookupBuckets) {
    for (auto it = buckets.byKey.begin(); it != buckets.byKey.end();) {
      it = it->second.full(now) ? buckets.byKey.erase(it) : std::next(it);
    }
  }
  auto it = buckets.byKey.try_emplace(key, rate, burst, now).first;
  if (it->second.tryTake(now)) return true;
  // The worst case for one token to come back, in whole seconds.
  *retryAfter = std::max(1, static_cast<int>(std::ceil(60.0 / perMinute)));
  return false;
}

HttpResponse CloudService::lookup(const HttpRequest& request, const Json::Value& config, Json::Value* params) {
  const Json::Value& limit = objectMember(config, "lookupLimit");
  double guidBurst = 0, guidPerMinute = 0, addressBurst = 0, addressPerMinute = 0;
  readLimit(limit, "burst", "perMinute", kLookupBurst, kLookupPerMinute, &guidBurst, &guidPerMinute);
  readLimit(limit, "addressBurst", "addressPerMinute", kLookupAddressBurst, kLookupAddressPerMinute, &addressBurst,
            &addressPerMinute);
  const std::string address = request.peer.substr(0, request.peer.rfind(':'));

  int retryAfter = 0;
  auto limited = [&] {
    Json::Value envelope;
    envelope["code"] = kCodeTooMany;
    envelope["msg"] = "too many look-ups";
    envelope["retryAfter"] = retryAfter;
    envelope["data"]["retryAfter"] = retryAfter;
    return jsonAnswer(envelope);
  };
  {
    // Every look-up from an address counts, also one that does not open or
    // names no device: guessing GUIDs or codes costs the guesser.
    std::lock_guard lock(mutex_);
    if (!takeLookupToken(addressBuckets_, address, addressPerMinute, addressBurst, &retryAfter)) return limited();
  }

  bool inQuery = false;
  const std::string sealed = request.queryValue("params", &inQuery);
  // Only a query "params" of at most kMaxLookupParams bytes is decrypted; a body is not read here.
  if (!inQuery || sealed.size() > kMaxLookupParams || !openParams(sealed, params)) {
    *params = Json::Value();
    return refusal(kCodeRefused, "params do not open", 400);
  }
  const std::string guid = textMember(*params, "guid");
  const std::string code = textMember(*params, "code");
  std::string error;
  // An empty or over-long guid skips the store and counts as not registered; the guid limit is
  // charged only for a registered asker, so unknown GUIDs cost only the address limit.
  std::optional<Device> asker =
      guid.empty() || guid.size() > kMaxGuidLength ? std::nullopt : store_->findByGuid(guid, &error);
  if (!error.empty()) return storeFailure(error);
  if (!asker) return refusal(kCodeNotRegistered, "device not registered");
  {
    std::lock_guard lock(mutex_);
    if (!takeLookupToken(guidBuckets_, guid, guidPerMinute, guidBurst, &retryAfter)) return limited();
  }
  // The code is looked up before the restricted list is checked, so a store failure is answered as
  // an outage even for a restricted code.
  std::optional<Device> pc = code.empty() ? std::nullopt : store_->findByCode(code, &error);
  if (!error.empty()) return storeFailure(error);
  for (const auto& restricted : config["restrictedCodes"]) {
    if (restricted.isString() && restricted.asString() == code) return refusal(kCodeRestricted, "service restricted");
  }
  if (!pc) return refusal(kCodeRefused, "unknown connection code");
  // The broker parameters carry the asker's client id, with the found device's client id in
  // pcClientId and the configured router.
  Json::Value data = brokerParameters(config, asker->clientId);
  data["pcClientId"] = pc->clientId;
  data["router"] = textMember(config, "router");
  return sealedAnswer(data);
}

HttpResponse CloudService::handleLog(const HttpRequest& request) {
  HttpResponse response;
  // Only a POST to the upload path is served; the body is opened with reportKey_ and must be a
  // JSON object.
  if (request.path != "/log/info/uploadLog.go" || request.method != "POST") {
    response = refusal(404, "no such path", 404);
  } else {
    Json::Value report;
    if (!base::parseJson(cloud::desOpen(reportKey_, request.body), &report) || !report.isObject()) {
      response = refusal(1, "the report does not open", 400);
    } else {
      Json::Value line;
      line["time"] = Json::Int64(time(nullptr));
      line["query"] = request.query;
      line["body"] = request.body;
      line["report"] = report;
      appendLine(file("usageLogFile"), line);
      response = refusal(0, "success");
    }
  }
  std::cerr << "zr-cloud log: " << request.method << " " << request.path << " -> " << response.status << std::endl;
  return response;
}

void CloudService::appendLine(const std::filesystem::path& path, const Json::Value& line) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << base::writeCompactJson(line) << "\n";
  out.close();
  std::error_code ignored;
  // Each append narrows the file to owner read and write, ignoring errors; a file the stream
  // cannot open gets no line and raises no error.
  std::filesystem::permissions(path, std::filesystem::perms(0600), std::filesystem::perm_options::replace, ignored);
}

}  // namespace zrcloud
