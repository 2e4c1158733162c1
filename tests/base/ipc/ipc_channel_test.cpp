#include "base/ipc/ipc_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ipc/ipc_frame.h"
#include "base/threading/message_loop.h"
#include "platform/local_socket.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

using ::testing::HasSubstr;

constexpr char kChannelId[] = "test_link";

ByteBuffer bytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

ByteBuffer frameHeader(uint32_t length) {
  ByteBuffer header(4);
  ipc::encodeFrameHeader(length, header.data());
  return header;
}

// A payload whose bytes depend on their position, so a misplaced chunk shows.
ByteBuffer pattern(size_t size) {
  ByteBuffer data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

bool writeAll(int fd, const ByteBuffer& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Bytes the server sent that the client has not read yet.
int unreadByPeer(int fd) {
  int pending = 0;
  ::ioctl(fd, SIOCOUTQ, &pending);
  return pending;
}

// A server socket at <D>/run/kelpa.test_link, a channel on the test thread's
// loop, and the channel's listener calls recorded.
class IpcChannelTest : public ::testing::Test, public IpcChannel::Listener {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "run");
    IpcChannel::setProgramDirectoryForTesting(dir_.path());
    socketPath_ = dir_.path() / "run" / (std::string("kelpa.") + kChannelId);
  }

  void TearDown() override {
    channel_.reset();
    for (auto& writer : writers_) writer.join();
    writers_.clear();
    if (serverFd_ >= 0) ::close(serverFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
    serverFd_ = listenFd_ = -1;
    IpcChannel::setProgramDirectoryForTesting({});
    IpcChannel::setOwnUidForTesting(nullptr);
    if (foreignServer_ > 0) {
      ::kill(foreignServer_, SIGKILL);
      ::waitpid(foreignServer_, nullptr, 0);
      foreignServer_ = -1;
    }
  }

  void listen(int backlog = 4) {
    std::error_code error;
    std::filesystem::remove(socketPath_, error);  // left by an earlier round
    listenFd_ = platform::listenLocalSocket(socketPath_, backlog, error);
    ASSERT_GE(listenFd_, 0) << error.message();
  }

  // Listens, connects the channel, accepts its connection and starts reading.
  void connectChannel() {
    listen();
    channel_ = std::make_unique<IpcChannel>(IpcChannel::KIND_CURRENT_THREAD);
    channel_->setListener(this);
    ASSERT_TRUE(channel_->connect(kChannelId));
    serverFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(serverFd_, 0);
    channel_->resume();
  }

  // Writes from another thread: a large frame does not fit in the socket buffer.
  void serverWrite(ByteBuffer data) {
    writers_.emplace_back([fd = serverFd_, data = std::move(data)] { writeAll(fd, data); });
  }

  void onIpcDisconnected() override { ++disconnects_; }
  void onIpcMessageReceived(const ByteBuffer& buffer) override {
    messages_.push_back(buffer);
    if (pauseOnMessage_) channel_->pause();
  }

  test::TempDir dir_;
  test::LogCapture log_;
  MessageLoop loop_;
  std::filesystem::path socketPath_;
  int listenFd_ = -1;
  int serverFd_ = -1;
  pid_t foreignServer_ = -1;
  std::unique_ptr<IpcChannel> channel_;
  std::vector<std::thread> writers_;
  std::vector<ByteBuffer> messages_;
  int disconnects_ = 0;
  bool pauseOnMessage_ = false;
};

TEST_F(IpcChannelTest, ConnectRecordsServerProcessAndSession) {
  connectChannel();
  EXPECT_TRUE(channel_->isConnected());
  EXPECT_EQ(channel_->pipeName(), socketPath_.string());
  EXPECT_EQ(channel_->peerPid(), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(channel_->peerSessionId(), static_cast<uint32_t>(::getsid(0)));

  // A second connect keeps the first connection.
  EXPECT_FALSE(channel_->connect(kChannelId));
  EXPECT_TRUE(channel_->isConnected());
  ByteBuffer frame = frameHeader(2);
  frame.insert(frame.end(), {'o', 'k'});
  serverWrite(frame);
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0], bytes("ok"));
}

