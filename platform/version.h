#pragma once

namespace lumivo {

// The application's title: captions the plain message boxes and the error box.
inline constexpr char kAppTitle[] = "Lumivo";
inline constexpr char kAppVersion[] = "1.0";

}  // namespace lumivo
