// The host service's registration and life: at UI start the service is made
// to be registered for the executable in this program's own folder D
// (re-registered when it points elsewhere), set to start on demand and
// running; at exit and at the end of the desktop session it is stopped.
//
// installAndStartHostService() also writes its diagnostic lines to standard
// output, each followed by a line end, as the service's installers expect.
//
// Called on the UI thread only (runUiRole and the main window); each call
// blocks while the service manager works (a stop waits up to about 3.75 s).
#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

namespace app {

inline constexpr std::string_view kHostServiceName = "ZentriRemoteLite-Host-Service";
inline constexpr std::string_view kHostServiceDisplayName = "ZentriRemoteLite Host Service";
inline constexpr std::string_view kHostServiceDescription = "赞特远程服务";
// The executable is platform::executableNameFromImageName() of this.
inline constexpr std::string_view kHostServiceImageName = "ZentriRemoteLite_Host_Service.exe";
// The environment variable that tells the host service which process it
// stays with: the UI that starts it sets its own pid there, and the service
// ends itself once that process is gone (a killed or crashed UI leaves no
// service behind). Carries nothing but the pid.
inline constexpr char kHostServiceWatchPidVariable[] = "ZR_HOST_SERVICE_WATCH_PID";

// D/ZentriRemoteLite_Host_Service, the path the service is registered with.
std::filesystem::path hostServiceExecutablePath(const std::filesystem::path& programDir);

// Whether |binaryPath| (a registered service's) is non-empty and lies
// directly in |programDir|, compared as paths element by element.
bool isInstalledIn(const std::filesystem::path& binaryPath, const std::filesystem::path& programDir);

// With D the executable's folder and lines to standard output. False when D
// cannot be found, or the service is missing and cannot be installed or
// started; true when it runs, and also when a service installed here failed
// to start and could not be brought back by reinstalling it.
bool installAndStartHostService();
// The same for the program folder |programDir|, writing the lines to |out|.
bool installAndStartHostService(const std::filesystem::path& programDir, std::ostream& out);

// Stops a running host service (waiting up to about 3.75 s); logs "SERVER
// stop failed" when it does not stop, nothing when it is not there.
void stopHostService();
// The same at the end of the desktop session, which also logs "controller
// not running" when there is nothing to stop.
void stopHostServiceForSessionEnd();

}  // namespace app
