#include "core/cipher/cipher_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "core/cipher/arithmetic.h"
#include "core/cipher/keys.h"
#include "core/protocol/integers.h"
#include "support/scratch_folder.h"

namespace lumivo::cipher {
namespace {

namespace fs = std::filesystem;

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

class CipherFileTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return scratch_.Path() / name; }

  fs::path Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Names in the folder, so that a test sees any temporary file left behind.
  std::vector<std::string> Listing() const { return scratch_.Names(); }

  static std::string AllBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
      bytes.push_back(static_cast<char>(b));
    }
    return bytes;
  }

  lumivo::testing::ScratchFolder scratch_{"lumivo-cipher"};
};

TEST_F(CipherFileTest, RecordsAreLengthDigitThenDecimalValue) {
  // Exponent 1 under a modulus above 255 leaves each byte as it is.
  const fs::path plain = Write("plain", std::string{'\0', '\x07', '\x05', 'F'});  // 0, 7, 5, 70
  EncryptToCipherFile(plain, 1, 1000, Path("cipher"));
  EXPECT_EQ(Read(Path("cipher")), "101715270");
}

TEST_F(CipherFileTest, DefaultKeyRoundTripsEveryByteAndALongText) {
  // 256 byte values, then enough random bytes that the cipher text is far
  // longer than 99,998 characters and crosses the reader's pieces.
  std::string content = AllBytes();
  std::mt19937 random(42);
  for (int i = 0; i < 300'000; ++i) {
    content.push_back(static_cast<char>(random() & 0xFF));
  }
  const fs::path plain = Write("plain", content);
  const KeyPair key = GenerateKeys(KeyConstants{});

  EncryptToCipherFile(plain, key.PubExp, key.Modulus, Path("angou.datafile"));
  const std::string cipherText = Read(Path("angou.datafile"));
  EXPECT_GT(cipherText.size(), 2'000'000u);
  EXPECT_EQ(cipherText.find_first_not_of("0123456789"), std::string::npos);

  const fs::path received = Write("received", cipherText);
  DecryptCipherFile(key.PrivExp, key.Modulus, received);
  EXPECT_TRUE(Read(received) == content) << "decrypted text differs";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"angou.datafile", "plain", "received"}));
}

TEST_F(CipherFileTest, OddKeysWriteTheValueTextAsItIs) {
  // Products wrap under this key: values are long and may be negative, and the
  // length field then has two digits, as the format's writer makes it.
  const fs::path plain = Write("plain", AllBytes());
  EncryptToCipherFile(plain, kMax, kMax, Path("cipher"));
  std::string expected;
  std::int64_t topBit = 0;
  const std::string bits = BuildExponentBits(kMax, topBit);
  bool sawNegative = false;
  for (int b = 0; b < 256; ++b) {
    const std::int64_t value = ModPow(b, bits, topBit, kMax);
    sawNegative = sawNegative || value < 0;
    const std::string text = std::to_string(value);
    expected += std::to_string(text.size()) + text;
  }
  EXPECT_TRUE(sawNegative);
  EXPECT_EQ(Read(Path("cipher")), expected);
}

TEST_F(CipherFileTest, EmptyFileGivesEmptyCipherTextEvenWithZeroModulus) {
  const fs::path plain = Write("plain", "");
  EncryptToCipherFile(plain, 13, 0, Path("cipher"));
  EXPECT_TRUE(fs::exists(Path("cipher")));
  EXPECT_EQ(fs::file_size(Path("cipher")), 0u);
}

TEST_F(CipherFileTest, SecondEncryptionOverwritesTheWholeFile) {
  EncryptToCipherFile(Write("long", "abcdef"), 1, 1000, Path("cipher"));
  EncryptToCipherFile(Write("short", "a"), 1, 1000, Path("cipher"));
  EXPECT_EQ(Read(Path("cipher")), "297");
}

TEST_F(CipherFileTest, EncryptionErrorsLeaveTheCipherFileAlone) {
  const fs::path cipher = Write("cipher", "15270");
  EXPECT_THROW(EncryptToCipherFile(Write("plain", "x"), 13, 0, cipher), DivisionByZero);
  EXPECT_EQ(Read(cipher), "15270");
  EXPECT_THROW(EncryptToCipherFile(Path("missing"), 13, 571301, cipher), fs::filesystem_error);
  EXPECT_EQ(Read(cipher), "15270");
  EXPECT_THROW(EncryptToCipherFile(Path("plain"), 13, 571301, Path("no-folder") / "cipher"), fs::filesystem_error);
}

TEST_F(CipherFileTest, DecryptsEveryFormTheConversionAccepts) {
  // Private exponent 1 under modulus 1000: a value v gives the byte v rem 1000
  // (its low 8 bits), so the table shows the parse directly.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"15270", {5, 70}},
      {"", {}},
      {"2 7", {7}},              // leading blank in the value
      {"2+7", {7}},              // sign
      {"2-5", {'\xFB'}},         // -5: its low 8 bits
      {"9000000065", {65}},      // leading zeros
      {"9999999999", {'\xE7'}},  // 999,999,999 rem 1000 = 999 -> 0xE7
      {"371", {71}},             // ends inside a value: the digits there
      {"1537", {5, 7}},
  };
  for (const auto& c : cases) {
    const fs::path received = Write("received", c.text);
    DecryptCipherFile(1, 1000, received);
    EXPECT_EQ(Read(received), c.bytes) << "'" << c.text << "'";
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{"received"});
}

