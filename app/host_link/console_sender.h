// The console link ("ipc_console") as the signalling handlers use it: one
// command for the host service. The main window hands the handlers an
// implementation that puts the command into the CommonCommands of a
// UiToService and gives it to the console client's proxy (sendMessage),
// which moves it to the IPC worker thread; a handler given no sender acts as
// if the console link had not been created.
#pragma once

#include <cstdint>
#include <string>

namespace proto::internal {
class UiToService;
}

namespace app {

// The CommonCommands part of a UiToService for the console link.
struct ConsoleCommand {
  uint32_t connectCode = 0;  // CommonCommands field 1; set for "loginRelay" only
  std::string commandsJson;  // CommonCommands.commands_json
};

// Called on the thread of the handler that uses it (the signalling worker);
// implementations must not block on the console link.
class ConsoleSender {
 public:
  virtual ~ConsoleSender() = default;
  virtual void sendCommand(ConsoleCommand command) = 0;
};

// The UiToService that carries |command| on the console link.
proto::internal::UiToService toUiToService(const ConsoleCommand& command);

}  // namespace app
