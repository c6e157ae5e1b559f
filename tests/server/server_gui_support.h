#pragma once

// Shared pieces of the server window tests: free ports, the log's lines, and
// the support every test has (scratch folder, blocking client, event wait).
#include "app/application.h"
#include "platform/ui/message_box.h"
#include "support/qt/event_wait.h"
#include "support/qt/printers.h"
#include "support/qt/qt_path.h"
#include "support/scratch_folder.h"
#include "support/test_client.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <utility>

namespace lumivo::server::testing {

using lumivo::testing::ProcessEventsUntil;
using lumivo::testing::QtPath;
using lumivo::testing::ScratchFolder;
using lumivo::testing::TestClient;
using lumivo::testing::WorkingDirectoryGuard;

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

inline QStringList Lines(const QPlainTextEdit* memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

}  // namespace lumivo::server::testing
