// Where the cloud is and its key material: the settings of section "Cloud"
// (no key or endpoint is built into the program).
//
// A request takes one snapshot (CloudConfig::read) when it starts and uses
// only that, so a set-up that rewrites the settings meanwhile cannot give it
// half old and half new values, and the next request sees the new ones.
//
// The checked reads below write one clear log line, naming the setting but
// never its value, when a setting cannot be used, and then return the empty
// result; callers treat that like a failed request of their kind.
//
// Any thread; the snapshot is a plain value.
#pragma once

#include <filesystem>
#include <string>

#include "cloud/sealing.h"
#include "settings/settings.h"

namespace cloud {

struct CloudConfig {
  std::string endpoint;                 // "Endpoint": https base URL
  std::string logEndpoint;              // "LogEndpoint": the whole usage-report URL
  std::filesystem::path publicKeyFile;  // "PublicKeyFile", absolute
  std::string responseKey;              // "ResponseKey"
  std::string reportKey;                // "ReportKey"
  std::filesystem::path caFile;         // "CaFile", absolute

  // Reads each key of the section once.
  static CloudConfig read(const settings::Settings& settings);
};

// The endpoint without a trailing slash.
std::string checkedEndpoint(const CloudConfig& config);
std::string checkedLogEndpoint(const CloudConfig& config);
// The key that opens the cloud's answers (at least 24 characters; 27 in
// practice, the first 24 used).
std::string checkedResponseKey(const CloudConfig& config);
// The key that seals usage reports (at least 24 characters; 32 in practice,
// the first 24 used).
std::string checkedReportKey(const CloudConfig& config);
// The CA bundle that verifies the cloud's TLS certificate; empty (after the
// log line) leaves the system's trust store in charge.
std::filesystem::path checkedCaFile(const CloudConfig& config);
// The service public key from the PEM file the settings name; null when the
// file is missing, unreadable or holds no RSA public key.
PublicKey checkedServiceKey(const CloudConfig& config);

}  // namespace cloud
