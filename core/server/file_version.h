#pragma once

#include "core/platform/fs/file_stamp.h"

#include <stdexcept>

namespace lumivo::server {

// The file being served is no longer the version it was when it was opened
// (written, cut short or grown meanwhile). The reply must then end with a
// reset: the end of a reply is the end of the stream, so an orderly close
// would hand the client bytes of no version of the file as if complete.
class FileChanged : public std::runtime_error {
 public:
  FileChanged() : std::runtime_error("the file changed while it was sent") {}
};

// Throws FileChanged unless `file` is still the version `atOpen` describes.
// Called after the last read of the file and before the orderly end: every
// byte sent was then read from that one version.
inline void ExpectUnchanged(fs::NativeFile file, const fs::FileStamp& atOpen) {
  const auto now = fs::StampOf(file);
  if (!now || !now->SameVersion(atOpen)) {
    throw FileChanged();
  }
}

}  // namespace lumivo::server