TEST_F(IpcChannelTest, ConnectFailuresAreWarnings) {
  struct Case {
    const char* name;
    std::string channelId;
    const char* expectedLog;
  } cases[] = {
      {"absent", kChannelId, "Failed to connect to the named pipe: No such file or directory"},
      {"too long", std::string(200, 'x'), "Failed to connect to the named pipe: File name too long"},
  };
  for (const Case& c : cases) {
    IpcChannel channel(IpcChannel::KIND_CURRENT_THREAD);
    EXPECT_FALSE(channel.connect(c.channelId)) << c.name;
    EXPECT_FALSE(channel.isConnected()) << c.name;
    EXPECT_EQ(log_.countLines(c.expectedLog), 1) << c.name << "\n" << log_.text();
  }

  // A socket file nobody listens on any more: refused.
  listen();
  ::close(listenFd_);
  listenFd_ = -1;
  IpcChannel channel(IpcChannel::KIND_CURRENT_THREAD);
  EXPECT_FALSE(channel.connect(std::u16string(u"test_link")));
  EXPECT_EQ(log_.countLines("Failed to connect to the named pipe: Connection refused"), 1) << log_.text();
}

// Frames with each boundary length, written raw by the server.
TEST_F(IpcChannelTest, ReceivedLengthBoundaries) {
  struct Case {
    uint32_t length;
    bool accepted;
  } cases[] = {{1, true}, {ipc::kMaxMessageSize, true}, {ipc::kMaxMessageSize + 1, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string errorLine = "Error in IPC channel '" + socketPath_.string() +
                                  "': Message too long (code: 90, location: onHeaderRead@ipc_channel.cpp:";
    int errorLinesBefore = log_.countLines(errorLine);
    connectChannel();
    ByteBuffer frame = frameHeader(c.length);
    ByteBuffer payload;
    if (c.accepted) {
      payload = pattern(c.length);
      frame.insert(frame.end(), payload.begin(), payload.end());
    }
    serverWrite(std::move(frame));
    ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return !messages_.empty() || disconnects_ > 0; }));
    if (c.accepted) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_TRUE(messages_[0] == payload);
      EXPECT_EQ(disconnects_, 0);
      EXPECT_TRUE(channel_->isConnected());
    } else {
      EXPECT_TRUE(messages_.empty());
      EXPECT_EQ(disconnects_, 1);
      EXPECT_FALSE(channel_->isConnected());
      EXPECT_EQ(log_.countLines(errorLine), errorLinesBefore + 1) << log_.text();
    }
    TearDown();
    messages_.clear();
    disconnects_ = 0;
    SetUp();
  }
}

TEST_F(IpcChannelTest, ThreeSendsArriveAsThreeFramesInOrder) {
  connectChannel();
  channel_->send(bytes("a"));
  channel_->send(bytes("bb"));
  channel_->send(bytes("ccc"));
  ByteBuffer expected;
  for (const char* text : {"a", "bb", "ccc"}) ipc::appendFrame(bytes(text).data(), strlen(text), &expected);

  ByteBuffer received(expected.size());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    size_t got = 0;
    while (got < received.size()) {
      ssize_t n = ::read(serverFd_, received.data() + got, received.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    done = true;
  });
  bool finished = test::runLoopUntil(loop_, [&] { return done.load(); });
  if (!finished) ::shutdown(serverFd_, SHUT_RDWR);
  reader.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(received, expected);
}

TEST_F(IpcChannelTest, SentLengthBoundaries) {
  struct Case {
    size_t length;
    bool accepted;
  } cases[] = {{1, true}, {ipc::kMaxMessageSize, true}, {ipc::kMaxMessageSize + 1, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string errorLine = "Error in IPC channel '" + socketPath_.string() +
                                  "': Message too long (code: 90, location: startWrite@ipc_channel.cpp:";
    int errorLinesBefore = log_.countLines(errorLine);
    connectChannel();
    ByteBuffer payload = pattern(c.length);
    channel_->send(payload);
    channel_->send(bytes("after"));
    EXPECT_EQ(disconnects_, 0);  // reported from the loop, never inside send()

    std::vector<ByteBuffer> got;
    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};
    std::thread reader([&] {
      ByteBuffer message;
      std::error_code error;
      while (ipc::readFrame(serverFd_, &message, error)) {
        got.push_back(message);
        ++frames;
      }
      ended = true;
    });
    bool settled = test::runLoopUntil(loop_, [&] { return c.accepted ? frames == 2 : (disconnects_ > 0 && ended); });
    ::shutdown(serverFd_, SHUT_RDWR);
    reader.join();
    ASSERT_TRUE(settled);
    if (c.accepted) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_TRUE(got[0] == payload);
      EXPECT_EQ(got[1], bytes("after"));
      EXPECT_EQ(disconnects_, 0);
    } else {
      EXPECT_TRUE(got.empty());  // neither the bad message nor the one behind it
      EXPECT_EQ(disconnects_, 1);
      EXPECT_EQ(log_.countLines(errorLine), errorLinesBefore + 1) << log_.text();
    }
    TearDown();
    disconnects_ = 0;
    SetUp();
  }
}

