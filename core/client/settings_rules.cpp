/*
 * Decides what the settings dialog accepts and words each outcome as the Japanese message for the
 * user. For an address, an empty optional means accepted; for a port, a string in the variant
 * means refused. No state is kept here: files change only through SaveClientSettings and
 * EraseClientSettings, whose error text goes below a heading line.
 */
#include "core/client/settings_rules.h"

#include "core/client/settings_files.h"
#include "core/platform/text/cp932.h"
#include "core/protocol/integers.h"

#include <algorithm>

namespace lumivo::client {

std::optional<std::string> AddressRefusal(const std::vector<std::string>& list, const std::string& address) {
  if (address.empty()) {
    return "サーバIPが入力されていません。";
  }
  if (std::find(list.begin(), list.end(), address) != list.end()) {
    return "そのIPはすてにリストにあります";
  }
  return UnstorableAddress(address);
}

std::optional<std::string> UnstorableAddress(const std::string& address) {
  const std::optional<std::string> bytes = text::ToCp932(address);
  if (!bytes) {
    return "サーバIP「" + address +
           "」はリストに追加できません。\n"
           "Shift-JIS で書けない文字が含まれているため、保存できません。";
  }
  // Searches the encoded bytes because a double-byte character can have "x" (0x78) as its trail
  // byte. "ax1" would be saved as "ax1x" and load as "a" and "1".
  if (bytes->find('x') != std::string::npos) {
    return "サーバIP「" + address +
           "」はリストに追加できません。\n"
           "文字「x」や、Shift-JIS で「x」と同じバイトを含む文字は、"
           "保存ファイルの区切りと重なり、次の起動でサーバIPが分かれてしまいます。";
  }
  return std::nullopt;
}

std::string AddressAddedMessage(const std::string& address) { return "サーバIPに" + address + "を追加しました。"; }

std::variant<protocol::Port, std::string> PortToApply(const std::string& portText) {
  if (portText.empty()) {
    return std::string("接続ポートを入力してください。");
  }
  return protocol::PortFromText(portText);
}

std::string ApplyQuestion(const std::string& address, const std::string& portText) {
  std::string question;
  if (!address.empty()) {
    question += "サーバIP：" + address + "をリストに追加。";
  }
  // Added even without an address, so the question then opens with a blank-looking line.
  question += "　\n接続ポート：" + portText + "\n\n以上の内容でいいですか？";
  return question;
}

SettingsWritten ApplySettings(const std::filesystem::path& workingDirectory, const std::vector<std::string>& entries,
                              const std::string& portText) {
  // Failure can still leave one file rewritten, since both writes are tried.
  if (const std::optional<std::string> error = SaveClientSettings(workingDirectory, entries, portText)) {
    return {false, "設定を保存できませんでした。\n" + *error};
  }
  return {true, "設定しました。"};
}

SettingsWritten EraseSettings(const std::filesystem::path& workingDirectory) {
  // Missing files count as erased, so erasing twice succeeds.
  if (const std::optional<std::string> error = EraseClientSettings(workingDirectory)) {
    return {false, "設定ファイルを消去できませんでした。\n" + *error};
  }
  return {true, "今までの設定を消去しました。"};
}

}  // namespace lumivo::client
