#pragma once

// For a process about to end while some of its connections may still be in the
// middle of a reply: the end of a reply is the end of its stream, and the
// system closes what a process leaves open in order, which a client would read
// as a complete reply.
namespace lumivo::net {

// Makes every connected TCP socket of the process end with a reset when it is
// closed, including by the end of the process. Changes nothing else: call it
// right before the process ends.
void ResetConnectionsOnExit() noexcept;

}  // namespace lumivo::net