TEST_F(IpcChannelTest, MessageArrivingWhilePausedIsHeldUntilResume) {
  connectChannel();  // a header read is pending now
  channel_->pause();
  ByteBuffer frame;
  ipc::appendFrame(bytes("held").data(), 4, &frame);
  writeAll(serverFd_, frame);
  // Once the client has taken the frame off the socket (and a few more loop
  // rounds ran its completions), the message sits in the channel.
  int settledRounds = 0;
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] {
    if (unreadByPeer(serverFd_) == 0) ++settledRounds;
    return settledRounds >= 3;
  }));
  EXPECT_TRUE(messages_.empty());

  pauseOnMessage_ = true;
  channel_->resume();  // delivers the held message at once, then pauses again
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], bytes("held"));
  frame.clear();
  ipc::appendFrame(bytes("next").data(), 4, &frame);
  writeAll(serverFd_, frame);
  test::runLoopFor(loop_, std::chrono::milliseconds(20));
  EXPECT_EQ(messages_.size(), 1u);  // the listener paused: nothing more read

  pauseOnMessage_ = false;
  channel_->resume();
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return messages_.size() == 2; }));
  EXPECT_EQ(messages_[1], bytes("next"));
  EXPECT_EQ(disconnects_, 0);
}

// Paused while a message's body is still arriving: nothing is delivered
// until the message is complete, and then exactly once, whether the channel
// is resumed before the rest arrives or after.
TEST_F(IpcChannelTest, PauseWhileABodyArrivesDeliversOnlyTheCompleteMessageOnce) {
  struct Case {
    const char* name;
    bool restArrivesWhilePaused;
  } cases[] = {{"resumed before the rest arrives", false}, {"rest arrives while paused", true}};
  const ByteBuffer payload = bytes("complete");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectChannel();
    ByteBuffer head = frameHeader(static_cast<uint32_t>(payload.size()));
    head.insert(head.end(), payload.begin(), payload.begin() + 3);
    writeAll(serverFd_, head);
    // The header and the first bytes of the body have been read.
    int settledRounds = 0;
    ASSERT_TRUE(test::runLoopUntil(loop_, [&] {
      if (unreadByPeer(serverFd_) == 0) ++settledRounds;
      return settledRounds >= 3;
    }));

    channel_->pause();
    ByteBuffer rest(payload.begin() + 3, payload.end());
    if (c.restArrivesWhilePaused) {
      writeAll(serverFd_, rest);
      settledRounds = 0;
      ASSERT_TRUE(test::runLoopUntil(loop_, [&] {
        if (unreadByPeer(serverFd_) == 0) ++settledRounds;
        return settledRounds >= 3;
      }));
      EXPECT_TRUE(messages_.empty());
      channel_->resume();
    } else {
      channel_->resume();
      EXPECT_TRUE(messages_.empty());  // no half-filled buffer
      writeAll(serverFd_, rest);
    }
    ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return !messages_.empty(); }));
    // The next message follows normally, and nothing is delivered twice.
    ByteBuffer next;
    ipc::appendFrame(bytes("next").data(), 4, &next);
    writeAll(serverFd_, next);
    ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return messages_.size() >= 2; }));
    test::runLoopFor(loop_, std::chrono::milliseconds(20));
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0], payload);
    EXPECT_EQ(messages_[1], bytes("next"));
    EXPECT_EQ(disconnects_, 0);

    TearDown();
    messages_.clear();
    SetUp();
  }
}

// A channel that was connected and then closed, by its owner or by an error,
// does not connect again, even with the server still there.
TEST_F(IpcChannelTest, ClosedChannelRefusesToConnectAgain) {
  struct Case {
    const char* name;
    bool byError;
  } cases[] = {{"closed by disconnect()", false}, {"closed by the server going", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectChannel();
    if (c.byError) {
      ::close(serverFd_);
      serverFd_ = -1;
      ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return disconnects_ > 0; }));
    } else {
      channel_->disconnect();
    }
    ASSERT_FALSE(channel_->isConnected());
    int refusalsBefore = log_.countLines("IpcChannel::connect: the channel to '" + socketPath_.string() +
                                         "' was closed; it is not reconnected");
    EXPECT_FALSE(channel_->connect(kChannelId));
    EXPECT_FALSE(channel_->isConnected());
    EXPECT_EQ(log_.countLines("IpcChannel::connect: the channel to '" + socketPath_.string() +
                              "' was closed; it is not reconnected"),
              refusalsBefore + 1)
        << log_.text();
    // Nothing reached the server: no new connection waits to be accepted.
    pollfd pending{listenFd_, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    EXPECT_FALSE(channel_->adoptSocketForTesting(sockets[0]));
    ::close(sockets[1]);

    TearDown();
    disconnects_ = 0;
    SetUp();
  }
}

