#pragma once

#include "core/secure/fingerprint.h"

#include <optional>
#include <string>

namespace lumivo::desktop {

// The fingerprint the user typed; for anything else, the error box says what
// a fingerprint looks like, and nothing is returned.
std::optional<secure::Fingerprint> FingerprintFromInput(const std::string& text);

}  // namespace lumivo::desktop
