#include "core/platform/text/cp932.h"

#include <array>
#include <cerrno>
#include <iconv.h>

namespace lumivo::text {
namespace {

// One conversion with a descriptor of its own, so that connection threads never
// share iconv state.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string output(input.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t used = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* out = output.data() + used;
    size_t outLeft = output.size() - used;
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    used = output.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ: no such character; EINVAL: the input ends inside a character.
    ok = false;
    break;
  }
  iconv_close(cd);
  if (!ok) {
    return std::nullopt;
  }
  output.resize(used);
  return output;
}

// The peers run Windows, whose code page 932 table is the one that counts.
// glibc's "CP932" differs in 14 characters when encoding and in one byte when
// decoding; these are Windows' answers for them (empty: Windows refuses the
// character rather than write a look-alike).
struct Correction {
  std::string_view utf8;
  std::optional<std::string_view> cp932;
};
constexpr std::array<Correction, 14> kEncodeCorrections{{
    {"\u00A2", std::nullopt},  // cent sign
    {"\u00A3", std::nullopt},  // pound sign
    {"\u00A5", std::nullopt},  // yen sign (glibc writes the backslash byte)
    {"\u00AC", std::nullopt},  // not sign
    {"\u2014", std::nullopt},  // em dash
    {"\u2016", std::nullopt},  // double vertical line
    {"\u203E", std::nullopt},  // overline (glibc writes the tilde byte)
    {"\u2212", std::nullopt},  // minus sign
    {"\u301C", std::nullopt},  // wave dash
    {"\u0080", "\x80"},
    {"\uF8F0", "\xA0"},
    {"\uF8F1", "\xFD"},
    {"\uF8F2", "\xFE"},
    {"\uF8F3", "\xFF"},
}};

// Every corrected character starts with a UTF-8 lead byte, which never occurs
// inside another character, so a match found by bytes is a whole character, and
// the pieces between matches are valid exactly when the whole text is.
const Correction* CorrectionAt(std::string_view utf8, size_t at) {
  for (const Correction& correction : kEncodeCorrections) {
    if (utf8.substr(at, correction.utf8.size()) == correction.utf8) {
      return &correction;
    }
  }
  return nullptr;
}

bool IsLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

}  // namespace

std::optional<std::string> ToCp932(std::string_view utf8) {
  std::string out;
  size_t pieceStart = 0;
  for (size_t at = 0; at < utf8.size(); ++at) {
    const Correction* correction = CorrectionAt(utf8, at);
    if (correction == nullptr) {
      continue;
    }
    auto piece = Convert("CP932", "UTF-8", utf8.substr(pieceStart, at - pieceStart));
    if (!piece || !correction->cp932) {
      return std::nullopt;
    }
    out += *piece;
    out += *correction->cp932;
    at += correction->utf8.size() - 1;
    pieceStart = at + 1;
  }
  auto last = Convert("CP932", "UTF-8", utf8.substr(pieceStart));
  if (!last) {
    return std::nullopt;
  }
  return out + *last;
}

std::optional<std::string> FromCp932(std::string_view cp932) {
  // The byte 0x80 on its own (not as a second byte) is U+0080 on Windows.
  std::string out;
  size_t pieceStart = 0;
  size_t at = 0;
  while (at < cp932.size()) {
    const auto byte = static_cast<unsigned char>(cp932[at]);
    if (IsLeadByte(byte)) {
      at += 2;
      continue;
    }
    if (byte == 0x80) {
      auto piece = Convert("UTF-8", "CP932", cp932.substr(pieceStart, at - pieceStart));
      if (!piece) {
        return std::nullopt;
      }
      out += *piece;
      out += "\u0080";
      pieceStart = at + 1;
    }
    ++at;
  }
  auto last = Convert("UTF-8", "CP932", cp932.substr(pieceStart));
  if (!last) {
    return std::nullopt;
  }
  return out + *last;
}

}  // namespace lumivo::text
