#pragma once

// Readable values in test failures for the core's own types (GoogleTest finds
// a PrintTo by argument-dependent lookup, so each sits in its type's namespace).
#include "core/client/fetch.h"
#include "core/protocol/request.h"

#include <ostream>

namespace lumivo::client {

inline void PrintTo(FetchResult result, std::ostream* out) {
  constexpr const char* kNames[] = {"Success", "EmptyReply", "Refused", "Failed"};
  *out << kNames[static_cast<int>(result)];
}

}  // namespace lumivo::client

namespace lumivo::protocol {

inline void PrintTo(const Request& request, std::ostream* out) {
  *out << "{folder: \"" << request.folder << "\", path: \"" << request.path << "\", encrypted: " << request.encrypted
       << ", key: " << request.key.exponent << "/" << request.key.modulus << "}";
}

}  // namespace lumivo::protocol