TEST_F(CipherFileTest, FaultyRecordsRaiseConversionErrorAndKeepTheReceivedFile) {
  const struct {
    const char* text;
    const char* failing;
  } cases[] = {
      {"15x3", "x"},  // length character not a digit
      {"\n15", "\n"},
      {"15012", ""},  // length 0
      {"151", ""},    // ends right after a length digit
      {"15"
       "2-",
       "-"},  // value that is no number
      {"31 2", "1 2"},
      {"1\n", "\n"},
  };
  for (const auto& c : cases) {
    const fs::path received = Write("received", c.text);
    try {
      DecryptCipherFile(1, 1000, received);
      ADD_FAILURE() << "'" << c.text << "' decrypted";
    } catch (const protocol::ConversionError& error) {
      EXPECT_EQ(error.text(), c.failing) << "'" << c.text << "'";
    }
    EXPECT_EQ(Read(received), c.text);
    EXPECT_EQ(Listing(), std::vector<std::string>{"received"}) << "'" << c.text << "'";
  }
}

TEST_F(CipherFileTest, FaultAfterManyRecordsStillKeepsTheReceivedFile) {
  // The fault lies beyond the first output flush and the first read piece.
  std::string text;
  for (int i = 0; i < 200'000; ++i) {
    text += "3123";
  }
  text += "x";
  const fs::path received = Write("received", text);
  EXPECT_THROW(DecryptCipherFile(1, 1000, received), protocol::ConversionError);
  EXPECT_TRUE(Read(received) == text);
  EXPECT_EQ(Listing(), std::vector<std::string>{"received"});
}

TEST_F(CipherFileTest, RecordsCutByTheReadersPiecesDecryptWhole) {
  // The reader takes the text in pieces of a few hundred KiB; shifting the last
  // record by two characters at a time cuts it at every place around 256 KiB.
  std::string filler;
  for (int i = 0; i < 65'535; ++i) {
    filler += "3123";
  }
  for (int shift = 0; shift < 5; ++shift) {
    std::string text = filler;
    std::string expected(65'535, static_cast<char>(123));
    for (int i = 0; i < shift; ++i) {
      text += "15";
      expected.push_back(5);
    }
    const fs::path good = Write("good", text + "3234" + "19");
    DecryptCipherFile(1, 1000, good);
    expected += {static_cast<char>(234), 9};
    EXPECT_TRUE(Read(good) == expected) << "shift " << shift;

    const std::string faulty = text + "31x3" + "19";
    const fs::path bad = Write("bad", faulty);
    try {
      DecryptCipherFile(1, 1000, bad);
      ADD_FAILURE() << "shift " << shift << " decrypted";
    } catch (const protocol::ConversionError& error) {
      EXPECT_EQ(error.text(), "1x3") << "shift " << shift;
    }
    EXPECT_TRUE(Read(bad) == faulty) << "shift " << shift;
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"bad", "good"}));
}

TEST_F(CipherFileTest, ZeroModulusFailsAtTheFirstValueOnly) {
  const fs::path received = Write("received", "15");
  EXPECT_THROW(DecryptCipherFile(13, 0, received), DivisionByZero);
  EXPECT_EQ(Read(received), "15");
  // The conversion comes before the arithmetic.
  Write("received", "x");
  EXPECT_THROW(DecryptCipherFile(13, 0, received), protocol::ConversionError);
  Write("received", "");
  DecryptCipherFile(13, 0, received);
  EXPECT_EQ(Listing(), std::vector<std::string>{"received"});
  EXPECT_EQ(Read(received), "");
}

TEST_F(CipherFileTest, MissingReceivedFileIsAnErrorThatCreatesNothing) {
  EXPECT_THROW(DecryptCipherFile(1, 1000, Path("missing")), fs::filesystem_error);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(CipherFileTest, ManyDistinctValuesDecryptCorrectly) {
  // More distinct values than the decryptor keeps: each still gives its byte.
  std::string text;
  std::string expected;
  for (int v = 0; v < 5000; ++v) {
    const std::string value = std::to_string(v * 7919);
    text += std::to_string(value.size()) + value;
    expected.push_back(static_cast<char>((v * 7919) & 0xFF));
  }
  for (int v = 0; v < 5000; ++v) {  // and again, after the table filled
    const std::string value = std::to_string(v * 7919);
    text += std::to_string(value.size()) + value;
    expected.push_back(static_cast<char>((v * 7919) & 0xFF));
  }
  const fs::path received = Write("received", text);
  DecryptCipherFile(1, std::int64_t{1} << 30, received);
  EXPECT_TRUE(Read(received) == expected);
}

}  // namespace
}  // namespace lumivo::cipher