// A server that stops reading: the channel holds up to kMaxQueuedBytes of
// messages for it, then gives up with one error and one onIpcDisconnected.
TEST_F(IpcChannelTest, WriteQueuePastItsCapFailsTheChannelOnce) {
  constexpr size_t kChunk = 1024 * 1024;
  static_assert(IpcChannel::kMaxQueuedBytes % kChunk == 0);
  connectChannel();
  for (size_t queued = 0; queued < IpcChannel::kMaxQueuedBytes; queued += kChunk) {
    channel_->send(ByteBuffer(kChunk, 0x5A));
  }
  // The socket takes far less than one chunk, so everything is still queued,
  // and that is allowed.
  test::runLoopFor(loop_, std::chrono::milliseconds(50));
  ASSERT_EQ(disconnects_, 0) << log_.text();
  ASSERT_TRUE(channel_->isConnected());

  channel_->send(ByteBuffer(kChunk, 0x5A));
  EXPECT_EQ(disconnects_, 0);  // reported from the loop, never inside send()
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return disconnects_ > 0; }));
  EXPECT_FALSE(channel_->isConnected());
  const std::string errorLine = "Error in IPC channel '" + socketPath_.string() +
                                "': No buffer space available (code: 105, location: send@ipc_channel.cpp:";
  EXPECT_EQ(log_.countLines(errorLine), 1) << log_.text();

  channel_->send(ByteBuffer(kChunk, 0x5A));
  test::runLoopFor(loop_, std::chrono::milliseconds(30));
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(log_.countLines(errorLine), 1);
}

TEST_F(IpcChannelTest, DisconnectWithPendingReadIsSilent) {
  connectChannel();
  test::runLoopFor(loop_, std::chrono::milliseconds(5));  // the header read is waiting
  channel_->disconnect();
  EXPECT_FALSE(channel_->isConnected());
  ByteBuffer frame;
  ipc::appendFrame(bytes("late").data(), 4, &frame);
  writeAll(serverFd_, frame);
  ::shutdown(serverFd_, SHUT_RDWR);
  test::runLoopFor(loop_, std::chrono::milliseconds(30));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(disconnects_, 0);
  EXPECT_EQ(log_.countLines("Error in IPC channel"), 0) << log_.text();
  EXPECT_EQ(log_.countLines("disconnect:"), 1);
}

TEST_F(IpcChannelTest, ServerClosingIsReportedExactlyOnce) {
  connectChannel();
  channel_->send(bytes("pending"));
  ::close(serverFd_);
  serverFd_ = -1;
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return disconnects_ > 0; }));
  EXPECT_EQ(log_.countLines("Error in IPC channel '" + socketPath_.string() + "': "), 1) << log_.text();
  EXPECT_FALSE(channel_->isConnected());
  channel_->send(bytes("more"));  // fails too, but the listener was told already
  test::runLoopFor(loop_, std::chrono::milliseconds(30));
  EXPECT_EQ(disconnects_, 1);
}

