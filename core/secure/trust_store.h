#pragma once

#include "core/secure/fingerprint.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What this installation trusts: the servers it pinned (per host and port, as
// a shell's known hosts) and, for its server, the clients it admits.
namespace lumivo::secure {

// A list file cannot be read or written; the message names it and says why.
class ListFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kTrustedServersFileName[] = "trusted-servers";
inline constexpr char kAllowedClientsFileName[] = "allowed-clients";

// The pinned servers, one line each: "host port fingerprint". The file is the
// owner's alone and read afresh on every call, so that two programs of one
// user share it; lines that are not entries (comments) are kept as they are.
class TrustStore {
 public:
  explicit TrustStore(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& File() const { return file_; }

  // The fingerprint pinned for host:port (host names compare without case).
  // Throws ListFileError when the file cannot be used.
  std::optional<Fingerprint> Find(std::string_view host, std::uint16_t port) const;

  // Pins `fingerprint` for host:port, in place of any earlier one.
  void Remember(std::string_view host, std::uint16_t port, const Fingerprint& fingerprint);

  // Removes the pin of host:port; false when there was none.
  bool Forget(std::string_view host, std::uint16_t port);

  struct Entry {
    std::string host;  // lower case
    std::uint16_t port = 0;
    Fingerprint fingerprint;
  };
  // Every pin, in the order of the file (for a front end to show).
  std::vector<Entry> Entries() const;

 private:
  std::string Read() const;
  void Write(const std::string& text);

  std::filesystem::path file_;
};

// The client fingerprints a server admits. Empty: every client.
class AllowList {
 public:
  void Add(const Fingerprint& fingerprint) { fingerprints_.insert(fingerprint); }
  bool Contains(const Fingerprint& fingerprint) const { return fingerprints_.count(fingerprint) > 0; }
  bool Empty() const { return fingerprints_.empty(); }
  std::size_t Size() const { return fingerprints_.size(); }
  const std::set<Fingerprint>& Fingerprints() const { return fingerprints_; }

  // Adds the entries of a list file: a fingerprint per line; blank lines and
  // text after '#' are ignored. Throws ListFileError for a file that cannot be
  // read and for a line that is no fingerprint (naming the line); a missing
  // file counts as empty only when `missingIsEmpty`.
  void AddFile(const std::filesystem::path& file, bool missingIsEmpty = false);

  // Writes the list as a list file, owner-only.
  void WriteFile(const std::filesystem::path& file) const;

 private:
  std::set<Fingerprint> fingerprints_;
};

}  // namespace lumivo::secure
