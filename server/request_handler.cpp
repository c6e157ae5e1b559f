#include "server/request_handler.h"

namespace lumivo::server {

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events)
    : RequestHandler(folder, events, Options{}) {}

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events,
                               Options options)
    : folder_(folder),
      events_(events),
      options_(options),
      encryptionPool_(options.encryptionThreads == 0 ? 1 : options.encryptionThreads) {}

RequestHandler::~RequestHandler() { encryptionPool_.join(); }

asio::awaitable<void> RequestHandler::Serve(asio::ip::tcp::socket& socket) {
  // First cut: every request is refused (the connection closes without data).
  (void)socket;
  co_return;
}

net::TcpServer::Handler RequestHandler::AsConnectionHandler() {
  return [this](asio::ip::tcp::socket& socket) { return Serve(socket); };
}

}  // namespace lumivo::server
