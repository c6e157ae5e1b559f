/*
 * Gives server tests a temporary folder tree, a running server and reference values to check its
 * replies against. A test writes files under share_, calls StartServer, sends text built by Lines
 * to port_ and compares the reply with the file or with ExpectedCipherText. The handler is built
 * with folder_ and events_, and a test reads what it reported from the latter. TearDown stops the
 * server before the folder is removed.
 */
#pragma once

// A request handler behind a real TCP server on 127.0.0.1 (free port), real files
// in a temporary folder that is also the working directory, and an events sink
// that records what the server window would show.
#include "platform/net/tcp_server.h"
#include "server/permitted_folder.h"
#include "server/request_events.h"
#include "server/request_handler.h"
#include "server/test_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumivo::testing {

// The same size and seed give the same bytes in each run; the cast keeps the low 8 bits of each
// 32-bit number.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    byte = static_cast<char>(generator());
  }
  return bytes;
}

// The cipher text of `plain`, one record per byte, computed here the plain way
// for a key within the exact range.
inline std::string ExpectedCipherText(std::string_view plain, std::uint64_t exponent, std::uint64_t modulus) {
  std::string records[256];
  for (std::uint64_t b = 0; b < 256; ++b) {
    // The remainder form makes modulus 1 give 0 even when the exponent is 0.
    std::uint64_t value = 1 % modulus;
    for (std::uint64_t i = 0; i < exponent; ++i) {
      // Reducing after each factor keeps value below modulus, so the product fits 64 bits for a
      // modulus up to 2^56.
      value = value * b % modulus;
    }
    const std::string digits = std::to_string(value);
    // The digit count goes in front because the numbers differ in length: with exponent 13 and
    // modulus 571301, byte 2 gives 8192 and the record "48192".
    records[b] = std::to_string(digits.size()) + digits;
  }
  std::string text;
  // As a plain char, a byte from 0x80 up could be negative and index before the table.
  for (unsigned char byte : plain) {
    text += records[byte];
  }
  return text;
}

// The mutex guards all three fields, and the getters return copies, so a test can look while the
// server is still reporting.
class RecordingEvents : public server::RequestEvents {
 public:
  void LogLine(std::string line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  void RequestAccepted(std::string path) override {
    std::lock_guard lock(mutex_);
    pathLabel_ = std::move(path);
  }
  void ReplySent(std::uint64_t count) override {
    std::lock_guard lock(mutex_);
    sizeLabel_ = count;
  }

  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::optional<std::string> PathLabel() const {
    std::lock_guard lock(mutex_);
    return pathLabel_;
  }
  std::optional<std::uint64_t> SizeLabel() const {
    std::lock_guard lock(mutex_);
    return sizeLabel_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
    pathLabel_.reset();
    sizeLabel_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> pathLabel_;
  std::optional<std::uint64_t> sizeLabel_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivo-server-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    share_ = root_ / "share";
    std::filesystem::create_directory(share_);
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }

  void TearDown() override {
    StopServer();
    std::filesystem::current_path(previousDirectory_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Starts serving with `folder` as the permitted folder (the share by default).
  void StartServer(std::optional<std::string> folder = std::nullopt, server::RequestHandler::Options options = {},
                   net::TcpServer::Options serverOptions = {}) {
    // An empty `folder` value is not the default: it sets the empty string, while nullopt sets the
    // share.
    folder_.Set(folder ? *folder : share_.string());
    handler_ = std::make_unique<server::RequestHandler>(folder_, events_, options);
    server_ = std::make_unique<net::TcpServer>(handler_->AsConnectionHandler(), serverOptions);
    server_->Start("127.0.0.1", 0);
    port_ = server_->Port();
  }

  void StopServer() {
    // The server goes first because it was given the handler's connection handler. Both resets do
    // nothing on null, so TearDown may call this again after a test did.
    server_.reset();
    handler_.reset();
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

  // Request lines, each ended by CR LF as the client writes them.
  static std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string request;
    for (auto line : lines) {
      request.append(line);
      request.append("\r\n");
    }
    return request;
  }

  std::string Path(std::string_view name) const { return (share_ / name).string(); }

  std::filesystem::path root_;
  std::filesystem::path share_;
  std::filesystem::path previousDirectory_;
  server::PermittedFolder folder_;
  RecordingEvents events_;
  std::unique_ptr<server::RequestHandler> handler_;
  std::unique_ptr<net::TcpServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace lumivo::testing
