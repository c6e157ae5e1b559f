/*
 * Turns failed OpenSSL calls into error codes and recognises streams cut off without a
 * close_notify.
 */
#include "core/platform/net/ssl_error.h"

#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

namespace lumivo::net {

std::error_code SslError(SSL* ssl, int result) {
  const int kind = ssl != nullptr ? SSL_get_error(ssl, result) : SSL_ERROR_SSL;
  if (kind == SSL_ERROR_ZERO_RETURN) {
    return asio::error::eof;
  }
  // Read only after SSL_get_error, which looks at the queue itself. The oldest entry is reported
  // and the rest dropped.
  const unsigned long queued = ERR_get_error();
  ERR_clear_error();
  if (queued != 0) {
    return {static_cast<int>(queued), asio::error::get_ssl_category()};
  }
  // With errno 0 there is no system error to report, and the result is stream_truncated.
  if (kind == SSL_ERROR_SYSCALL && errno != 0) {
    return {errno, std::system_category()};
  }
  return asio::ssl::error::stream_truncated;
}

bool IsTruncation(std::error_code code) {
  if (code == asio::ssl::error::stream_truncated) {
    return true;
  }
#if defined(SSL_R_UNEXPECTED_EOF_WHILE_READING)
  return code.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(code.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
#else
  return false;
#endif
}

}  // namespace lumivo::net
