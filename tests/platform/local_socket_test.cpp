/*
 * Tests the local socket layer. localSocketPath maps a pipe name to a socket file in the socket
 * folder that the file-location rules choose. listenLocalSocket, connectLocalSocket and
 * acceptLocalSocket return a descriptor, or a negative value with the reason in the error_code.
 * peerCredentials and sessionIdOf identify the process at the other end, and
 * removeStaleLocalSocket clears only a socket file no server answers. The fixture gives each test
 * the socket file "s" in a fresh temporary folder.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_locations.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

TEST(LocalSocketPathTest, MapsPipeNamesBelowRun) {
  test::TempDir d;  // a writable program folder keeps its sockets in D/run
  EXPECT_EQ(localSocketPath(d.path(), "kelpa.ipc_console"), d.path() / "run" / "kelpa.ipc_console");
  EXPECT_EQ(localSocketPath(d.path(), "kelpa.ipc_ui_sos"), d.path() / "run" / "kelpa.ipc_ui_sos");

  // "<D>/run/" leaves the name the rest of the 107 characters.
  std::string longest(kMaxLocalSocketPathLength - (d.path() / "run/").native().size(), 'n');
  EXPECT_TRUE(localSocketPath(d.path(), longest).has_value());
  EXPECT_FALSE(localSocketPath(d.path(), longest + "n").has_value());

  for (std::string_view bad :
       {std::string_view(""), std::string_view("a/b"), std::string_view(".."), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(localSocketPath(d.path(), bad).has_value()) << bad;
  }
}

TEST(LocalSocketPathTest, AnInstalledProgramFolderUsesTheUsersSocketFolder) {
  test::TempDir d, state;
  d.writeFile(kInstalledMarkerName, "");
  test::ScopedEnv env("XDG_STATE_HOME", state.path().c_str());
  EXPECT_EQ(localSocketPath(d.path(), "kelpa.ipc_console"),
            state.path() / "zentriremotelite" / "run" / "kelpa.ipc_console");
}

TEST(LocalSocketPathTest, TrustedServerUids) {
  struct Case {
    uid_t server, own;
    bool trusted;
  } cases[] = {{0, 1000, true}, {1000, 1000, true}, {1001, 1000, false}, {0, 0, true}, {1000, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(isTrustedServerUid(c.server, c.own), c.trusted) << c.server << "/" << c.own;
}

class LocalSocketTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "s"; }
  test::TempDir dir_;
};

TEST_F(LocalSocketTest, ConnectToAbsentOrDeadServerFails) {
  std::error_code error;
  // With a zero timeout and no socket file, the connect fails at once with ENOENT.
  EXPECT_LT(connectLocalSocket(path(), std::chrono::milliseconds(0), error), 0);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  int listener = listenLocalSocket(path(), 1, error);
  ASSERT_GE(listener, 0) << error.message();
  ::close(listener);
  // The listener is closed but its file remains, so the connect is refused, which is not reported
  // as busy.
  EXPECT_LT(connectLocalSocket(path(), std::chrono::milliseconds(0), error), 0);
  EXPECT_EQ(error, std::errc::connection_refused);
  EXPECT_FALSE(isBusyError(error));

  // The socket file is still there: a second server cannot bind over it.
  EXPECT_LT(listenLocalSocket(path(), 1, error), 0);
  EXPECT_EQ(error, std::errc::address_in_use);
}

TEST_F(LocalSocketTest, FullBacklogIsBusyAndWaitEndsWithBusy) {
  std::error_code error;
  // Backlog 0: the first connection is queued, then the queue is full.
  int listener = listenLocalSocket(path(), 0, error);
  ASSERT_GE(listener, 0) << error.message();
  int first = connectLocalSocket(path(), std::chrono::milliseconds(0), error);
  ASSERT_GE(first, 0) << error.message();
  EXPECT_LT(connectLocalSocket(path(), std::chrono::milliseconds(0), error), 0);
  EXPECT_TRUE(isBusyError(error)) << error.message();
  // Waiting 20 ms does not help while nothing is accepted, and the result is still reported as
  // busy.
  EXPECT_LT(connectLocalSocket(path(), std::chrono::milliseconds(20), error), 0);
  EXPECT_TRUE(isBusyError(error)) << error.message();

  // Room again once the server accepts.
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  int second = connectLocalSocket(path(), std::chrono::milliseconds(20), error);
  EXPECT_GE(second, 0) << error.message();
  for (int fd : {first, second, accepted, listener}) ::close(fd);
}

TEST_F(LocalSocketTest, PeerCredentialsAndSession) {
  std::error_code error;
  int listener = listenLocalSocket(path(), 1, error);
  ASSERT_GE(listener, 0);
  int client = connectLocalSocket(path(), std::chrono::milliseconds(0), error);
  ASSERT_GE(client, 0);
  // Both ends are in this process, so the peer's pid, uid and gid are our own.
  auto credentials = peerCredentials(client, error);
  ASSERT_TRUE(credentials.has_value()) << error.message();
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_EQ(credentials->uid, ::geteuid());
  EXPECT_EQ(credentials->gid, ::getegid());

  auto session = sessionIdOf(credentials->pid, error);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(*session, ::getsid(0));
  // pid 0 (a peer in another pid namespace) must not name our own session.
  EXPECT_FALSE(sessionIdOf(0, error).has_value());

  // An invalid descriptor yields no credentials and EBADF.
  EXPECT_FALSE(peerCredentials(-1, error).has_value());
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
  ::close(client);
  ::close(listener);
}

TEST_F(LocalSocketTest, ServerAcceptsWithoutBlockingAndCanKeepTheFileToItsOwner) {
  std::error_code error;
  // With ownerOnly the socket file gets mode 0600.
  int listener = listenLocalSocket(path(), 4, error, SocketFileAccess::ownerOnly);
  ASSERT_GE(listener, 0) << error.message();
  struct stat st {};
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(setNonBlocking(listener, true, error));

  // On a non-blocking listener with nothing pending, accept fails with a busy error instead of
  // blocking.
  EXPECT_LT(acceptLocalSocket(listener, error), 0);
  EXPECT_TRUE(isBusyError(error)) << error.message();
  int client = connectLocalSocket(path(), std::chrono::milliseconds(0), error);
  ASSERT_GE(client, 0);
  int served = acceptLocalSocket(listener, error);
  ASSERT_GE(served, 0) << error.message();
  // The accepted descriptor is itself non-blocking and close-on-exec.
  EXPECT_NE(::fcntl(served, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(served, F_GETFD) & FD_CLOEXEC, 0);
  auto peer = peerCredentials(served, error);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->pid, ::getpid());
  for (int fd : {client, served, listener}) ::close(fd);
}

TEST_F(LocalSocketTest, OnlyADeadSocketIsClearedForANewServer) {
  std::error_code error;
  // A missing file counts as success: there is nothing to clear.
  EXPECT_TRUE(removeStaleLocalSocket(path(), error)) << "nothing there";

  int listener = listenLocalSocket(path(), 1, error);
  ASSERT_GE(listener, 0);
  // A socket with a live server is left in place and the error is address_in_use.
  EXPECT_FALSE(removeStaleLocalSocket(path(), error)) << "a live server";
  EXPECT_EQ(error, std::errc::address_in_use);
  EXPECT_TRUE(std::filesystem::exists(path()));

  ::close(listener);
  // Once its server is gone the file is removed, which lets a new listener bind to the same path.
  EXPECT_TRUE(removeStaleLocalSocket(path(), error)) << error.message();
  EXPECT_FALSE(std::filesystem::exists(path()));
  listener = listenLocalSocket(path(), 1, error);
  EXPECT_GE(listener, 0) << error.message();
  ::close(listener);
  std::filesystem::remove(path());

  { std::ofstream(path()) << "data"; }
  // A regular file at the path is not a socket, so it is neither removed nor reported as cleared.
  EXPECT_FALSE(removeStaleLocalSocket(path(), error)) << "not a socket";
  EXPECT_TRUE(std::filesystem::exists(path()));
}

}  // namespace
}  // namespace platform
