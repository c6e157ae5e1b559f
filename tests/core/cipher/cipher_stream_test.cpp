#include "core/cipher/cipher_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cipher/arithmetic.h"
#include "core/cipher/keys.h"
#include "core/protocol/integers.h"

namespace lumivo::cipher {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// The records of `plain` one byte at a time, as the format defines them.
std::string ReferenceRecords(const std::string& plain, std::int64_t exponent, std::int64_t modulus) {
  std::int64_t topBit = 0;
  const std::string bits = BuildExponentBits(exponent, topBit);
  std::string text;
  for (unsigned char b : plain) {
    const std::string value = std::to_string(ModPow(b, bits, topBit, modulus));
    text += std::to_string(value.size()) + value;
  }
  return text;
}

std::string EncryptInChunks(const std::string& plain, std::int64_t exponent, std::int64_t modulus,
                            const std::vector<std::size_t>& chunkSizes) {
  ChunkEncryptor encryptor(exponent, modulus);
  std::string text;
  std::size_t at = 0;
  for (std::size_t i = 0; at < plain.size(); ++i) {
    const std::size_t n = std::min(chunkSizes[i % chunkSizes.size()], plain.size() - at);
    std::vector<char> out(ChunkEncryptor::OutputRoom(n));
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data() + at);
    text.append(out.data(), encryptor.Encrypt(std::span(bytes, n), out));
    at += n;
  }
  return text;
}

struct Decrypted {
  std::string bytes;
  std::optional<std::string> conversionError;
  bool operator==(const Decrypted&) const = default;
};

// Feeds `text` cut at `cuts` (ascending offsets), flushing after each piece as
// a receiver does.
Decrypted DecryptPieces(const std::string& text, std::int64_t privExp, std::int64_t modulus,
                        const std::vector<std::size_t>& cuts) {
  Decrypted result;
  StreamDecryptor decryptor(privExp, modulus,
                            [&](std::span<const char> plain) { result.bytes.append(plain.data(), plain.size()); });
  try {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      decryptor.Feed(std::span(text.data() + from, cut - from));
      decryptor.Flush();
      EXPECT_EQ(decryptor.PlainBytes(), result.bytes.size());
      from = cut;
    }
    decryptor.Feed(std::span(text.data() + from, text.size() - from));
    decryptor.Finish();
  } catch (const protocol::ConversionError& error) {
    result.conversionError = error.text();
    result.bytes.clear();  // what came before the fault is not compared
  }
  return result;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>(random() & 0xFF));
  }
  return bytes;
}

