/*
 * Creates the two Unix-socket listeners and forwards their clients to a delegate. openUnixListener
 * replaces only dead leftover sockets, and peerAllowed filters clients by uid. Each admitted
 * client becomes a FramedConnection whose messages and departure reach the delegate. Each link has
 * one connection slot, and its next accept is armed only from the close handler or dropClient.
 * stop closes clients and listeners and removes only the socket files this server created.
 */
#include "host_service/links/link_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/json.h"
#include "base/logging.h"
#include "proto/host_internal.pb.h"

namespace hostsvc {

namespace fs = std::filesystem;
using asio::local::stream_protocol;

const char* linkName(Link link) { return link == Link::kSession ? "ipc_ui_sos" : "ipc_console"; }

std::unique_ptr<stream_protocol::acceptor> openUnixListener(asio::io_context& io, const fs::path& socketPath) {
  const std::string path = socketPath.string();
  // sun_path must also hold the terminating NUL, so the path must be strictly shorter than it.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    LOG(ERROR) << "Socket path too long: " << socketPath;
    return nullptr;
  }
  std::error_code error;
  if (fs::is_socket(socketPath, error)) {
    // A live socket belongs to another running service; a dead one is a leftover.
    stream_protocol::socket probe(io);
    // A successful connect means a listener is alive there. A refused connect marks a leftover
    // file, which is removed; the probe closes when it leaves scope.
    probe.connect(stream_protocol::endpoint(path), error);
    if (!error) {
      LOG(ERROR) << "Another host service already serves " << socketPath;
      return nullptr;
    }
    fs::remove(socketPath, error);
  } else if (fs::exists(socketPath, error)) {
    LOG(ERROR) << "Not a socket, left alone: " << socketPath;
    return nullptr;
  }
  auto acceptor = std::make_unique<stream_protocol::acceptor>(io);
  acceptor->open(stream_protocol(), error);
  // Each step runs only if the previous one succeeded, so the first error is the one logged.
  if (!error) acceptor->bind(stream_protocol::endpoint(path), error);
  // chmod runs before listen, so no client can connect while the socket is not yet 0600.
  if (!error && ::chmod(path.c_str(), 0600) != 0) error = std::error_code(errno, std::generic_category());
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    LOG(ERROR) << "Cannot serve " << socketPath << ": " << error.message();
    return nullptr;
  }
  return acceptor;
}

bool peerAllowed(stream_protocol::socket& socket, const char* what) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    PLOG(WARNING) << "No peer credentials on " << what;
    return false;
  }
  // Only root and the service's effective uid pass; a refused socket closes when the accept
  // handler returns.
  if (credentials.uid != 0 && credentials.uid != ::geteuid()) {
    LOG(WARNING) << "Refused a client of " << what << " running as uid " << credentials.uid;
    return false;
  }
  return true;
}

LinkServer::LinkServer(asio::io_context& io, platform::FileLocations locations, Delegate* delegate)
    : io_(io), locations_(std::move(locations)), socketDir_(locations_.socketDir), delegate_(delegate) {}

LinkServer::~LinkServer() { stop(); }

bool LinkServer::start() {
  if (!platform::ensureSocketDirectory(locations_)) {
    LOG(ERROR) << "Cannot create the socket folder " << socketDir_;
    return false;
  }
  std::error_code error;
  // Failure here is ignored; replace with owner_all sets the folder to 0700.
  fs::permissions(socketDir_, fs::perms::owner_all, fs::perm_options::replace, error);
  sessionListener_ = openUnixListener(io_, socketDir_ / kSessionSocketName);
  // The console socket is tried only after the session socket exists, so this one check covers
  // both failures. stop() then removes a session socket made here.
  consoleListener_ = sessionListener_ ? openUnixListener(io_, socketDir_ / kConsoleSocketName) : nullptr;
  if (!consoleListener_) {
    stop();
    return false;
  }
  accept(Link::kSession);
  accept(Link::kConsole);
  return true;
}

void LinkServer::stop() {
  // close() runs before reset so the connection's close handler does not call back into the
  // delegate.
  for (auto* connection : {&session_, &console_}) {
    if (*connection) (*connection)->close();
    connection->reset();
  }
  for (auto [listener, name] :
       {std::pair{&sessionListener_, kSessionSocketName}, {&consoleListener_, kConsoleSocketName}}) {
    if (!*listener) continue;
    std::error_code ignored;
    (*listener)->close(ignored);
    // A listener that failed to open is null and skipped, so another service's live socket is
    // never deleted.
    fs::remove(socketDir_ / name, ignored);
    listener->reset();
  }
}

std::shared_ptr<FramedConnection>& LinkServer::connectionOf(Link link) {
  return link == Link::kSession ? session_ : console_;
}

const std::shared_ptr<FramedConnection>& LinkServer::connectionOf(Link link) const {
  return link == Link::kSession ? session_ : console_;
}

bool LinkServer::connected(Link link) const {
  const auto& connection = connectionOf(link);
  return connection && connection->isOpen();
}

// A connection whose socket has closed reports null even while the slot still holds it.
FramedConnection* LinkServer::client(Link link) const { return connected(link) ? connectionOf(link).get() : nullptr; }

void LinkServer::accept(Link link) {
  auto* listener = link == Link::kSession ? sessionListener_.get() : consoleListener_.get();
  if (!listener) return;
  listener->async_accept([this, link](std::error_code error, stream_protocol::socket socket) {
    // stop() closing the listener aborts the pending accept, which ends the loop without rearming.
    if (error == asio::error::operation_aborted) return;
    if (error) {
      LOG(WARNING) << "Accept on " << linkName(link) << " failed: " << error.message();
      return accept(link);
    }
    // A refused client is dropped and the next accept is armed at once.
    if (!peerAllowed(socket, linkName(link))) return accept(link);
    auto connection = std::make_shared<FramedConnection>(std::move(socket), linkName(link));
    // Accept is not rearmed here, so a second client waits in the backlog until this one leaves.
    connectionOf(link) = connection;
    LOG(INFO) << "Client connected on " << linkName(link);
    // The close handler holds only a weak pointer, avoiding a cycle through the handler the
    // connection owns. A slot already taken by a newer client is left alone.
    std::weak_ptr<FramedConnection> weak = connection;
    connection->start([this, link](const std::string& payload) { delegate_->onLinkMessage(link, payload); },
                      [this, link, weak] {
                        if (connectionOf(link) == weak.lock()) connectionOf(link).reset();
                        delegate_->onLinkLeft(link);
                        accept(link);
                      });
    // Reads are only armed at this point, so on the single I/O thread onLinkConnected runs before
    // any message from this client.
    delegate_->onLinkConnected(link);
  });
}

bool LinkServer::send(Link link, const std::string& payload, const char* what) {
  auto& connection = connectionOf(link);
  if (!connection || !connection->isOpen()) {
    LOG(WARNING) << "No client on " << linkName(link) << "; " << what << " dropped";
    return false;
  }
  LOG(INFO) << "Sending " << what << " on " << linkName(link);
  return connection->sendFrame(payload);
}

bool LinkServer::sendCommand(Link link, const Json::Value& command) {
  proto::internal::ServiceToUi message;
  message.mutable_common_commands()->set_commands_json(base::writeStyledJson(command));
  return send(link, message.SerializeAsString(), "command");
}

bool LinkServer::dropClient(Link link) {
  auto& connection = connectionOf(link);
  if (!connection) return false;
  // close() clears the handlers, so no onLinkLeft is reported and the accept is rearmed here
  // instead.
  connection->close();
  connection.reset();
  accept(link);
  return true;
}

}  // namespace hostsvc
