// libZentriRemote_Host_Core.so's entry point (app/host_core.h): the desktop
// agent, run by the companion on its main thread in the desktop-agent role.
// The host service starts that role with one end of a socket pair inherited
// as the descriptor named by ZR_DESKTOP_AGENT_FD; nothing else is passed.
//
// The library logs through the companion's base/logging (resolved from the
// executable when the library is loaded), so its lines land in the
// companion's log file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "app/host_core.h"
#include "base/logging.h"
#include "desktop/agent.h"
#include "desktop/x11_display.h"

static_assert(std::is_same_v<decltype(&desktopAgentMain), app::DesktopAgentMainFunction>);

extern "C" __attribute__((visibility("default"))) void desktopAgentMain(int, const char* const*, base::MessageLoop*) {
  LOG(INFO) << "desktopAgentMain: desktop agent started, pid " << ::getpid();
  std::string error;
  std::optional<int> fd = desktop::parseAgentFd(std::getenv(desktop::kAgentFdVariable), &error);
  if (!fd) {
    LOG(ERROR) << "desktopAgentMain: " << error;
    return;
  }
  platform::ScopedFd socket(*fd);
  // Nothing the agent's libraries might start inherits the service's socket.
  ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
  if (desktop::isWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))) {
    LOG(ERROR) << "desktopAgentMain: this is a Wayland session, whose screen and input an X client cannot reach";
    return;
  }
  std::unique_ptr<desktop::X11Display> display = desktop::X11Display::open(nullptr, &error);
  if (!display) {
    LOG(ERROR) << "desktopAgentMain: " << error;
    return;
  }
  std::string why;
  bool ran = false;
  {
    desktop::DesktopAgent agent(std::move(socket), std::move(display));
    ran = agent.run(&why);
  }
  if (ran) {
    LOG(INFO) << "desktopAgentMain: desktop agent ended: " << why;
  } else {
    LOG(ERROR) << "desktopAgentMain: desktop agent could not start: " << why;
  }
}
