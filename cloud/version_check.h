// The version check: asks the cloud service once per start whether this build
// (kClientVersion, platform 6) is still current and reports the update state.
//
// checkClientVersion() is the body of a detached worker thread that the main
// window starts when the broker parameters have arrived; the result leaves as
// UM_VERSION_RESULT with the update state as wParam, posted to the main
// window's sink.
#pragma once

#include <functional>

#include "base/window_message_sink.h"
#include "settings/settings.h"

namespace cloud {

// Update states (UM_VERSION_RESULT's wParam): the cloud's data "code" 0, 1
// and 2 become 0, 2 and 1.
constexpr int kVersionCurrent = 0;
constexpr int kVersionCodeOne = 2;  // the cloud's state 1
constexpr int kVersionCodeTwo = 1;  // the cloud's state 2

// Up to three attempts, |waitBetweenAttempts| (one second) after each
// failure; posts nothing when every attempt fails, the answer does not read
// or the state is unknown. |mainWindow| is borrowed and must outlive the call.
void checkClientVersion(base::WindowMessageSink* mainWindow,
                        const settings::Settings& settings = settings::Settings::instance(),
                        const std::function<void()>& waitBetweenAttempts = {});

}  // namespace cloud
