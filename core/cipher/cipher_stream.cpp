#include "core/cipher/cipher_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cipher/arithmetic.h"
#include "core/protocol/integers.h"

namespace lumivo::cipher {

// ---- encryption ----------------------------------------------------------

// The record of every byte value under one key. A record is the value's decimal
// text preceded by the count of its characters; under a key within the exact
// range that is at most 8 characters, while an odd key from the network can
// give up to 22 ("20-9223372036854775808").
class RecordTable {
 public:
  static constexpr std::size_t kWide = ChunkEncryptor::kMaxRecordSize;

  RecordTable(const std::string& bits, std::int64_t topBit, std::int64_t modulus) {
    for (int b = 0; b < 256; ++b) {
      const std::string value = std::to_string(ModPow(b, bits, topBit, modulus));
      const std::string record = std::to_string(value.size()) + value;
      std::memcpy(records_[b].data(), record.data(), record.size());
      sizes_[b] = static_cast<std::uint8_t>(record.size());
      longest_ = std::max(longest_, record.size());
    }
  }

  // Writes the records of `in` to `out`, which has room for (n + 1) * kWide
  // characters; returns the count written.
  std::size_t Encode(const unsigned char* in, std::size_t n, char* out) const {
    return longest_ <= 8 ? EncodeWith<8>(in, n, out) : EncodeWith<kWide>(in, n, out);
  }

  std::size_t Longest() const { return longest_; }
  // The width Encode copies per byte.
  std::size_t Width() const { return longest_ <= 8 ? 8 : kWide; }

 private:
  // Copies a fixed width per byte (fast, no branch on the length) and advances
  // by the record's true size; the slack is overwritten by the next record.
  template <std::size_t Width>
  std::size_t EncodeWith(const unsigned char* in, std::size_t n, char* out) const {
    char* p = out;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char b = in[i];
      std::memcpy(p, records_[b].data(), Width);
      p += sizes_[b];
    }
    return static_cast<std::size_t>(p - out);
  }

  std::array<std::array<char, kWide>, 256> records_{};
  std::array<std::uint8_t, 256> sizes_{};
  std::size_t longest_ = 0;
};

ChunkEncryptor::ChunkEncryptor(std::int64_t exponent, std::int64_t modulus)
    : bits_(BuildExponentBits(exponent, topBit_)), modulus_(modulus) {}

ChunkEncryptor::~ChunkEncryptor() = default;

std::size_t ChunkEncryptor::Encrypt(std::span<const unsigned char> plain, std::span<char> out) {
  if (plain.empty()) {
    return 0;
  }
  if (out.size() < RoomFor(plain.size())) {
    throw std::length_error("cipher output too small");
  }
  return records_->Encode(plain.data(), plain.size(), out.data());
}

const RecordTable& ChunkEncryptor::Records() {
  // Made when first needed: an empty text needs none, and a modulus of 0 fails
  // there.
  if (!records_) {
    records_ = std::make_unique<RecordTable>(bits_, topBit_, modulus_);
  }
  return *records_;
}

std::size_t ChunkEncryptor::LongestRecord() { return Records().Longest(); }

std::size_t ChunkEncryptor::RoomFor(std::size_t plainSize) { return (plainSize + 1) * Records().Width(); }

// ---- decryption ----------------------------------------------------------

namespace {

// The decrypted byte of each cipher value seen so far: a cipher text made under
// the matching public key holds at most 256 distinct values, so nearly every
// record is a lookup. Other values are computed with ModPow; the table stops
// growing at half its slots, so a text of many distinct values costs one ModPow
// each and no more memory.
class DecryptedValues {
 public:
  DecryptedValues(std::int64_t privExp, std::int64_t modulus)
      : bits_(BuildExponentBits(privExp, topBit_)), modulus_(modulus) {
    keys_.fill(kEmpty);
  }

  std::int64_t TopBit() const { return topBit_; }
  std::int64_t Modulus() const { return modulus_; }

