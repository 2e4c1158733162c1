// The service manager's own error codes and their texts, in one place for the
// service manager (platform/service_manager.h), which returns them, and the
// log (base/logging.cpp), which spells any code it is given. They keep their
// Windows numbers, which no errno value reaches, so one number space holds
// both. Constants and a pure function: any thread.
#pragma once

#include <cstdint>

namespace platform {

using ServiceError = uint32_t;
inline constexpr ServiceError kServiceSuccess = 0;
inline constexpr ServiceError kErrorServiceAlreadyRunning = 1056;
inline constexpr ServiceError kErrorServiceDisabled = 1058;
inline constexpr ServiceError kErrorServiceDoesNotExist = 1060;
inline constexpr ServiceError kErrorServiceNotActive = 1062;
inline constexpr ServiceError kErrorDatabaseDoesNotExist = 1065;
inline constexpr ServiceError kErrorServiceMarkedForDelete = 1072;
inline constexpr ServiceError kErrorServiceExists = 1073;

// The Windows message text of a service manager code above ("The specified
// service does not exist as an installed service."); nullptr for any other
// value, errno values included.
const char* serviceErrorMessage(ServiceError code);

}  // namespace platform
