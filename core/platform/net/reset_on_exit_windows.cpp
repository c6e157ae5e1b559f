#include "core/platform/net/reset_on_exit.h"

namespace lumivo::net {

// Windows lists no process's sockets the way /proc/self/fd does, so nothing is
// changed here: TcpServer::Stop has already reset every connection it holds,
// and only a connection whose handler is stuck past the stop's wait ends as
// the system ends it.
void ResetConnectionsOnExit() noexcept {}

}  // namespace lumivo::net