  unsigned char Get(std::int32_t value) {
    std::size_t slot = Hash(value);
    for (;;) {
      if (keys_[slot] == value) {
        return bytes_[slot];
      }
      if (keys_[slot] == kEmpty) {
        break;
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    // The low 8 bits of the value, as a byte is written.
    const auto byte = static_cast<unsigned char>(ModPow(value, bits_, topBit_, modulus_) & 0xFF);
    if (count_ < kSlots / 2) {
      keys_[slot] = value;
      bytes_[slot] = byte;
      ++count_;
    }
    return byte;
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  static constexpr std::int64_t kEmpty = INT64_MIN;  // no 32-bit value

  static std::size_t Hash(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) * 2654435761u) >> 22;  // top 10 bits
  }

  std::int64_t topBit_ = 0;  // set while bits_ is made
  std::string bits_;
  std::int64_t modulus_;
  std::array<std::int64_t, kSlots> keys_{};
  std::array<unsigned char, kSlots> bytes_{};
  std::size_t count_ = 0;
};

// The value text of a record as a signed 32-bit number. Up to nine plain digits
// always fit, so they are read directly; anything else (blanks, a sign, a
// non-digit, an empty text) goes through the conversion the format defines,
// which raises ConversionError with that text.
std::int32_t ValueOf(const char* text, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) {
      return protocol::ToInt32(std::string_view(text, size));
    }
    value = value * 10 + digit;
  }
  if (size == 0) {
    return protocol::ToInt32(std::string_view());
  }
  return static_cast<std::int32_t>(value);
}

// The first n (1 to 8) bytes of a word loaded from memory.
constexpr std::uint64_t LeadingBytesMask(std::size_t n) {
  if (n >= 8) {
    return ~std::uint64_t{0};
  }
  if constexpr (std::endian::native == std::endian::little) {
    return (std::uint64_t{1} << (8 * n)) - 1;
  } else {
    return ~(~std::uint64_t{0} >> (8 * n));
  }
}

}  // namespace

// Reads records from consecutive pieces of a cipher text, carrying a record cut
// by a piece boundary over to the next piece, and collects the decrypted bytes.
//
// A record of up to 8 characters (every record under a key within the exact
// range) is looked up by its text: the length digit and the value's characters
// packed into one word. The common record then costs one load and one probe,
// without reading its digits; a text seen for the first time goes through
// ValueOf and DecryptedValues once. A record text never packs to 0, since it
// starts with "1" to "9", so 0 marks a free slot.
struct StreamDecryptor::Parser {
  Parser(std::int64_t privExp, std::int64_t modulus, Sink sink)
      : values_(privExp, modulus), sink_(std::move(sink)), buffer_(kBufferSize), texts_(kSlots, 0), bytes_(kSlots) {
    next_ = buffer_.data();
  }

