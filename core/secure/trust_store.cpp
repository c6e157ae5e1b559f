/*
 * Keeps two text lists: the servers a client trusts, one "host port fingerprint" per line, and the
 * clients a server allows, one fingerprint per line. TrustStore holds no entries in memory: each
 * lookup or change reads the file again, and a change writes the whole text back. It skips lines
 * it cannot parse but keeps them when rewriting. AllowList collects fingerprints in memory and
 * refuses a file with a bad line.
 */
#include "core/secure/trust_store.h"

#include "core/platform/fs/private_files.h"
#include "core/platform/fs/small_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vector>

namespace lumivo::secure {
namespace {

// Thousands of entries; a longer file is refused rather than read in part.
constexpr std::size_t kListFileLimit = 1024 * 1024;

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Splits at LF and drops one CR before it: "a\r\n\r\nb\n" gives "a", "" and "b". Empty lines are
// kept, so that AddFile() counts lines as an editor does and rewriting the trust list keeps its
// blank lines. A final LF adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      ++i;
    }
    // Blanks at the end of a line leave an empty range here, which is not a word.
    if (i > start) {
      words.push_back(line.substr(start, i - start));
    }
  }
  return words;
}

// Writes a list file owner-only, its folder made when missing; `what` names
// the list in the error.
void WriteListFile(const std::filesystem::path& file, const std::string& text, const std::string& what) {
  try {
    // A bare file name has an empty parent path, and there is no folder to make for it.
    if (file.has_parent_path()) {
      fs::MakePrivateFolder(file.parent_path());
    }
    fs::WritePrivateFile(file, text, true);
  } catch (const std::system_error& error) {
    throw ListFileError(what + " " + PathText(file) + " cannot be written: " + error.code().message() + ".");
  }
}

using Entry = TrustStore::Entry;

// Gives nothing, rather than an error, for comments, blank lines and malformed entries. The
// fingerprint has to be one word: the '-' form of Text() fits, but one with blanks inside makes
// more than three words and is not taken as an entry.
std::optional<Entry> ParseEntry(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  if (words.size() != 3 || words[0].starts_with('#')) {
    return std::nullopt;
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), port);
  auto fingerprint = Fingerprint::Parse(words[2]);
  // from_chars stops at the first character it cannot use, so "4000x" parses as 4000 and only the
  // test of `end` refuses it. "70000" fits in an unsigned and is caught by the range test, before
  // the cast to 16 bits could turn it into 4464.
  if (error != std::errc() || end != words[1].data() + words[1].size() || port == 0 || port > 65535 || !fingerprint) {
    return std::nullopt;
  }
  return Entry{Lower(words[0]), static_cast<std::uint16_t>(port), *fingerprint};
}

}  // namespace

std::string TrustStore::Read() const {
  fs::PrivateFile file = fs::ReadPrivateFile(file_, kListFileLimit);
  switch (file.state) {
    case fs::PrivateFileState::Read:
      if (file.more) {
        throw ListFileError("The list of trusted servers " + PathText(file_) + " is too long to read.");
      }
      // The move is written out because file.bytes is a member, which a return statement would
      // otherwise copy.
      return std::move(file.bytes);
    // No file yet counts as an empty list, so a first fetch finds no pin instead of failing.
    case fs::PrivateFileState::Missing:
      return {};
    case fs::PrivateFileState::NotPrivate:
      throw ListFileError("The list of trusted servers " + PathText(file_) + " cannot be used: " + file.problem + ".");
    case fs::PrivateFileState::Unreadable:
      break;
  }
  throw ListFileError("The list of trusted servers " + PathText(file_) + " cannot be read: " + file.problem + ".");
}

void TrustStore::Write(const std::string& text) { WriteListFile(file_, text, "The list of trusted servers"); }

// The first matching line wins if the file holds several for one server.
std::optional<Fingerprint> TrustStore::Find(std::string_view host, std::uint16_t port) const {
  const std::string wanted = Lower(host);
  for (const std::string& line : Lines(Read())) {
    if (auto entry = ParseEntry(line); entry && entry->host == wanted && entry->port == port) {
      return entry->fingerprint;
    }
  }
  return std::nullopt;
}

// Copies each line except those for this host and port, then appends the new entry, so older
// duplicates go too. With "NAS 4000 ..." in the file, remembering "nas" at 4000 drops that line
// and ends the file with "nas 4000 ...".
void TrustStore::Remember(std::string_view host, std::uint16_t port, const Fingerprint& fingerprint) {
  const std::string wanted = Lower(host);
  std::string text;
  for (const std::string& line : Lines(Read())) {
    if (auto entry = ParseEntry(line); !entry || entry->host != wanted || entry->port != port) {
      text += line + '\n';
    }
  }
  text += wanted + ' ' + std::to_string(port) + ' ' + fingerprint.Text() + '\n';
  Write(text);
}

bool TrustStore::Forget(std::string_view host, std::uint16_t port) {
  const std::string wanted = Lower(host);
  std::string text;
  bool found = false;
  for (const std::string& line : Lines(Read())) {
    if (auto entry = ParseEntry(line); entry && entry->host == wanted && entry->port == port) {
      found = true;
    } else {
      text += line + '\n';
    }
  }
  // Writing only after a match leaves the file untouched, or absent, when there was nothing to
  // forget.
  if (found) {
    Write(text);
  }
  return found;
}

std::vector<TrustStore::Entry> TrustStore::Entries() const {
  std::vector<Entry> entries;
  for (const std::string& line : Lines(Read())) {
    if (auto entry = ParseEntry(line)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

void AllowList::AddFile(const std::filesystem::path& file, bool missingIsEmpty) {
  const std::string shown = PathText(file);
  std::error_code error;
  // symlink_status does not follow links, so a link to a missing target counts as present and goes
  // on to be read instead of passing for an empty list.
  if (missingIsEmpty && !std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    return;
  }
  const auto head = fs::ReadRegularFileHead(file, kListFileLimit);
  if (!head) {
    throw ListFileError("The list of allowed clients " + shown + " cannot be read.");
  }
  if (head->more) {
    throw ListFileError("The list of allowed clients " + shown + " is too long to read.");
  }
  std::size_t number = 0;
  // Collected apart and merged at the end, so a bad line further down leaves the list as it was
  // before the call.
  std::set<Fingerprint> read;
  for (std::string line : Lines(head->bytes)) {
    ++number;
    // A '#' starts a comment anywhere in the line here, while the trust list knows only whole
    // comment lines.
    if (const std::size_t comment = line.find('#'); comment != std::string::npos) {
      line.erase(comment);
    }
    if (Words(line).empty()) {
      continue;
    }
    auto fingerprint = Fingerprint::Parse(line);
    // A bad line fails the whole file rather than being skipped, since a list left empty would
    // admit every client.
    if (!fingerprint) {
      throw ListFileError("The list of allowed clients " + shown + ", line " + std::to_string(number) +
                          ": not a fingerprint.");
    }
    read.insert(*fingerprint);
  }
  fingerprints_.insert(read.begin(), read.end());
}

// Writes the Text() form, which AddFile() reads back; comments from files read earlier are not
// kept, as only fingerprints are stored.
void AllowList::WriteFile(const std::filesystem::path& file) const {
  std::string text;
  for (const Fingerprint& fingerprint : fingerprints_) {
    text += fingerprint.Text() + '\n';
  }
  WriteListFile(file, text, "The list of allowed clients");
}

}  // namespace lumivo::secure
