// The version check: asks the cloud service once per start whether this build
// (kClientVersion, platform 6) is still current and reports the update state.
//
// checkClientVersion() blocks on the network and runs on a worker thread of
// the main window's, which hands the state it returns to the window itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "settings/settings.h"

namespace cloud {

// What the cloud says of this build. The numbers are the state as the main
// window stores and passes it on; the cloud's own data "code" 0, 1 and 2
// mean kCurrent, kWithdrawn and kTooOld.
enum class VersionState : int32_t {
  kCurrent = 0,    // nothing to do
  kTooOld = 1,     // an update is due: the user is told
  kWithdrawn = 2,  // this build may no longer be used: the user is told and
                   // the device record says so
};

// The state for the cloud's data "code"; nothing for a code it never sends.
std::optional<VersionState> versionStateFromCloudCode(int32_t code);

// Up to three attempts, |waitBetweenAttempts| (one second) after each
// failure; nothing when every attempt fails, the answer does not read or the
// state is unknown.
std::optional<VersionState> checkClientVersion(const settings::Settings& settings = settings::Settings::instance(),
                                               const std::function<void()>& waitBetweenAttempts = {});

}  // namespace cloud
