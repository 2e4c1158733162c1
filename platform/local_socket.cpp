/*
 * Wraps Unix domain stream sockets for the host service's pipes: building a path from the program
 * folder, connecting with an optional wait, binding and listening, accepting, clearing a stale
 * socket, and looking up who is at the other end. Failures come back through a std::error_code
 * with -1, false or nullopt. removeStaleLocalSocket probes a path with connectLocalSocket before
 * unlinking it.
 */
#include "platform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_locations.h"

namespace platform {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

bool fillAddress(const std::filesystem::path& path, sockaddr_un* address, std::error_code& error) {
  const std::string& text = path.native();
  // The path must fit sun_path with room for its terminating NUL and hold no NUL of its own; an
  // empty path is refused too, and all three cases report filename_too_long.
  if (text.empty() || text.size() > kMaxLocalSocketPathLength || text.find('\0') != std::string::npos) {
    error = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  // Zeroing first supplies the terminating NUL, since at most 107 bytes are copied into sun_path.
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, text.data(), text.size());
  return true;
}

}  // namespace

std::optional<std::filesystem::path> localSocketPath(const std::filesystem::path& programDir,
                                                     std::string_view pipeName) {
  // A name of ".", ".." or one with a slash would point outside the socket folder. The explicit
  // length 2 makes the view hold NUL as its second character, so both are searched for.
  if (pipeName.empty() || pipeName == "." || pipeName == ".." ||
      pipeName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::nullopt;
  // The socket folder of D: D/run, or the user's own for an installed D.
  std::filesystem::path socketDir = fileLocations(programDir).socketDir;
  if (socketDir.empty()) return std::nullopt;
  std::filesystem::path path = socketDir / std::string(pipeName);
  if (path.native().size() > kMaxLocalSocketPathLength) return std::nullopt;
  return path;
}

int connectLocalSocket(const std::filesystem::path& path, std::chrono::milliseconds wait, std::error_code& error) {
  error.clear();
  sockaddr_un address;
  if (!fillAddress(path, &address, error)) return -1;
  // Without a wait the socket is non-blocking, so a full backlog fails at once with EAGAIN instead
  // of blocking.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait.count() > 0 ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) {
    error = lastError();
    return -1;
  }
  if (wait.count() > 0) {
    // A blocking connect waits for room in a full backlog for at most the send
    // time-out, then fails with EAGAIN.
    timeval timeout{};
    // For a wait of 1500 ms this gives 1 s and 500000 us.
    timeout.tv_sec = wait.count() / 1000;
    timeout.tv_usec = (wait.count() % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
      error = lastError();
      ::close(fd);
      return -1;
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A non-blocking AF_UNIX connect never reports EINPROGRESS: it either
    // connects or fails (EAGAIN for a full backlog).
    error = lastError();
    ::close(fd);
    return -1;
  }
  timeval none{};
  // The zero timeval clears the send time-out, so later writes block without limit.
  if (wait.count() > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
  // Both paths return a blocking descriptor: the wait-0 socket's SOCK_NONBLOCK is cleared here.
  if (!setNonBlocking(fd, false, error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool isBusyError(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

int listenLocalSocket(const std::filesystem::path& path, int backlog, std::error_code& error, SocketFileAccess access) {
  error.clear();
  sockaddr_un address;
  if (!fillAddress(path, &address, error)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = lastError();
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = lastError();
    ::close(fd);
    return -1;
  }
  // Nobody can connect before listen(), so narrowing the file first leaves no
  // window in which another user gets in.
  if ((access == SocketFileAccess::ownerOnly && ::chmod(address.sun_path, 0600) != 0) || ::listen(fd, backlog) != 0) {
    error = lastError();
    ::unlink(address.sun_path);
    ::close(fd);
    return -1;
  }
  return fd;
}

int acceptLocalSocket(int listenFd, std::error_code& error) {
  error.clear();
  int fd;
  do {
    // Only EINTR is retried; EAGAIN and other errors go back to the caller.
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = lastError();
  return fd;
}

bool removeStaleLocalSocket(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = lastError();
    return false;
  }
  // A file that is not a socket is never removed; it is reported as file_exists.
  if (!S_ISSOCK(st.st_mode)) {
    error = std::make_error_code(std::errc::file_exists);
    return false;
  }
  std::error_code connectError;
  int fd = connectLocalSocket(path, std::chrono::milliseconds(0), connectError);
  // A connect that succeeds or meets a full backlog both mean a server is alive, so the file
  // stays. Only a probe that fails for another reason leads to the unlink.
  if (fd >= 0 || isBusyError(connectError)) {
    if (fd >= 0) ::close(fd);
    error = std::make_error_code(std::errc::address_in_use);
    return false;
  }
  // ENOENT here means another process removed the file first, which still leaves the path free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = lastError();
    return false;
  }
  return true;
}

std::optional<PeerCredentials> peerCredentials(int fd, std::error_code& error) {
  error.clear();
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    error = lastError();
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<pid_t> sessionIdOf(pid_t pid, std::error_code& error) {
  error.clear();
  if (pid <= 0) {
    // getsid(0) would name the caller's own session.
    error = std::make_error_code(std::errc::no_such_process);
    return std::nullopt;
  }
  pid_t session = ::getsid(pid);
  if (session < 0) {
    error = lastError();
    return std::nullopt;
  }
  return session;
}

bool isTrustedServerUid(uid_t serverUid, uid_t ownUid) { return serverUid == 0 || serverUid == ownUid; }

bool setNonBlocking(int fd, bool nonBlocking, std::error_code& error) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    error = lastError();
    return false;
  }
  int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // When O_NONBLOCK already has the wanted state, no F_SETFL call is made.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) {
    error = lastError();
    return false;
  }
  return true;
}

}  // namespace platform
