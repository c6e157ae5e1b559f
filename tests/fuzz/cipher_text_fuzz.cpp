// The cipher-text decoder on any text under any key, and the encoder on any
// bytes under any key (both keys come from the network or a peer). Each is
// checked against a plain reading of the format over the whole text: same
// bytes, or the same error with the received file left as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/cipher/cipher.h"
#include "core/protocol/integers.h"
#include "support/scratch_folder.h"

namespace {

namespace stdfs = std::filesystem;
using namespace lumivo;

stdfs::path folder;

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void Write(const stdfs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t FilesInFolder() {
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()));
}

struct Outcome {
  std::string bytes;
  std::optional<std::string> conversion_error;  // its text
  bool division_by_zero = false;

  bool operator==(const Outcome&) const = default;
};

// Record by record over the whole text: a length digit 1 to 9, then that many
// characters (fewer at the very end) read as a 32-bit number.
Outcome ReferenceDecode(const std::string& text, std::int64_t priv_exp, std::int64_t modulus) {
  std::int64_t top_bit = 0;
  const std::string bits = cipher::BuildExponentBits(priv_exp, top_bit);
  Outcome outcome;
  std::unordered_map<std::int32_t, char> bytes_of;
  std::size_t at = 0;
  while (at < text.size()) {
    const char length_char = text[at];
    if (length_char < '0' || length_char > '9') {
      outcome.conversion_error = std::string(1, length_char);
      return outcome;
    }
    const auto length = static_cast<std::size_t>(length_char - '0');
    const std::string value_text = text.substr(at + 1, length);
    const auto value = protocol::ParseInt32(value_text);
    if (!value) {
      outcome.conversion_error = value_text;
      return outcome;
    }
    if (modulus == 0) {
      outcome.division_by_zero = true;
      return outcome;
    }
    auto [known, added] = bytes_of.try_emplace(*value, '\0');
    if (added) {
      known->second = static_cast<char>(cipher::ModPow(*value, bits, top_bit, modulus) & 0xFF);
    }
    outcome.bytes += known->second;
    at += 1 + length;
  }
  return outcome;
}

// The streaming decoder fed the text in pieces of a size taken from the text
// itself, so that records are cut at ever other places.
Outcome StreamDecode(const std::string& text, std::int64_t priv_exp, std::int64_t modulus) {
  Outcome outcome;
  cipher::StreamDecryptor decryptor(
      priv_exp, modulus, [&](std::span<const char> plain) { outcome.bytes.append(plain.data(), plain.size()); });
  std::int64_t top_bit = 0;
  cipher::BuildExponentBits(priv_exp, top_bit);
  Check(decryptor.TopBit() == top_bit);
  const std::size_t piece = 1 + (text.size() * 31 + 7) % 23;
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      decryptor.Feed(std::span(text.data() + at, std::min(piece, text.size() - at)));
      decryptor.Flush();
    }
    decryptor.Finish();
  } catch (const protocol::ConversionError& error) {
    outcome.conversion_error = error.text();
  } catch (const cipher::DivisionByZero&) {
    outcome.division_by_zero = true;
  }
  return outcome;
}

void CheckDecode(FuzzedDataProvider& input) {
  const auto priv_exp = input.ConsumeIntegral<std::int64_t>();
  const auto modulus = input.ConsumeBool() ? input.ConsumeIntegral<std::int64_t>()
                                           : input.ConsumeIntegralInRange<std::int64_t>(-3, 700'000);
  // Now and then the text sits across the decoder's 256 KiB read boundary,
  // behind records of the value 0 (with one three-character record to reach
  // odd offsets too).
  std::string text;
  if (input.ConsumeIntegralInRange<int>(0, 15) == 15) {  // rare, and never for short inputs
    const auto before = input.ConsumeIntegralInRange<std::size_t>(0, 40);
    std::size_t pad = 256 * 1024 - before;
    if (pad % 2 == 1) {
      text = "210";
      pad -= 3;
    }
    for (std::size_t i = 0; i < pad; i += 2) {
      text += "10";
    }
  }
  text += input.ConsumeRemainingBytesAsString();

  const stdfs::path received = folder / "received";
  Write(received, text);
  Outcome got;
  try {
    cipher::DecryptCipherFile(priv_exp, modulus, received);
    got.bytes = Read(received);
  } catch (const protocol::ConversionError& error) {
    got.conversion_error = error.text();
  } catch (const cipher::DivisionByZero&) {
    got.division_by_zero = true;
  }
  Outcome expected = ReferenceDecode(text, priv_exp, modulus);
  Outcome streamed = StreamDecode(text, priv_exp, modulus);
  if (streamed.conversion_error || streamed.division_by_zero) {
    // Handed on before the fault: a beginning of the bytes before it.
    Check(expected.bytes.starts_with(streamed.bytes));
    streamed.bytes = expected.bytes;
  }
  Check(streamed == expected);
  if (got.conversion_error || got.division_by_zero) {
    Check(Read(received) == text);  // left exactly as it was
    got.bytes = expected.bytes = "";
  }
  Check(got == expected);
  Check(FilesInFolder() == 1);  // no temporary file left behind
}

void CheckEncode(FuzzedDataProvider& input) {
  const auto exponent = input.ConsumeIntegral<std::int64_t>();
  const auto modulus = input.ConsumeBool() ? input.ConsumeIntegral<std::int64_t>()
                                           : input.ConsumeIntegralInRange<std::int64_t>(-3, 700'000);
  const std::string plain = input.ConsumeRemainingBytesAsString();
  const stdfs::path plain_file = folder / "plain";
  const stdfs::path cipher_file = folder / "cipher";
  Write(plain_file, plain);
  std::error_code ignored;
  stdfs::remove(cipher_file, ignored);

  std::int64_t top_bit = 0;
  const std::string bits = cipher::BuildExponentBits(exponent, top_bit);
  std::string expected;
  for (unsigned char b : plain) {
    if (modulus == 0) {
      break;
    }
    const std::string value = std::to_string(cipher::ModPow(b, bits, top_bit, modulus));
    expected += std::to_string(value.size()) + value;
  }

  try {
    cipher::EncryptToCipherFile(plain_file, exponent, modulus, cipher_file);
  } catch (const cipher::DivisionByZero&) {
    Check(modulus == 0 && !plain.empty() && !stdfs::exists(cipher_file));
    return;
  }
  Check(!(modulus == 0 && !plain.empty()));
  Check(Read(cipher_file) == expected);
  stdfs::remove(cipher_file, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const lumivo::testing::ScratchFolder scratch("lumivo-fuzz-cipher");  // removed at exit
  folder = scratch.Path();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    CheckEncode(input);
    std::error_code ignored;
    stdfs::remove(folder / "plain", ignored);
  } else {
    CheckDecode(input);
    std::error_code ignored;
    stdfs::remove(folder / "received", ignored);
  }
  return 0;
}
