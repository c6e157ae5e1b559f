#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The request protocol that the server and the client share: one TCP connection
// per file, a few request lines from the client, the raw reply bytes from the
// server, then the server closes. Here are its fixed figures, its small rules
// and the request with its encoding; request_reader.h reads one on a socket.
namespace lumivo::protocol {

// Longest request line the server accepts, counting the line's text only (not
// its CR LF or LF). A longer line closes the connection without a word, as any
// failed read does; without this a peer could grow the server's memory at will.
inline constexpr std::size_t kMaxRequestLine = 64 * 1024;

// Longest wait for the next complete request line. A peer silent for longer has
// its connection closed, again silently.
inline constexpr std::chrono::seconds kRequestIdleLimit{120};

// Longest wait of the client for the next bytes of a reply. The same figure as
// the server's, so a silent peer holds a connection no longer on either side; a
// reply that stalls for longer is a broken transfer, not a complete one.
inline constexpr std::chrono::seconds kReplyIdleLimit = kRequestIdleLimit;

// The reply is written in pieces of at most this many bytes, each sent whole
// before the next is read from the file, so a file is never held whole in memory.
inline constexpr std::size_t kReplyPieceSize = 32768;

// The flag line: exactly "1" asks for the encrypted reply; every other text
// (including "", "0", " 1", "1 ") asks for the plain one. The client writes "0"
// and "1".
inline constexpr std::string_view kEncryptedFlag = "1";
inline constexpr std::string_view kPlainFlag = "0";

constexpr bool IsEncryptedFlag(std::string_view flag_line) { return flag_line == kEncryptedFlag; }

// The line terminator the client writes after every request line.
inline constexpr std::string_view kLineEnd = "\r\n";

// A CR or LF inside a request line would end it early and make the rest a line
// of its own: another request than the one meant.
constexpr bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The public key of an encrypted request, with which the server encrypts the reply.
struct RequestKey {
  std::int64_t exponent = 0;
  std::int64_t modulus = 0;

  bool operator==(const RequestKey&) const = default;
};

// One request as it travels, in code page 932 bytes: the folder on the server,
// then the flag, then the path of the wanted file (the folder followed by the
// file name), then for an encrypted request the key's exponent and modulus.
struct Request {
  std::string folder;
  std::string path;
  bool encrypted = false;
  RequestKey key;  // sent only when encrypted

  bool operator==(const Request&) const = default;
};

// The lines of `request` in the order they are sent, each ended by kLineEnd:
// folder, flag ("1" or "0"), path, and when encrypted the exponent and the
// modulus in decimal. Throws std::invalid_argument when the folder or the path
// holds a line break.
std::vector<std::string> EncodeRequestLines(const Request& request);

// The same lines as one run of bytes.
std::string EncodeRequest(const Request& request);

}  // namespace lumivo::protocol
