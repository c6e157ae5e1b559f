#include "core/secure/fingerprint.h"
#include "core/secure/identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace lumivo::secure {
namespace {

Fingerprint Counting() {
  Fingerprint::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  return Fingerprint(bytes);
}

TEST(FingerprintTest, TextIsThirteenGroupsOfFourBase32Letters) {
  for (const Fingerprint& fingerprint :
       {Counting(), Fingerprint(Fingerprint::Bytes{}), Identity::Generate().fingerprint()}) {
    const std::string text = fingerprint.Text();
    ASSERT_EQ(text.size(), 13u * 4 + 12) << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i % 5 == 4) {
        EXPECT_EQ(text[i], '-') << text;
      } else {
        EXPECT_NE(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(text[i]), std::string::npos) << text;
      }
    }
    EXPECT_EQ(Fingerprint::Parse(text), fingerprint);
  }
  // RFC 4648's base32 of 32 zero bytes, and the last letter's spare bit clear.
  EXPECT_EQ(Fingerprint(Fingerprint::Bytes{}).Text(),
            "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
  Fingerprint::Bytes ones{};
  ones.fill(0xFF);
  EXPECT_EQ(Fingerprint(ones).Text(), "7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-777Q");
}

TEST(FingerprintTest, ParsesWhatPeopleTypeAndCopy) {
  const Fingerprint fingerprint = Counting();
  const std::string text = fingerprint.Text();
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string bare = text;
  bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
  std::string spaced = text;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  for (const std::string& typed :
       {lower, bare, spaced, "  " + spaced + "\t", bare.substr(0, 7) + " - " + bare.substr(7)}) {
    EXPECT_EQ(Fingerprint::Parse(typed), fingerprint) << typed;
  }
}

TEST(FingerprintTest, RefusesMalformedText) {
  const std::string bare = [] {
    std::string text = Counting().Text();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
  }();
  std::string spareBitSet = std::string(51, 'A') + "B";  // the 257th bit
  std::string withZero = bare;
  withZero[3] = '0';
  std::string withOne = bare;
  withOne[3] = '1';
  for (const std::string& text :
       {std::string(), bare.substr(1), bare + "A", spareBitSet, withZero, withOne,
        bare.substr(0, 20) + "_" + bare.substr(20), bare.substr(0, 51) + "=", std::string("SHA256:") + bare}) {
    EXPECT_FALSE(Fingerprint::Parse(text)) << text;
  }
}

TEST(FingerprintTest, NamesTheKeyNotTheCertificate) {
  const Identity one = Identity::Generate();
  const Identity two = Identity::Generate();
  EXPECT_NE(one.fingerprint(), two.fingerprint());
  EXPECT_EQ(Fingerprint::OfCertificate(one.certificate()), one.fingerprint());
  EXPECT_EQ(Fingerprint::OfKey(one.key()), one.fingerprint());
  EXPECT_FALSE(Fingerprint::OfCertificate(nullptr));
}

}  // namespace
}  // namespace lumivo::secure
