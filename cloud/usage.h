// Usage reports: a sealed snapshot of this PC and its settings, tagged with a
// menu id, posted to the log service. Fire-and-forget: each upload runs on its
// own detached thread, its result is dropped and nothing retries. The report
// is read and sealed on the calling thread before that thread starts, so the
// thread owns everything it uses and borrows nothing from the caller.
//
// Two values are fixed per process (computed on the first report, under a
// one-time guard): "osversion" and "clientSession" (a braced GUID shared by
// every report of one run).
#pragma once

#include <json/json.h>

#include <string>

#include "settings/settings.h"

namespace cloud {

// Builds and seals one report from |settings| (read here, on the calling
// thread), then starts a detached thread that uploads it. Nothing starts when
// the report key or the log endpoint cannot be used.
void reportUsage(int menuId, const settings::Settings& settings = settings::Settings::instance());

// Builds, seals and uploads one report, all on the calling thread. False
// when the report key or the log endpoint cannot be used (then nothing is
// sent) or the upload failed.
bool sendUsageReport(int menuId, const settings::Settings& settings = settings::Settings::instance());

// The report document for |menuId|, before sealing.
Json::Value buildUsageReportDocument(int menuId, const settings::Settings& settings = settings::Settings::instance());

// The styled document sealed with the report key (desSeal: 3DES-ECB, base64
// wrapped every 76 characters, URL encoding); empty when the key is missing.
std::string buildUsageReport(int menuId, const settings::Settings& settings = settings::Settings::instance());

// POSTs |text| to the log endpoint (5 s to connect, 30 s in all).
bool uploadLog(const std::string& text, const settings::Settings& settings = settings::Settings::instance());

}  // namespace cloud
