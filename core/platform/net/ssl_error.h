#pragma once

#include <system_error>

typedef struct ssl_st SSL;

// The errors of OpenSSL calls made on a connection's socket, as Asio names them.
namespace lumivo::net {

// The error of a failed OpenSSL call on `ssl` that returned `result` (not a
// "want read/write" one); the peer's close_notify is asio::error::eof. Takes
// and clears OpenSSL's error queue of this thread.
std::error_code SslError(SSL* ssl, int result);

// Whether `code` is the end of a secure stream without the peer's
// close_notify, as OpenSSL 3 and older versions report it.
bool IsTruncation(std::error_code code);

}  // namespace lumivo::net
