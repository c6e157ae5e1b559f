#include "core/client/settings_files.h"

#include "core/platform/fs/small_files.h"
#include "core/platform/fs/target_file.h"
#include "core/platform/fs/utf8_path.h"
#include "core/platform/text/cp932.h"

#include <cerrno>

namespace lumivo::client {
namespace {

constexpr char kEndMark = 'x';
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The first line of what was read of a settings file, its line break included.
std::string FirstLine(const fs::FileHead& head) {
  const std::size_t end = head.bytes.find('\n');
  return end == std::string::npos ? head.bytes : head.bytes.substr(0, end + 1);
}

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string CannotCreate(const std::filesystem::path& path) {
  return "ファイル " + path.string() + " を作成できません";
}

std::string CannotWrite(const std::filesystem::path& path) { return "ファイル " + path.string() + " に書き込めません"; }

std::string CannotDelete(const std::filesystem::path& path) {
  return "ファイル " + path.string() + " を削除できません";
}

// Writes `bytes` as the whole content of a new file at `path`; the error text on failure.
std::optional<std::string> WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  const std::optional<fs::ReplaceError> error = fs::ReplaceWithNewFile(path, bytes);
  if (!error) {
    return std::nullopt;
  }
  return *error == fs::ReplaceError::CannotCreate ? CannotCreate(path) : CannotWrite(path);
}

void AddError(std::optional<std::string>& errors, std::optional<std::string> error) {
  if (!error) {
    return;
  }
  errors = errors ? *errors + "\n" + *error : *error;
}

}  // namespace

ClientSettingsPaths SettingsPathsIn(const std::filesystem::path& workingDirectory) {
  const std::string directory = fs::Utf8FromPath(workingDirectory) + fs::kSeparator;
  return {fs::PathFromUtf8(directory + kAddressFileName), fs::PathFromUtf8(directory + kPortFileName)};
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

  // The whole first line of a file within the limit: a list saved from this
  // program never holds a line break, so every entry it saved comes back.
  const std::optional<fs::FileHead> addressHead = fs::ReadRegularFileHead(paths.addressFile, kAddressFileLimit);
  if (!addressHead) {
    return loaded;
  }
  if (addressHead->more) {
    loaded.addressError = "ファイル " + paths.addressFile.string() + " は大きすぎるため読み込みませんでした（" +
                          std::to_string(kAddressFileLimit / 1024) + " KiB まで）。サーバIPアドレスリストは空です。";
    return loaded;
  }
  loaded.addressFileFound = true;
  const std::string addressText = FirstLine(*addressHead);
  // Split on the bytes: an "x" is the end mark wherever it stands, also as the
  // trail byte of a double-byte character.
  std::size_t start = 0;
  for (std::size_t i = 0; i < addressText.size(); ++i) {
    if (addressText[i] == kEndMark) {
      loaded.entries.push_back(DecodeCp932Leniently(std::string_view(addressText).substr(start, i - start)));
      start = i + 1;
    }
  }

  const std::optional<fs::FileHead> portHead = fs::ReadRegularFileHead(paths.portFile, kPortTextLimit);
  if (!portHead) {
    return loaded;
  }
  const std::string portText = FirstLine(*portHead);
  if (auto value = protocol::ParseInt32(portText)) {
    loaded.port = *value;
  } else {
    loaded.portError.emplace(DecodeCp932Leniently(portText));
  }
  return loaded;
}

std::optional<std::string> SaveClientSettings(const std::filesystem::path& workingDirectory,
                                              const std::vector<std::string>& entries, const std::string& portText) {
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
  std::optional<std::string> errors;
  AddError(errors, WriteWhole(paths.addressFile, addressBytes));
  AddError(errors, WriteWhole(paths.portFile, *portBytes));
  return errors;
}

std::optional<std::string> EraseClientSettings(const std::filesystem::path& workingDirectory) {
  const ClientSettingsPaths paths = SettingsPathsIn(workingDirectory);
  std::optional<std::string> errors;
  for (const auto& path : {paths.addressFile, paths.portFile}) {
    if (const int error = fs::RemoveFile(path); error != 0 && error != ENOENT) {
      AddError(errors, CannotDelete(path));
    }
  }
  return errors;
}

}  // namespace lumivo::client
