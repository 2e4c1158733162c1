// The server ends of the companion's two host links, as both host services
// (the real one and the stand-in) serve them:
//
//   <socket dir>/kelpa.ipc_ui_sos   session link
//   <socket dir>/kelpa.ipc_console  console link
//
// The socket folder (D/run, or the user's state folder for an installed D;
// platform/file_locations.h) is made 0700 and each socket 0600; a client whose
// uid is neither root nor ours is refused. One client per link at a time: the
// next accept is armed only when the current client has left, so a second
// client waits in the backlog as at a busy pipe. Frames are a 4-byte
// little-endian length (1..16 MiB) and the payload; a bad length drops the
// client. The payloads are handed to the delegate as they are.
//
// Thread: the service's single I/O thread (the one running the io_context);
// every call and every delegate call on it. Owner: the service object, which
// also owns the delegate (borrowed here) and outlives this server.
#pragma once

#include <json/json.h>

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "host_service/links/framed_connection.h"
#include "platform/file_locations.h"

namespace hostsvc {

inline constexpr char kSessionSocketName[] = "kelpa.ipc_ui_sos";
inline constexpr char kConsoleSocketName[] = "kelpa.ipc_console";

enum class Link { kSession, kConsole };
// "ipc_ui_sos" or "ipc_console", as the links are named in logs.
const char* linkName(Link link);

// A listening Unix socket at |path| (0600). A live socket there belongs to
// another running service: nullptr with a log line; a dead one is a
// leftover and is replaced. Any thread; the acceptor belongs to |io|.
std::unique_ptr<asio::local::stream_protocol::acceptor> openUnixListener(asio::io_context& io,
                                                                         const std::filesystem::path& path);
// True when the connected client runs as root or as our own uid; otherwise
// one log line naming |what| and false.
bool peerAllowed(asio::local::stream_protocol::socket& socket, const char* what);

class LinkServer {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void onLinkConnected(Link link) = 0;
    // The client left (or was dropped for a bad frame); not after dropClient().
    virtual void onLinkLeft(Link link) = 0;
    virtual void onLinkMessage(Link link, const std::string& payload) = 0;
  };

  LinkServer(asio::io_context& io, platform::FileLocations locations, Delegate* delegate);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Makes the socket folder and both sockets. False, with a log line, when a
  // socket cannot be made or another service already serves it.
  bool start();
  // Closes both clients and listeners and removes the socket files.
  void stop();

  const std::filesystem::path& socketDir() const { return socketDir_; }
  bool connected(Link link) const;
  // Sends one frame to the link's client; false (logged) when there is none.
  bool send(Link link, const std::string& payload, const char* what);
  // A ServiceToUi carrying |command| as common_commands (styled JSON).
  bool sendCommand(Link link, const Json::Value& command);
  // The link's current client, or null; for tests that inject raw bytes.
  FramedConnection* client(Link link) const;
  // Drops the link's client the way a crashing peer would and takes the next.
  bool dropClient(Link link);

 private:
  void accept(Link link);
  std::shared_ptr<FramedConnection>& connectionOf(Link link);
  const std::shared_ptr<FramedConnection>& connectionOf(Link link) const;

  asio::io_context& io_;
  platform::FileLocations locations_;
  std::filesystem::path socketDir_;
  Delegate* delegate_;
  std::unique_ptr<asio::local::stream_protocol::acceptor> sessionListener_;
  std::unique_ptr<asio::local::stream_protocol::acceptor> consoleListener_;
  std::shared_ptr<FramedConnection> session_;
  std::shared_ptr<FramedConnection> console_;
};

}  // namespace hostsvc