TEST(ChunkEncryptorTest, AnyChunkingGivesTheRecordsOfTheWhole) {
  const KeyPair key = GenerateKeys(KeyConstants{});
  const std::string plain = RandomBytes(70'000, 7);
  const struct {
    std::int64_t exponent;
    std::int64_t modulus;
  } keys[] = {{key.PubExp, key.Modulus}, {1, 1000}, {kMax, kMax}};  // the last: records up to 22 characters
  for (const auto& k : keys) {
    const std::string expected = ReferenceRecords(plain, k.exponent, k.modulus);
    for (const auto& sizes : std::vector<std::vector<std::size_t>>{{70'000}, {1}, {3, 65'536, 17}, {32'768}}) {
      EXPECT_TRUE(EncryptInChunks(plain, k.exponent, k.modulus, sizes) == expected)
          << "key " << k.exponent << "/" << k.modulus << ", first chunk " << sizes.front();
    }
  }
}

// The longest record is what the room of a cipher text is counted by: it must
// be the longest the key really makes, and a chunk must fit in RoomFor.
TEST(ChunkEncryptorTest, LongestRecordAndRoomFollowTheKey) {
  const struct {
    std::int64_t exponent, modulus;
  } keys[] = {{13, 883 * 647}, {7, 4611686018427387903}, {INT64_MAX, INT64_MAX}, {3, 7}, {5, -1000003}};
  std::vector<unsigned char> every(256);
  for (int b = 0; b < 256; ++b) {
    every[b] = static_cast<unsigned char>(b);
  }
  for (const auto& k : keys) {
    SCOPED_TRACE(std::to_string(k.exponent) + "/" + std::to_string(k.modulus));
    ChunkEncryptor encryptor(k.exponent, k.modulus);
    std::size_t longest = 0;
    for (int b = 0; b < 256; ++b) {
      std::vector<char> out(ChunkEncryptor::OutputRoom(1));
      longest = std::max(longest, encryptor.Encrypt(std::span(&every[b], 1), out));
    }
    EXPECT_EQ(encryptor.LongestRecord(), longest);
    const std::size_t plain = 32'768;
    EXPECT_LE(encryptor.RoomFor(plain), ChunkEncryptor::OutputRoom(plain));
    std::vector<unsigned char> text(plain);
    for (std::size_t i = 0; i < plain; ++i) {
      text[i] = every[(i * 7) % 256];
    }
    std::vector<char> out(encryptor.RoomFor(plain));
    EXPECT_LE(encryptor.Encrypt(text, out), plain * longest);
  }
}

TEST(ChunkEncryptorTest, ZeroModulusFailsAtTheFirstByteOnly) {
  ChunkEncryptor encryptor(13, 0);
  std::vector<char> out(ChunkEncryptor::OutputRoom(1));
  EXPECT_EQ(encryptor.Encrypt({}, out), 0u);
  const unsigned char byte = 'x';
  EXPECT_THROW(encryptor.Encrypt(std::span(&byte, 1), out), DivisionByZero);
  EXPECT_EQ(encryptor.TopBit(), 3);
}

TEST(StreamDecryptorTest, EverySplitDecryptsAsTheWhole) {
  // Records of one to nine characters and the odd forms the conversion takes,
  // then a text ending inside a value; cut once at every offset, and into
  // single characters.
  std::string text =
      "10"
      "15"
      "270"
      "3255"
      "2 7"
      "2+7"
      "2-5"
      "41234"
      "5"
      "99999"
      "6123456"
      "9000000065"
      "9999999999";
  text += ReferenceRecords(RandomBytes(40, 3), 1, 1000) + "412";
  const Decrypted whole = DecryptPieces(text, 1, 1000, {});
  ASSERT_FALSE(whole.conversionError);
  ASSERT_FALSE(whole.bytes.empty());
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(DecryptPieces(text, 1, 1000, {cut}), whole) << "cut at " << cut;
  }
  std::vector<std::size_t> everyCharacter;
  for (std::size_t at = 1; at < text.size(); ++at) {
    everyCharacter.push_back(at);
  }
  EXPECT_EQ(DecryptPieces(text, 1, 1000, everyCharacter), whole);
}

TEST(StreamDecryptorTest, EverySplitOfAFaultyTextRaisesTheSameError) {
  for (const std::string text : {"15270"
                                 "15x3",
                                 "1527015012", "15270151",
                                 "15270"
                                 "31 2",
                                 "152702-"}) {
    const Decrypted whole = DecryptPieces(text, 1, 1000, {});
    ASSERT_TRUE(whole.conversionError) << text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(DecryptPieces(text, 1, 1000, {cut}), whole) << text << " cut at " << cut;
    }
  }
}

TEST(StreamDecryptorTest, RandomSplitsOfALongTextUnderTheDefaultKey) {
  const KeyPair key = GenerateKeys(KeyConstants{});
  const std::string plain = RandomBytes(200'000, 11);
  const std::string text = EncryptInChunks(plain, key.PubExp, key.Modulus, {65'536});
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = random() % 5000; at < text.size(); at += 1 + random() % 300'000) {
      cuts.push_back(at);
    }
    const Decrypted got = DecryptPieces(text, key.PrivExp, key.Modulus, cuts);
    EXPECT_FALSE(got.conversionError);
    EXPECT_TRUE(got.bytes == plain) << "round " << round;
  }
}

// While every record is the key's own, the text fed so far is the key's
// records of the bytes handed on followed by the cut record, wherever the
// pieces end: what a receiver relies on to keep no cipher text.
TEST(StreamDecryptorTest, TheKeysOwnRecordsAreTheRecordsOfThePlainBytesAndTheCutRecord) {
  const KeyPair key = GenerateKeys(KeyConstants{});
  const std::string plain = RandomBytes(2'000, 13);
  const std::string text = ReferenceRecords(plain, key.PubExp, key.Modulus);
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    const std::size_t cut = round < 200 ? round : random() % text.size();
    std::string got;
    StreamDecryptor decryptor(key.PrivExp, key.Modulus,
                              [&](std::span<const char> p) { got.append(p.data(), p.size()); });
    decryptor.ExpectRecordsOf(key.PubExp);
    decryptor.Feed(std::span(text.data(), cut / 2));
    decryptor.Feed(std::span(text.data() + cut / 2, cut - cut / 2));
    decryptor.Flush();
    EXPECT_TRUE(decryptor.RecordsAsMade()) << "cut at " << cut;
    EXPECT_EQ(ReferenceRecords(got, key.PubExp, key.Modulus) + decryptor.CutRecord(), text.substr(0, cut))
        << "cut at " << cut;
  }
}

// A record that decrypts but is not the one the key makes of its byte (under
// exponent 1 the record of 7 is "17"), or one that does not decrypt, ends
// RecordsAsMade from the piece that completes it on, also when it is cut.
TEST(StreamDecryptorTest, ARecordOtherThanTheKeysEndsRecordsAsMade) {
  struct Case {
    const char* differing;
    bool decrypts;
  };
  for (const auto& [differing, decrypts] :
       {Case{"207", true}, Case{"2 7", true}, Case{"3007", true}, Case{"9000000007", true}, Case{"5x", false}}) {
    for (std::size_t into = 0; into < std::string(differing).size(); ++into) {
      SCOPED_TRACE(std::string(differing) + " cut after " + std::to_string(into));
      const std::string before = "1716";
      const std::string rest = std::string(differing).substr(into) + "1517";
      StreamDecryptor decryptor(1, 1000, [](std::span<const char>) {});
      decryptor.ExpectRecordsOf(1);
      decryptor.Feed(std::span(before.data(), before.size()));
      decryptor.Feed(std::span(differing, into));
      EXPECT_TRUE(decryptor.RecordsAsMade());
      EXPECT_EQ(decryptor.CutRecord(), std::string(differing, into));
      if (decrypts) {
        decryptor.Feed(std::span(rest.data(), rest.size()));
        decryptor.Flush();
        EXPECT_EQ(decryptor.PlainBytes(), 5u);
      } else {
        EXPECT_THROW(decryptor.Feed(std::span(rest.data(), rest.size())), protocol::ConversionError);
      }
      EXPECT_FALSE(decryptor.RecordsAsMade());
    }
  }
}

}  // namespace
}  // namespace lumivo::cipher
