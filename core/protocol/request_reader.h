#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "core/protocol/line_budget.h"
#include "core/protocol/request.h"

// Reads one request on a connection, as the server accepts it. Lines end at an
// LF, with one CR before it dropped (see LineReader). The flag line asks for an
// encrypted reply only when it is exactly "1"; then two more lines follow, each
// an optional sign and decimal digits that fit in 64 bits. Whatever follows the
// request's last line (key lines after a plain flag) is not looked at.
namespace lumivo::protocol {

// Why a read ended without a request, besides the socket's own errors (end of
// stream, reset, ...).
enum class RequestError {
  kLineTooLong = 1,  // a line longer than the limit
  kIdle,             // no complete line within the idle limit
  kFolderRefused,    // the folder line was not the one accepted
  kMalformedKey,     // a key line that is not a 64-bit decimal number
  kOverBudget,       // the buffer budget of all connections had no room left,
                     // or the connection gave way there to another peer
};

const std::error_category& RequestErrorCategory();
std::error_code make_error_code(RequestError error);

struct RequestLimits {
  // A request line longer than this ends the read.
  std::size_t maxLine = kMaxRequestLine;
  // This long without a complete request line ends the read.
  std::chrono::steady_clock::duration idleLimit = kRequestIdleLimit;
  // Where the line buffer comes from, as a share of `peer` (see LineBudget);
  // none: no bound beyond the line's.
  LineBudget* budget = nullptr;
  asio::ip::address peer;
  // Bytes are known to have arrived (the caller has looked): the first read
  // goes ahead without a wait for them.
  bool bytesWaiting = false;
};

// The request, or why there is none.
struct RequestRead {
  std::optional<Request> request;
  std::error_code error;
};

// Decides on the folder line (its bytes as received) as soon as it has arrived.
using FolderCheck = std::function<bool(std::string_view folderLine)>;

// Reads one request from `socket`, which it switches to non-blocking mode. A
// folder line that `acceptsFolder` refuses ends the read at once, without
// waiting for the lines after it: a server closes straight away on a folder it
// does not serve, and the client takes its failed writes for that refusal.
// Timers use the socket's executor. A partial line met by the end of the
// stream is dropped.
asio::awaitable<RequestRead> ReadRequest(asio::ip::tcp::socket& socket, RequestLimits limits,
                                         FolderCheck acceptsFolder);

// Reads some bytes into `space` from a stream that keeps bytes of its own (a
// secure one, over `socket`): the count, or 0 with the error in `error`.
using ReadSome = std::function<asio::awaitable<std::size_t>(asio::mutable_buffer space, std::error_code& error)>;

// The same request read through `readSome` instead of from the socket itself;
// `socket` gives the executor of the timers.
asio::awaitable<RequestRead> ReadRequest(asio::ip::tcp::socket& socket, ReadSome readSome, RequestLimits limits,
                                         FolderCheck acceptsFolder);

}  // namespace lumivo::protocol

template <>
struct std::is_error_code_enum<lumivo::protocol::RequestError> : std::true_type {};
