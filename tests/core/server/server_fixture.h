#pragma once

// A request handler behind a real TCP server on 127.0.0.1 (free port), real files
// in a temporary folder that is also the working directory, and an events sink
// that records what the server window would show.
#include "core/platform/net/tcp_server.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_handler.h"
#include "support/recording_request_events.h"
#include "support/scratch_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace lumivo::testing {

// The first line the server logs for every request from the local machine.
inline const std::string kDemand = "The demand was received from 127.0.0.1";

// Eight bytes per draw: the large files of some tests are made quickly also
// under the sanitizers.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = generator();
    std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// The cipher text of `plain`, one record per byte, computed here the plain way
// for a key within the exact range.
inline std::string ExpectedCipherText(std::string_view plain, std::uint64_t exponent, std::uint64_t modulus) {
  std::string records[256];
  for (std::uint64_t b = 0; b < 256; ++b) {
    std::uint64_t value = 1 % modulus;
    for (std::uint64_t i = 0; i < exponent; ++i) {
      value = value * b % modulus;
    }
    const std::string digits = std::to_string(value);
    records[b] = std::to_string(digits.size()) + digits;
  }
  std::string text;
  for (unsigned char byte : plain) {
    text += records[byte];
  }
  return text;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(share_); }
  void TearDown() override { StopServer(); }

  // Starts serving with `folder` as the permitted folder (the share by default).
  void StartServer(std::optional<std::string> folder = std::nullopt, server::RequestHandler::Options options = {},
                   net::TcpServer::Options serverOptions = {}) {
    folder_.Set(folder ? *folder : share_.string());
    handler_ = std::make_unique<server::RequestHandler>(folder_, events_, options);
    server_ = std::make_unique<net::TcpServer>(handler_->AsConnectionHandler(), serverOptions);
    server_->Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
    port_ = server_->Port();
  }

  // Serves the share with a short wait for each request line.
  void StartServerWithIdleLimit(std::chrono::milliseconds idleLimit) {
    server::RequestHandler::Options options;
    options.idleLimit = idleLimit;
    StartServer(std::nullopt, options);
  }

  void StopServer() {
    server_.reset();
    handler_.reset();
  }

  // Waits until the server holds exactly `count` connections.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return WaitUntil([&] { return server_->ConnectionCount() == count; }, limit);
  }

  static void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string Path(std::string_view name) const { return (share_ / name).string(); }

  ScratchWorkingDirectory scratch_{"lumivo-server"};
  const std::filesystem::path root_ = scratch_.Path();
  const std::filesystem::path share_ = root_ / "share";
  server::PermittedFolder folder_;
  RecordingRequestEvents events_;
  std::unique_ptr<server::RequestHandler> handler_;
  std::unique_ptr<net::TcpServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumivo::testing
