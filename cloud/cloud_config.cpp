/*
 * Turns the [Cloud] settings into the values a request uses. CloudConfig::read copies each setting
 * once into a plain snapshot, and the checked functions judge that snapshot. Each returns the
 * value, or logs one line naming the setting and returns an empty result that callers read as
 * unusable.
 */
#include "cloud/cloud_config.h"

#include <fstream>
#include <sstream>

#include "base/logging.h"

namespace cloud {

namespace {

// Both symmetric keys must reach this length: a 23-character key is refused whole, and longer ones
// pass unchanged.
constexpr size_t kSymmetricKeyBytes = 24;

// Logs but still returns the value, so an empty setting comes back empty and the caller's own
// emptiness check stops the request.
std::string requiredSetting(const std::string& value, const char* key) {
  if (value.empty()) LOG(ERROR) << "Cloud setting \"" << key << "\" is empty; the request cannot be made";
  return value;
}

std::string symmetricKey(const std::string& value, const char* key) {
  if (value.size() < kSymmetricKeyBytes) {
    LOG(ERROR) << "Cloud setting \"" << key << "\" is " << (value.empty() ? "empty" : "too short")
               << "; it needs at least " << kSymmetricKeyBytes << " characters";
    // Returning empty instead of the short key makes callers treat a short key exactly like a
    // missing one.
    return {};
  }
  return value;
}

std::filesystem::path fileSetting(const std::filesystem::path& value, const char* key) {
  if (value.empty()) LOG(ERROR) << "Cloud setting \"" << key << "\" is empty";
  return value;
}

}  // namespace

CloudConfig CloudConfig::read(const settings::Settings& settings) {
  CloudConfig config;
  config.endpoint = settings.getCloudEndpoint();
  config.logEndpoint = settings.getCloudLogEndpoint();
  // Only the two file settings go through resolveProgramPath; the other values are kept exactly as
  // read.
  config.publicKeyFile = settings.resolveProgramPath(settings.getCloudPublicKeyFile());
  config.responseKey = settings.getCloudResponseKey();
  config.reportKey = settings.getCloudReportKey();
  config.caFile = settings.resolveProgramPath(settings.getCloudCaFile());
  return config;
}

std::string checkedEndpoint(const CloudConfig& config) {
  std::string endpoint = requiredSetting(config.endpoint, "Endpoint");
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::string checkedLogEndpoint(const CloudConfig& config) { return requiredSetting(config.logEndpoint, "LogEndpoint"); }

std::string checkedResponseKey(const CloudConfig& config) { return symmetricKey(config.responseKey, "ResponseKey"); }

std::string checkedReportKey(const CloudConfig& config) { return symmetricKey(config.reportKey, "ReportKey"); }

std::filesystem::path checkedCaFile(const CloudConfig& config) { return fileSetting(config.caFile, "CaFile"); }

PublicKey checkedServiceKey(const CloudConfig& config) {
  const std::filesystem::path file = fileSetting(config.publicKeyFile, "PublicKeyFile");
  // fileSetting has already logged the empty path, so this returns null without a second line.
  if (file.empty()) return nullptr;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the stream failed, and an empty file gives no text; both
  // end with the same log line.
  if (!in || text.str().empty()) {
    LOG(ERROR) << "Cloud public key file " << file << " cannot be read";
    return nullptr;
  }
  PublicKey key = loadPublicKey(text.str());
  if (!key) LOG(ERROR) << "Cloud public key (setting \"PublicKeyFile\") is not an RSA public key in PEM form";
  return key;
}

}  // namespace cloud
