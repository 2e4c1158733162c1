/*
 * Turns the service error codes into fixed English messages.
 */
#include "platform/service_errors.h"

namespace platform {

const char* serviceErrorMessage(ServiceError code) {
  switch (code) {
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.";
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorDatabaseDoesNotExist:
      return "The database specified does not exist.";
    case kErrorServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case kErrorServiceExists:
      return "The specified service already exists.";
    // Any code not listed gives nullptr, so a caller must check before printing the message.
    default:
      return nullptr;
  }
}

}  // namespace platform
