#include "server/scratch_files.h"

#include "cipher/cipher_file.h"

#include <string>

namespace lumivo::server {
namespace {

// ".angou.datafile." and the characters that make each name unique.
const std::string kPrefix = "." + std::string(cipher::kScratchFileName) + ".";

}  // namespace

ScratchFile CreateScratchFile(const std::filesystem::path& folder) { return fs::CreateHeldFile(folder, kPrefix); }

std::size_t RemoveStaleScratchFiles(const std::filesystem::path& folder) {
  return fs::RemoveUnheldFiles(folder, kPrefix);
}

}  // namespace lumivo::server
