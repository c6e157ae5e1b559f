#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace lumivo::server {

// The events of the request handler, which the server window shows (the log in
// `Memo1`, the path in `Label1`, the size in `Label2`) and lumivo-cli prints. Calls come from connection
// threads, several at once; an implementation hands each one on to its own thread
// (the window: a queued invocation) and returns at once. It must never wait for
// the UI thread, since stopping the server keeps that thread waiting until every
// connection has ended. Calls of one request arrive in the order it makes them.
class RequestEvents {
 public:
  virtual ~RequestEvents() = default;

  // A line of the request log, UTF-8, without a line break.
  virtual void LogLine(std::string line) = 0;

  // The same for a request of `peer` (its address as logged): a sink that must
  // drop lines can then keep one peer's lines from pushing out another's.
  virtual void LogLineOf(const std::string& peer, std::string line) {
    (void)peer;
    LogLine(std::move(line));
  }

  // The same for a line that says which file went to whom, of request
  // `request` (a number the handler gives each request): a sink that must drop
  // lines keeps these longest.
  virtual void RecordLineOf(const std::string& peer, std::uint64_t request, std::string line) {
    (void)request;
    LogLineOf(peer, std::move(line));
  }

  // Request `request` of `peer` ended without a reply sent whole: its record
  // lines name a file that did not go, and may be dropped like other lines.
  virtual void RequestUnserved(const std::string& peer, std::uint64_t request) {
    (void)peer;
    (void)request;
  }

  // A request passed its checks; `path` is the requested path as shown, UTF-8.
  virtual void RequestAccepted(std::string path) = 0;

  // A reply was sent whole: `bytes` bytes went to the peer.
  virtual void ReplySent(std::uint64_t bytes) = 0;
};

}  // namespace lumivo::server