  void Feed(const char* p, const char* end) {
    if (pendingLength_ != 0) {
      const std::size_t take = std::min<std::size_t>(pendingLength_ - pendingSize_, static_cast<std::size_t>(end - p));
      std::memcpy(pending_.data() + pendingSize_, p, take);
      pendingSize_ += take;
      p += take;
      if (pendingSize_ < pendingLength_) {
        return;
      }
      const unsigned char byte = values_.Get(ValueOf(pending_.data(), pendingSize_));
      NoteRecord(Pack(static_cast<char>('0' + pendingLength_), pending_.data(), pendingSize_), byte);
      Emit(byte);
      pendingLength_ = 0;
    }
    char* out = next_;
    char* const limit = buffer_.data() + kBufferSize;
    const Table table{texts_.data(), bytes_.data(), factor_};
    while (p < end) {
      if (limit - out < 2) {
        next_ = out;
        Flush();
        out = next_;
      }
      // Record length minus one; "1" to "7" give 0 to 6: at most 8 characters.
      std::uint64_t word = 0;
      const auto first = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'1'};
      if (first < 7 && end - p >= 16) {
        std::memcpy(&word, p, sizeof word);
        // The next record's length character is in the same word unless this
        // record fills it; the next record's start then waits on no load,
        // which is what bounds the speed.
        const auto second = static_cast<unsigned>((word >> (8 * first + 8)) >> 8 & 0xFF) - unsigned{'1'};
        *out++ = static_cast<char>(Lookup(table, word & kMasks[first], p, first));
        p += first + 2;
        if (second < 7) {
          std::memcpy(&word, p, sizeof word);
          *out++ = static_cast<char>(Lookup(table, word & kMasks[second], p, second));
          p += second + 2;
        }
      } else {
        next_ = out;
        p = FeedOne(p, end);
        out = next_;
      }
    }
    next_ = out;
  }

  // The table in locals: the stores of output characters may alias members.
  struct Table {
    const std::uint64_t* texts;
    const unsigned char* bytes;
    std::uint64_t factor;
  };

  // The byte of the record `text` (its packed characters) at `p`, whose length
  // character is "1" + shorter.
  unsigned char Lookup(const Table& table, std::uint64_t text, const char* p, unsigned shorter) {
    std::size_t slot = Hash(text, table.factor);
    while (table.texts[slot] != text && table.texts[slot] != 0) {
      slot = (slot + 1) & (kSlots - 1);
    }
    if (table.texts[slot] == text) [[likely]] {
      return table.bytes[slot];
    }
    return Miss(text, p, shorter, slot);
  }

  // A text not in the table: decrypted, checked against the key's record and
  // put in the free slot where its probe ended (while there is room).
  [[gnu::noinline]] unsigned char Miss(std::uint64_t text, const char* p, unsigned shorter, std::size_t slot) {
    const unsigned char byte = values_.Get(ValueOf(p + 1, shorter + 1));
    // A text in the table was checked when it went in.
    NoteRecord(text, byte);
    if (count_ < kMaxTexts) {
      texts_[slot] = text;
      bytes_[slot] = byte;
      ++count_;
    }
    return byte;
  }

  void Finish() {
    if (pendingLength_ != 0) {
      Emit(values_.Get(ValueOf(pending_.data(), pendingSize_)));
      pendingLength_ = 0;
    }
    Flush();
  }

  void Flush() {
    const auto size = static_cast<std::size_t>(next_ - buffer_.data());
    next_ = buffer_.data();
    if (size != 0) {
      sink_(std::span<const char>(buffer_.data(), size));
      flushed_ += size;
    }
  }

  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr std::size_t kSlots = 8192;
  static constexpr std::size_t kMaxTexts = 512;  // sparse: most probes hit at once
  static constexpr std::array<std::uint64_t, 7> kMasks = {LeadingBytesMask(2), LeadingBytesMask(3), LeadingBytesMask(4),
                                                          LeadingBytesMask(5), LeadingBytesMask(6), LeadingBytesMask(7),
                                                          LeadingBytesMask(8)};

  static constexpr unsigned kSlotBits = 13;
  static constexpr std::uint64_t kDefaultFactor = 0x9E3779B97F4A7C15ull;

  static std::size_t Hash(std::uint64_t key, std::uint64_t factor) {
    return static_cast<std::size_t>((key * factor) >> (64 - kSlotBits));
  }

  // A hash factor under which the 256 records of `table` take 256 different
  // slots, so that every probe for them hits at once; the one with the fewest
  // collisions found when none is perfect within the tries.
  static std::uint64_t FactorFor(const std::array<std::uint64_t, 256>& table) {
    std::uint64_t best = kDefaultFactor;
    std::size_t fewest = SIZE_MAX;
    std::uint64_t seed = kDefaultFactor;
    std::vector<std::uint64_t> used(kSlots / 64);
    for (int tries = 0; tries < 4096 && fewest != 0; ++tries) {
      // splitmix64: a spread of odd factors
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t factor = seed;
      factor = (factor ^ (factor >> 30)) * 0xBF58476D1CE4E5B9ull;
      factor = (factor ^ (factor >> 27)) * 0x94D049BB133111EBull;
      factor = (factor ^ (factor >> 31)) | 1;
      std::fill(used.begin(), used.end(), 0);
      std::size_t collisions = 0;
      for (const std::uint64_t key : table) {
        const std::size_t slot = Hash(key, factor);
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        collisions += (used[slot / 64] & bit) != 0;
        used[slot / 64] |= bit;
      }
      if (collisions < fewest) {
        fewest = collisions;
        best = factor;
      }
    }
    return best;
  }

  // One record by the general rules, or the start of one that the piece cuts
  // off, kept for the next piece. Returns where the next record starts.
  const char* FeedOne(const char* p, const char* end) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(*p) - '0');
    if (length - 1 >= 9) {
      // "0" or not a digit: the conversion of the length character fails for
      // a non-digit; a length of 0 leaves an empty value text, which fails.
      protocol::ToInt32(std::string_view(p, 1));
      ValueOf(p, 0);
    }
    const auto left = static_cast<std::size_t>(end - p);
    if (left > length) {
      const unsigned char byte = values_.Get(ValueOf(p + 1, length));
      NoteRecord(Pack(*p, p + 1, length), byte);
      Emit(byte);
      return p + length + 1;
    }
    pendingLength_ = length;
    pendingSize_ = left - 1;
    std::memcpy(pending_.data(), p + 1, pendingSize_);
    return end;
  }

  // A record's text as the fast path packs it; 0 (no record's packing) for
  // one longer than a word.
  static std::uint64_t Pack(char length, const char* value, std::size_t size) {
    std::uint64_t key = 0;
    if (size < sizeof key) {
      char text[sizeof key] = {length};
      std::memcpy(text + 1, value, size);
      std::memcpy(&key, text, size + 1);
    }
    return key;
  }

  void NoteRecord(std::uint64_t text, unsigned char byte) {
    if (expected_ && (text == 0 || text != (*expected_)[byte])) {
      asMade_ = false;
    }
  }

  void ExpectRecordsOf(std::int64_t exponent, std::int64_t modulus) {
    ChunkEncryptor encryptor(exponent, modulus);
    auto table = std::make_unique<std::array<std::uint64_t, 256>>();
    std::array<char, ChunkEncryptor::kMaxRecordSize * 2> record{};
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const std::size_t size = encryptor.Encrypt(std::span(&byte, 1), record);
      (*table)[b] = Pack(record[0], record.data() + 1, size - 1);
    }
    if (count_ == 0) {
      factor_ = FactorFor(*table);
    }
    expected_ = std::move(table);
  }

  void Emit(unsigned char byte) {
    *next_++ = static_cast<char>(byte);
    if (next_ == buffer_.data() + kBufferSize) {
      Flush();
    }
  }

  DecryptedValues values_;
  Sink sink_;
  std::vector<char> buffer_;
  char* next_ = nullptr;
  std::uint64_t flushed_ = 0;
  std::vector<std::uint64_t> texts_;
  std::vector<unsigned char> bytes_;
  std::size_t count_ = 0;
  std::uint64_t factor_ = kDefaultFactor;                     // of Hash; changed only while texts_ is empty
  std::unique_ptr<std::array<std::uint64_t, 256>> expected_;  // packed records of the key, when checked
  bool asMade_ = true;
  std::array<char, 9> pending_{};
  std::size_t pendingLength_ = 0;  // 0: at a length character
  std::size_t pendingSize_ = 0;
};

