#include "cloud/cloud_config.h"

#include <fstream>
#include <sstream>

#include "base/logging.h"

namespace cloud {

namespace {

constexpr size_t kSymmetricKeyBytes = 24;

std::string requiredSetting(const std::string& value, const char* key) {
  if (value.empty()) LOG(ERROR) << "Cloud setting \"" << key << "\" is empty; the request cannot be made";
  return value;
}

std::string symmetricKey(const std::string& value, const char* key) {
  if (value.size() < kSymmetricKeyBytes) {
    LOG(ERROR) << "Cloud setting \"" << key << "\" is " << (value.empty() ? "empty" : "too short")
               << "; it needs at least " << kSymmetricKeyBytes << " characters";
    return {};
  }
  return value;
}

std::filesystem::path fileSetting(const settings::Settings& settings, const std::string& value, const char* key) {
  if (value.empty()) {
    LOG(ERROR) << "Cloud setting \"" << key << "\" is empty";
    return {};
  }
  return settings.resolveProgramPath(value);
}

}  // namespace

std::string cloudEndpoint(const settings::Settings& settings) {
  std::string endpoint = requiredSetting(settings.getCloudEndpoint(), "Endpoint");
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::string cloudLogEndpoint(const settings::Settings& settings) {
  return requiredSetting(settings.getCloudLogEndpoint(), "LogEndpoint");
}

std::string cloudResponseKey(const settings::Settings& settings) {
  return symmetricKey(settings.getCloudResponseKey(), "ResponseKey");
}

std::string cloudReportKey(const settings::Settings& settings) {
  return symmetricKey(settings.getCloudReportKey(), "ReportKey");
}

std::filesystem::path cloudCaFile(const settings::Settings& settings) {
  return fileSetting(settings, settings.getCloudCaFile(), "CaFile");
}

std::string buildPublicKeyPem(const settings::Settings& settings) {
  std::filesystem::path file = fileSetting(settings, settings.getCloudPublicKeyFile(), "PublicKeyFile");
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    LOG(ERROR) << "Cloud public key file " << file << " cannot be read";
    return {};
  }
  return text.str();
}

std::string sealParams(std::string_view document, const settings::Settings& settings) {
  std::string pem = buildPublicKeyPem(settings);
  if (pem.empty()) return {};
  PublicKey key = loadPublicKey(pem);
  if (!key) {
    LOG(ERROR) << "Cloud public key (setting \"PublicKeyFile\") is not an RSA public key in PEM form";
    return {};
  }
  return rsaSeal(key.get(), document);
}

}  // namespace cloud
