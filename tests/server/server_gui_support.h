#pragma once

#include "app/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/scratch_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QStringList>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace lumivo::server::testing {

// A port that was free a moment ago on 127.0.0.1.
inline std::uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Two different ports that were free a moment ago on 127.0.0.1.
inline std::pair<std::uint16_t, std::uint16_t> TwoFreePorts() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::acceptor b(io, {asio::ip::make_address("127.0.0.1"), 0});
  return {a.local_endpoint().port(), b.local_endpoint().port()};
}

// A blocking client on 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }
  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Reads `count` bytes, or fewer when the server closes first.
  std::string Read(std::size_t count) {
    std::string data(count, '\0');
    asio::error_code error;
    const std::size_t got = asio::read(socket_, asio::buffer(data), error);
    data.resize(got);
    return data;
  }
  // Everything until the server closes (or resets) the connection.
  std::string ReadToEnd() {
    std::string all;
    char chunk[65536];
    asio::error_code error;
    for (;;) {
      const std::size_t got = socket_.read_some(asio::buffer(chunk), error);
      all.append(chunk, got);
      if (error) return all;
    }
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// Processes events until `done` holds or 10 seconds pass.
inline bool WaitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline QStringList Lines(const QPlainTextEdit* memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

}  // namespace lumivo::server::testing
