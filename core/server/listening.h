#pragma once

#include "core/platform/net/tcp_server.h"
#include "core/protocol/port.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_events.h"
#include "core/server/request_handler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumivo::server {

// How long a stop waits for the work of the connections it reset.
inline constexpr std::chrono::seconds kStopDeadline{2};

// The server role without its front end: the permitted folder, the request
// handler and the TCP server, started and stopped the same way by the server
// window and by lumivo-cli serve. Free of Qt. The front ends write their own
// log lines around a start and a stop ("Listening state.", "Listening end.").
//
// Start and Stop are called from one thread at a time (the window's UI
// thread, the serve command's main thread).
class Listening {
 public:
  struct Options {
    net::TcpServer::Options server;
    RequestHandler::Options requests;
    // A stop resets every connection at once and waits this long for their work.
    std::chrono::steady_clock::duration stopDeadline = kStopDeadline;
    // The per-connection handler of a front end that has one of its own (the
    // server window's IdTCPServer1Connect); it hands the connection to the
    // shared request handler. Called on a network thread as each connection
    // is accepted, only while listening. Without it, the request handler serves
    // every connection itself.
    std::function<asio::awaitable<void>(asio::ip::tcp::socket&, RequestHandler&)> onConnect;
  };

  // `events` must outlive the listening. Reports of connections that a stop
  // let go of are dropped, so they never reach `events` after that stop.
  Listening(std::string folder, RequestEvents& events);
  Listening(std::string folder, RequestEvents& events, Options options);
  ~Listening();  // stops, within the deadline

  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

  // The permitted folder that each request is checked against when it
  // arrives; the server settings dialog sets it on every change of its box.
  // It stays valid as long as any connection may still read it.
  PermittedFolder& Folder();

  // Listens on address:port, once the scratch files that a killed server left
  // in the working directory are removed. Throws net::ListenError, with the
  // text shown to the user, and stays not listening when it cannot listen.
  // Does nothing while listening.
  void Start(std::string_view address, protocol::Port port);

  // Stops accepting and resets every connection (a reply cut short never ends
  // like a whole one), then waits at most the stop deadline for their work.
  // True when all of it ended. False when some did not (a thread stuck in a
  // file system call): the listening lets go of it, its reports are dropped
  // from then on, and what it uses stays alive until it ends. Never waits on
  // the UI thread: connections report without waiting. Nothing while not
  // listening.
  bool Stop();

  bool IsListening() const;

  // The secure connections of the runs started from now on (none: only the
  // request protocol); a run in progress keeps its own.
  void SetSecurity(std::shared_ptr<const secure::ServerSecurity> security) {
    options_.requests.security = std::move(security);
  }

  // The port listened on; 0 while not listening.
  std::uint16_t Port() const;

  // Connections whose work has not ended yet.
  std::size_t ConnectionCount() const;

 private:
  struct Run;

  Options options_;
  // Shared with every run's connections (see Run), so that it outlives them.
  std::shared_ptr<PermittedFolder> folder_;
  RequestEvents& events_;
  // The run in progress; null while not listening.
  std::shared_ptr<Run> run_;
  std::unique_ptr<net::TcpServer> server_;
};

}  // namespace lumivo::server
