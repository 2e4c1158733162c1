// Where the cloud is and its key material: the settings of section "Cloud"
// (no key or endpoint is built into the program). Read anew on every call, so
// a set-up that rewrites the settings is seen by the next request.
//
// Each function writes one clear log line, naming the setting but never its
// value, when the setting is missing or malformed, and then returns the empty
// result; callers treat that like a failed request of their kind.
//
// Any thread may call these; they only read the settings file and the key
// file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/sealing.h"
#include "settings/settings.h"

namespace cloud {

// The cloud service's https base URL without a trailing slash.
std::string cloudEndpoint(const settings::Settings& settings);
// The whole usage-report URL.
std::string cloudLogEndpoint(const settings::Settings& settings);
// The key text that opens the cloud's answers (at least 24 characters; 27 in
// practice, the first 24 used).
std::string cloudResponseKey(const settings::Settings& settings);
// The key text that seals usage reports (at least 24 characters; 32 in
// practice, the first 24 used).
std::string cloudReportKey(const settings::Settings& settings);
// The CA bundle that verifies the cloud's TLS certificate, as an absolute path.
std::filesystem::path cloudCaFile(const settings::Settings& settings);

// The PEM text of the service public key, read from the file the settings
// name.
std::string buildPublicKeyPem(const settings::Settings& settings);
// rsaSeal of |document| with the service public key, loaded for this call.
// Empty when the key is missing or does not load (the request then goes out
// with an empty `params`, as a failed seal does).
std::string sealParams(std::string_view document, const settings::Settings& settings);

}  // namespace cloud
