// Folder and path texts built from the names of a small tree full of links that
// lead out, plus raw bytes: whatever the containment check serves must really
// lie inside the folder once the file system is asked directly.
#include <fuzzer/FuzzedDataProvider.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/platform/fs/containment.h"
#include "support/scratch_folder.h"

namespace {

namespace stdfs = std::filesystem;

stdfs::path root;
std::string current_folder;
std::string current_path;

void Check(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "folder '%s'\npath '%s'\n", current_folder.c_str(), current_path.c_str());
    std::abort();
  }
}

//   srv/data/{x, sub/y}, srv/database/x, srv/secret, and links in and out.
void MakeTree() {
  static const lumivo::testing::ScratchFolder scratch("lumivo-fuzz");  // removed at exit
  root = scratch.Path();
  stdfs::create_directories(root / "srv/data/sub");
  stdfs::create_directories(root / "srv/database");
  for (const char* file : {"srv/data/x", "srv/data/sub/y", "srv/database/x", "srv/secret"}) {
    std::ofstream(root / file) << file;
  }
  const struct {
    const char* target;
    const char* link;
  } links[] = {
      {"../secret", "srv/data/out"},
      {"../database", "srv/data/outdir"},
      {"../later", "srv/data/dangling"},
      {"sub/../../secret", "srv/data/updown"},
      {"gone/../out", "srv/data/detour"},
      {"loop", "srv/data/loop"},
      {"sub/y", "srv/data/in"},
      {"data", "srv/alias"},
      {"/", "srv/data/top"},
      {"..", "srv/data/sub/up"},
      {"../../srv/data/sub", "srv/data/sub/back"},
  };
  for (const auto& l : links) {
    stdfs::create_symlink(l.target, root / l.link);
  }
  stdfs::create_symlink(root / "srv/secret", root / "srv/data/absolute");
}

const char* const kNames[] = {"srv",      "data",   "database", "sub",  "x",  "y",     "secret", "out",     "outdir",
                              "dangling", "updown", "detour",   "loop", "in", "alias", "top",    "up",      "back",
                              "absolute", "later",  "gone",     "..",   ".",  "",      "\\",     "data\\.."};

// A text of names joined by "/", absolute under the tree or relative to it.
std::string MakeText(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
    return input.ConsumeRandomLengthString(64);  // raw bytes now and then
  }
  std::string text = input.ConsumeBool() ? root.string() + "/" : "";
  const auto count = input.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += '/';
    }
    text += input.PickValueInArray(kNames);
  }
  if (input.ConsumeBool()) {
    text += '/';
  }
  return text;
}

std::string RealPath(const stdfs::path& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string folder = current_folder = MakeText(input);
  const std::string path = current_path = MakeText(input);
  const auto served = lumivo::fs::ResolveInside(folder, path, root);
  if (!served) {
    return 0;
  }
  const auto resolved_folder = lumivo::fs::ResolvePath(folder, root);
  Check(resolved_folder.has_value());
  std::string prefix = resolved_folder->native();
  if (prefix.back() != '/') {
    prefix += '/';
  }
  const std::string& text = served->native();
  Check(text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0);

  // No part of the served path that exists is a link: opening it opens what
  // was checked. Where it exists, the system's own resolution agrees.
  for (stdfs::path part = *served; part != part.root_path(); part = part.parent_path()) {
    std::error_code error;
    const auto status = stdfs::symlink_status(part, error);
    Check(status.type() != stdfs::file_type::symlink);
  }
  if (const std::string real = RealPath(*served); !real.empty()) {
    Check(real == text);
    std::string real_prefix = RealPath(*resolved_folder);
    Check(!real_prefix.empty());
    if (real_prefix.back() != '/') {
      real_prefix += '/';
    }
    Check(real.size() > real_prefix.size() && real.compare(0, real_prefix.size(), real_prefix) == 0);
  }
  return 0;
}