StreamDecryptor::StreamDecryptor(std::int64_t privExp, std::int64_t modulus, Sink sink)
    : parser_(std::make_unique<Parser>(privExp, modulus, std::move(sink))) {}

StreamDecryptor::~StreamDecryptor() = default;

std::int64_t StreamDecryptor::TopBit() const { return parser_->values_.TopBit(); }

void StreamDecryptor::Feed(std::span<const char> cipherText) {
  try {
    parser_->Feed(cipherText.data(), cipherText.data() + cipherText.size());
  } catch (...) {
    parser_->asMade_ = false;  // where the text stopped being read is not known
    throw;
  }
}

void StreamDecryptor::Flush() { parser_->Flush(); }

void StreamDecryptor::Finish() { parser_->Finish(); }

std::uint64_t StreamDecryptor::PlainBytes() const { return parser_->flushed_; }

void StreamDecryptor::ExpectRecordsOf(std::int64_t exponent) {
  parser_->ExpectRecordsOf(exponent, parser_->values_.Modulus());
}

bool StreamDecryptor::RecordsAsMade() const { return parser_->asMade_; }

std::string StreamDecryptor::CutRecord() const {
  const Parser& p = *parser_;
  if (p.pendingLength_ == 0) {
    return {};
  }
  return static_cast<char>('0' + p.pendingLength_) + std::string(p.pending_.data(), p.pendingSize_);
}

}  // namespace lumivo::cipher
