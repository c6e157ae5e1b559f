// Any bytes in the client's two settings files: loading them must neither fail
// nor misread. Entries are the pieces that an "x" closes on the first line,
// always valid UTF-8; the port follows the 32-bit conversion of the port file's
// first 18 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/client/settings_files.h"
#include "core/protocol/integers.h"
#include "support/scratch_folder.h"

namespace {

namespace stdfs = std::filesystem;

stdfs::path folder;

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      code = b & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0u) != 0x80u) {
        return false;
      }
      code = (code << 6) | (c & 0x3Fu);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string FirstLine(const std::string& bytes, std::size_t limit) {
  const auto lf = bytes.find('\n');
  std::string line = lf == std::string::npos ? bytes : bytes.substr(0, lf + 1);
  return line.substr(0, limit);
}

void WriteOrRemove(const stdfs::path& file, bool present, const std::string& bytes) {
  if (present) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  } else {
    std::error_code ignored;
    stdfs::remove(file, ignored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const lumivo::testing::ScratchFolder scratch("lumivo-fuzz-settings");  // removed at exit
  folder = scratch.Path();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivo;
  FuzzedDataProvider input(data, size);
  const bool address_present = input.ConsumeBool();
  const bool port_present = input.ConsumeBool();
  const std::string port_bytes = input.ConsumeRandomLengthString(40);
  const std::string address_bytes = input.ConsumeRemainingBytesAsString();
  const auto paths = client::SettingsPathsIn(folder);
  WriteOrRemove(paths.addressFile, address_present, address_bytes);
  WriteOrRemove(paths.portFile, port_present, port_bytes);

  const auto loaded = client::LoadClientSettings(folder);

  if (address_present && address_bytes.size() > client::kAddressFileLimit) {
    // Refused whole, as if there were no address file, with a text for the user.
    Check(!loaded.addressFileFound && loaded.addressError && loaded.entries.empty() && !loaded.port &&
          !loaded.portError);
    return 0;
  }
  Check(!loaded.addressError);
  Check(loaded.addressFileFound == address_present);
  if (!address_present) {
    Check(loaded.entries.empty() && !loaded.port && !loaded.portError);
    return 0;
  }
  const std::string line = FirstLine(address_bytes, std::string::npos);
  std::size_t marks = 0;
  for (char c : line) {
    marks += c == 'x' ? 1 : 0;
  }
  Check(loaded.entries.size() == marks);
  for (const auto& entry : loaded.entries) {
    Check(IsUtf8(entry));
  }
  if (!port_present) {
    Check(!loaded.port && !loaded.portError);
    return 0;
  }
  const auto expected = protocol::ParseInt32(FirstLine(port_bytes, client::kPortTextLimit));
  Check(loaded.port == expected);
  Check(loaded.portError.has_value() == !expected.has_value());
  if (loaded.portError) {
    Check(IsUtf8(loaded.portError->text()));
  }
  return 0;
}
