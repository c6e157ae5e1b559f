#pragma once

#include <cstdint>
#include <string>

namespace lumivo::server {

// What the request handler shows in the server window. Calls come from connection
// threads, several at once; an implementation hands each one on to its own thread
// (the window: a queued invocation) and returns at once. It must never wait for
// the UI thread, since stopping the server keeps that thread waiting until every
// connection has ended. Calls of one request arrive in the order it makes them.
class RequestEvents {
 public:
  virtual ~RequestEvents() = default;

  // One line for the log (`Memo1`), UTF-8, without a line break.
  virtual void AppendLog(std::string line) = 0;

  // The path of the latest accepted request (`Label1`), UTF-8.
  virtual void SetPathLabel(std::string path) = 0;

  // The byte count of the latest completed send (`Label2`); shown in unsigned decimal.
  virtual void SetSizeLabel(std::uint64_t count) = 0;
};

}  // namespace lumivo::server
