#include "client/settings_files.h"

#include "platform/text/cp932.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace lumivo::client {
namespace {

constexpr char kEndMark = 'x';
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The first line of a text file, its line break included, or at most `limit`
// bytes of it. Empty when the file cannot be opened or read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path, std::size_t limit) {
  File file(std::fopen(path.c_str(), "r"));
  if (!file) {
    return std::nullopt;
  }
  std::string line;
  int c;
  while (line.size() < limit && (c = std::getc(file.get())) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') {
      break;
    }
  }
  if (std::ferror(file.get())) {
    return std::nullopt;
  }
  return line;
}

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string CannotCreate(const std::filesystem::path& path) {
  return "ファイル " + path.string() + " を作成できません";
}

std::string CannotWrite(const std::filesystem::path& path) {
  return "ファイル " + path.string() + " に書き込めません";
}

std::string CannotDelete(const std::filesystem::path& path) {
  return "ファイル " + path.string() + " を削除できません";
}

// Writes `bytes` as the whole content of `path`; the error text on failure.
std::optional<std::string> WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return CannotCreate(path);
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    return CannotWrite(path);
  }
  return std::nullopt;
}

void AddError(std::optional<std::string>& errors, std::optional<std::string> error) {
  if (!error) {
    return;
  }
  errors = errors ? *errors + "\n" + *error : *error;
}

}  // namespace

ClientSettingsPaths SettingsPathsIn(const std::filesystem::path& workingDirectory) {
  const std::string directory = workingDirectory.string();
  return {directory + "/" + kAddressFileName, directory + "/" + kPortFileName};
}

std::string DecodeCp932Leniently(std::string_view bytes) {
  if (auto whole = text::FromCp932(bytes)) {
    return *whole;
  }
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (IsLeadByte(b) && i + 1 < bytes.size()) {
      if (auto pair = text::FromCp932(bytes.substr(i, 2))) {
        out += *pair;
        i += 2;
        continue;
      }
    }
    if (auto single = text::FromCp932(bytes.substr(i, 1))) {
      out += *single;
    } else {
      out += kReplacement;
    }
    ++i;
  }
  return out;
}

LoadedClientSettings LoadClientSettings(const std::filesystem::path& workingDirectory) {
  LoadedClientSettings loaded;
  const ClientSettingsPaths paths = SettingsPathsIn(workingDirectory);

  // The whole first line, however long: a list saved from this program never
  // holds a line break, so every entry it saved comes back.
  const std::optional<std::string> addressText = ReadFirstLine(paths.addressFile, std::string::npos);
  if (!addressText) {
    return loaded;
  }
  loaded.addressFileFound = true;
  // Split on the bytes: an "x" is the end mark wherever it stands, also as the
  // trail byte of a double-byte character.
  std::size_t start = 0;
  for (std::size_t i = 0; i < addressText->size(); ++i) {
    if ((*addressText)[i] == kEndMark) {
      loaded.entries.push_back(DecodeCp932Leniently(std::string_view(*addressText).substr(start, i - start)));
      start = i + 1;
    }
  }

  const std::optional<std::string> portText = ReadFirstLine(paths.portFile, kPortTextLimit);
  if (!portText) {
    return loaded;
  }
  if (auto value = protocol::ParseInt32(*portText)) {
    loaded.port = *value;
  } else {
    loaded.portError.emplace(DecodeCp932Leniently(*portText));
  }
  return loaded;
}

std::optional<std::string> SaveClientSettings(const std::filesystem::path& workingDirectory,
                                              const std::vector<std::string>& entries,
                                              const std::string& portText) {
  // Encode everything first, so that a text the files cannot hold leaves both
  // files as they were.
  std::string addressBytes;
  for (const std::string& entry : entries) {
    auto bytes = text::ToCp932(entry);
    if (!bytes) {
      return "'" + entry + "' はコードページ932で書けない文字を含んでいます";
    }
    addressBytes += *bytes;
    addressBytes += kEndMark;
  }
  const auto portBytes = text::ToCp932(portText);
  if (!portBytes) {
    return "'" + portText + "' はコードページ932で書けない文字を含んでいます";
  }

  const ClientSettingsPaths paths = SettingsPathsIn(workingDirectory);
  // Deleting first lets a save replace a read-only address file; the file is
  // then written from its start whatever became of the deletion.
  ::unlink(paths.addressFile.c_str());
  std::optional<std::string> errors;
  AddError(errors, WriteWhole(paths.addressFile, addressBytes));
  AddError(errors, WriteWhole(paths.portFile, *portBytes));
  return errors;
}

std::optional<std::string> EraseClientSettings(const std::filesystem::path& workingDirectory) {
  const ClientSettingsPaths paths = SettingsPathsIn(workingDirectory);
  std::optional<std::string> errors;
  for (const auto& path : {paths.addressFile, paths.portFile}) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      AddError(errors, CannotDelete(path));
    }
  }
  return errors;
}

}  // namespace lumivo::client