// Sending on a channel that is down drops the message with one line; the
// listener hears of no second (or invented) failure, and nothing is written.
TEST_F(IpcChannelTest, SendOnAChannelThatIsNotOpenIsDroppedQuietly) {
  struct Case {
    const char* name;
    std::function<void()> bringDown;
    int disconnectsBefore;  // what the listener heard while it went down
  } cases[] = {
      {"never connected",
       [&] {
         channel_ = std::make_unique<IpcChannel>(IpcChannel::KIND_CURRENT_THREAD);
         channel_->setListener(this);
       },
       0},
      {"connect refused",
       [&] {
         channel_ = std::make_unique<IpcChannel>(IpcChannel::KIND_CURRENT_THREAD);
         channel_->setListener(this);
         ASSERT_FALSE(channel_->connect(kChannelId));  // nobody listens
       },
       0},
      {"closed by its owner",
       [&] {
         connectChannel();
         channel_->disconnect();
       },
       0},
      {"closed by the server going",
       [&] {
         connectChannel();
         ::close(serverFd_);
         serverFd_ = -1;
         ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return disconnects_ > 0; }));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.bringDown();
    ASSERT_EQ(disconnects_, c.disconnectsBefore);
    const int linesBefore = log_.countLines("IpcChannel::send: the channel to");
    channel_->send(bytes("one"));
    channel_->send(bytes("two"));
    test::runLoopFor(loop_, std::chrono::milliseconds(30));
    EXPECT_EQ(disconnects_, c.disconnectsBefore);
    EXPECT_EQ(log_.countLines("IpcChannel::send: the channel to"), linesBefore + 2) << log_.text();
    EXPECT_EQ(log_.countLines("3 bytes dropped"), linesBefore + 2);
    if (serverFd_ >= 0) {
      pollfd readable{serverFd_, POLLIN, 0};
      EXPECT_EQ(::poll(&readable, 1, 0), 1) << "only the end of the connection, no frame";
      char byte = 0;
      EXPECT_EQ(::recv(serverFd_, &byte, 1, MSG_DONTWAIT), 0);
    }
    TearDown();
    disconnects_ = 0;
    SetUp();
  }
}

TEST_F(IpcChannelTest, ListenerMayDestroyTheChannelWhenTold) {
  struct Destroyer : IpcChannel::Listener {
    std::unique_ptr<IpcChannel>* channel;
    int calls = 0;
    void onIpcDisconnected() override {
      ++calls;
      channel->reset();
    }
    void onIpcMessageReceived(const ByteBuffer&) override { channel->reset(); }
  } destroyer;
  destroyer.channel = &channel_;
  connectChannel();
  channel_->setListener(&destroyer);
  ::close(serverFd_);
  serverFd_ = -1;
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return destroyer.calls > 0; }));
  EXPECT_EQ(channel_, nullptr);

  // Destroyed while delivering a message, with a read about to follow.
  connectChannel();
  channel_->setListener(&destroyer);
  ByteBuffer frames;
  ipc::appendFrame(bytes("x").data(), 1, &frames);
  ipc::appendFrame(bytes("y").data(), 1, &frames);
  serverWrite(frames);
  ASSERT_TRUE(test::runLoopUntil(loop_, [&] { return channel_ == nullptr; }));
  test::runLoopFor(loop_, std::chrono::milliseconds(10));
}

TEST_F(IpcChannelTest, BusyServerIsWaitedFor) {
  listen(0);  // room for one pending connection
  std::error_code error;
  int filler = platform::connectLocalSocket(socketPath_, std::chrono::milliseconds(0), error);
  ASSERT_GE(filler, 0) << error.message();
  int probe = platform::connectLocalSocket(socketPath_, std::chrono::milliseconds(0), error);
  ASSERT_LT(probe, 0);
  ASSERT_TRUE(platform::isBusyError(error)) << error.message();

  // The server frees its backlog a little later, as a busy host service would.
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int first = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    int second = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    serverFd_ = second;
    if (first >= 0) ::close(first);
  });
  channel_ = std::make_unique<IpcChannel>(IpcChannel::KIND_CURRENT_THREAD);
  bool connected = channel_->connect(kChannelId);
  server.join();
  ::close(filler);
  EXPECT_TRUE(connected);
  EXPECT_GE(serverFd_, 0);
  EXPECT_EQ(log_.countLines("WaitNamedPipeW failed"), 0);
}

// A server run by a user that is neither root nor ours is refused.
TEST_F(IpcChannelTest, ServerOfForeignUserIsRefused) {
  if (::geteuid() != 0) {
    // Not root: our own server is made to look foreign through the seam.
    listen();
    uid_t own = ::geteuid();
    IpcChannel::setOwnUidForTesting([own] { return own + 1; });
  } else {
    // Root: a child binds the socket, then becomes "nobody" before listening,
    // so the socket's credentials name that user.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath_.c_str(), sizeof(address.sun_path) - 1);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(1);
      if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
        ::_exit(2);
      if (::listen(fd, 4) != 0) ::_exit(3);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t n = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    foreignServer_ = child;
    ASSERT_EQ(n, 1) << "the foreign server did not start";
  }
  IpcChannel channel(IpcChannel::KIND_CURRENT_THREAD);
  EXPECT_FALSE(channel.connect(kChannelId));
  EXPECT_FALSE(channel.isConnected());
  EXPECT_EQ(log_.countLines("Refusing the IPC server of '" + socketPath_.string() + "'"), 1) << log_.text();
}

}  // namespace
}  // namespace base
