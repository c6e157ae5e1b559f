#pragma once

// Shared pieces of the server window tests: free ports, the log's lines, and
// the support every test has (scratch folder, blocking client, event wait).
#include "app/application.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/memo.h"
#include "platform/ui/message_box.h"
#include "support/scratch_folder.h"
#include "support/test_client.h"
#include "support/ui_path.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumivo::server::testing {

using lumivo::testing::ScratchFolder;
using lumivo::testing::TestClient;
using lumivo::testing::UiPath;
using lumivo::testing::WorkingDirectoryGuard;
using lumivo::ui::ProcessEventsUntil;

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

inline std::vector<std::string> Lines(const ui::Memo* memo) { return memo->Lines(); }

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace lumivo::server::testing
