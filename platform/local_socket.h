// Local stream sockets standing in for the host service's named pipes.
//
// A pipe "\\.\pipe\<name>" is the Unix domain stream socket <D>/run/<name>
// below the program directory D (for an installed D, the user's socket folder
// instead: platform/file_locations.h). The host service (server) creates the
// folder and listens there; the companion only connects. Windows' pipe states map
// as follows:
//   pipe absent / connection refused -> "not found" (ENOENT, ECONNREFUSED...)
//   every instance busy              -> the listen backlog is full (EAGAIN);
//                                        waiting for a free instance is a
//                                        blocking connect with a time-out
//   server process id                -> SO_PEERCRED of the connected socket
//   server session id                -> getsid() of that process
//
// Free functions, callable from any thread; errors come back as values and
// nothing is logged. A returned descriptor belongs to the caller (close it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

// Longest path a socket address holds (sun_path without its terminating NUL).
constexpr size_t kMaxLocalSocketPathLength = 107;

// <socket folder of programDir>/<pipeName>; nullopt when |pipeName| is empty,
// holds '/' or NUL, the folder is unknown, or the whole path is too long for a
// socket address.
std::optional<std::filesystem::path> localSocketPath(const std::filesystem::path& programDir,
                                                     std::string_view pipeName);

// Connects to the socket at |path|. With |wait| 0 a full backlog fails at once
// with EAGAIN (busy); otherwise the call waits up to |wait| for room and fails
// with EAGAIN when none came. The descriptor is close-on-exec and blocking.
int connectLocalSocket(const std::filesystem::path& path, std::chrono::milliseconds wait, std::error_code& error);

// True for the error connectLocalSocket reports for a busy server.
bool isBusyError(const std::error_code& error);

// Who may connect to a listening socket's file, besides what its folder allows.
enum class SocketFileAccess {
  processDefault,  // as the process's umask leaves it
  ownerOnly,       // 0600, set before the socket listens
};

// Server side (the host service, the published window, tests): binds a socket
// at |path| and listens with |backlog|. An existing file at |path| makes it
// fail (EADDRINUSE); removeStaleLocalSocket clears one left by a dead server.
int listenLocalSocket(const std::filesystem::path& path, int backlog, std::error_code& error,
                      SocketFileAccess access = SocketFileAccess::processDefault);

// Takes one pending connection off listening socket |listenFd|. For a
// non-blocking listener with nothing pending it fails with EAGAIN at once.
// The new descriptor is close-on-exec and non-blocking.
int acceptLocalSocket(int listenFd, std::error_code& error);

// Makes |path| free for listenLocalSocket: true when nothing is there or a
// socket nobody listens on was removed; false (nothing removed) when a server
// still answers there or the file is not a socket.
bool removeStaleLocalSocket(const std::filesystem::path& path, std::error_code& error);

struct PeerCredentials {
  pid_t pid = 0;  // 0 when the peer lives in another pid namespace
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials of the process that made the peer socket listen (for a
// connected client socket) or that connected (for an accepted one).
std::optional<PeerCredentials> peerCredentials(int fd, std::error_code& error);

// The session id of process |pid| (getsid); nullopt for pid 0 or on failure.
std::optional<pid_t> sessionIdOf(pid_t pid, std::error_code& error);

// The impersonation guard: a client trusts a server run by root or by its own uid.
bool isTrustedServerUid(uid_t serverUid, uid_t ownUid);

// Makes |fd| non-blocking (or blocking); false with |error| set on failure.
bool setNonBlocking(int fd, bool nonBlocking, std::error_code& error);

}  // namespace platform
