#pragma once

#include "core/protocol/port.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The rules of the client settings dialog apart from its controls: what may
// go into the address list, what apply checks and asks, and what apply and
// erase write to the settings files of the working directory. Texts are UTF-8;
// every refusal or result is the message the dialog shows, as it shows it.
// Free of any toolkit; the dialog calls them.
namespace lumivo::client {

// Adding `address` to the address list `list`: the message that refuses it,
// or nothing when it may go in. Refused are an empty text, a text already in
// the list (byte for byte: letter case and blanks count) and a text the
// address file cannot keep (UnstorableAddress).
std::optional<std::string> AddressRefusal(const std::vector<std::string>& list, const std::string& address);

// Why the address file cannot keep `address`, if it cannot: it ends each entry
// with the byte "x", so an entry whose code page 932 bytes hold that byte would
// come back split; and an entry that code page 932 cannot write could not be
// saved at all.
std::optional<std::string> UnstorableAddress(const std::string& address);

// The message once `address` has been added.
std::string AddressAddedMessage(const std::string& address);

// The port that apply saves: the port typed, or the message that refuses the
// text (empty, or not a plain decimal port: a port the client could not
// use is refused here, not at the next start).
std::variant<protocol::Port, std::string> PortToApply(const std::string& portText);

// The confirmation that apply asks, from the two boxes' texts. It names the
// address box's text although apply adds nothing to the list.
std::string ApplyQuestion(const std::string& address, const std::string& portText);

// What a confirmed apply or erase did: whether the files were written (or
// deleted), and the message for the user either way.
struct SettingsWritten {
  bool done = false;
  std::string message;
};

// Apply, once confirmed: both files of `workingDirectory` rewritten from the
// live address list and the port text exactly as typed. Only when that worked
// does the client take the port, from its next fetch on.
SettingsWritten ApplySettings(const std::filesystem::path& workingDirectory, const std::vector<std::string>& entries,
                              const std::string& portText);

// Erase, once confirmed: both files of `workingDirectory` deleted. The list,
// the client's port and the boxes are emptied before, whatever comes of it.
SettingsWritten EraseSettings(const std::filesystem::path& workingDirectory);

}  // namespace lumivo::client
