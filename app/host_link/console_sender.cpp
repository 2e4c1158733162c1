/*
 * Builds the console link's UiToService by copying a ConsoleCommand's connect code and JSON into
 * its CommonCommands part.
 */
#include "app/host_link/console_sender.h"

#include "proto/host_internal.pb.h"

namespace app {

proto::internal::UiToService toUiToService(const ConsoleCommand& command) {
  proto::internal::UiToService message;
  proto::internal::CommonCommands* commands = message.mutable_common_commands();
  commands->set_connect_code(command.connectCode);
  commands->set_commands_json(command.commandsJson);
  return message;
}

}  // namespace app
