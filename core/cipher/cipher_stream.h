#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// The cipher-text format as two streams, so that a cipher text can be made
// while it is sent and read back while it arrives: the encryptor turns plain
// bytes into records chunk by chunk, the decryptor takes a cipher text in
// pieces of any size (a record cut between two pieces included) and hands on
// the plain bytes. Both keep the format and the errors of the file operations
// in cipher_file.h, which are built on them. Memory stays bounded whatever the
// length of the text.
namespace lumivo::cipher {

class RecordTable;

// Encrypts under one public key (exponent, modulus). The record of each of the
// 256 byte values is made once, at the first byte.
class ChunkEncryptor {
 public:
  // Characters of the longest record: a length digit and a value of up to 21
  // characters ("-9223372036854775808") under an odd key from the network.
  static constexpr std::size_t kMaxRecordSize = 24;

  // Room the records of `plainSize` bytes need in Encrypt's output: a record
  // is copied at a fixed width and the slack overwritten by the next one.
  static constexpr std::size_t OutputRoom(std::size_t plainSize) { return (plainSize + 1) * kMaxRecordSize; }

  ChunkEncryptor(std::int64_t exponent, std::int64_t modulus);
  ~ChunkEncryptor();
  ChunkEncryptor(const ChunkEncryptor&) = delete;
  ChunkEncryptor& operator=(const ChunkEncryptor&) = delete;

  // The bit count of the exponent's bit text.
  std::int64_t TopBit() const { return topBit_; }

  // The characters of the longest record under this key: its modulus's
  // digits (and sign) plus the length digits. Makes the records (DivisionByZero
  // for a modulus of 0).
  std::size_t LongestRecord();

  // Room the records of `plainSize` bytes need in Encrypt's output under this
  // key: at most OutputRoom(plainSize), a third of it under a key whose
  // records fit in 8 characters. Makes the records like LongestRecord.
  std::size_t RoomFor(std::size_t plainSize);

  // Writes the records of `plain` to `out` (at least RoomFor(plain.size())
  // characters) and returns the count written. A modulus of 0 raises
  // DivisionByZero at the first byte; nothing is written then. An empty chunk
  // needs no key work and never fails.
  std::size_t Encrypt(std::span<const unsigned char> plain, std::span<char> out);

 private:
  const RecordTable& Records();

  std::int64_t topBit_ = 0;  // set while bits_ is made
  std::string bits_;
  std::int64_t modulus_;
  std::unique_ptr<RecordTable> records_;
};

// Decrypts under one private key (privExp, modulus). The plain bytes gather in
// a buffer of its own and go to the sink whenever it fills, and on Flush() and
// Finish().
//
// Errors, raised by the Feed or Finish that meets them (the decryptor is then
// spent and must not be fed again; the sink has had the bytes before the faulty
// record, or fewer):
// - protocol::ConversionError for a record whose length character is not a
//   digit (that character's text), a length of "0" or a text that ends right
//   after a length digit (the empty text), or a value that is not a signed
//   32-bit whole number (that value's text). A text that ends inside a value
//   decrypts the characters that are there.
// - DivisionByZero for a modulus of 0, at the first value.
// - whatever the sink throws.
class StreamDecryptor {
 public:
  using Sink = std::function<void(std::span<const char> plain)>;

  StreamDecryptor(std::int64_t privExp, std::int64_t modulus, Sink sink);
  ~StreamDecryptor();
  StreamDecryptor(const StreamDecryptor&) = delete;
  StreamDecryptor& operator=(const StreamDecryptor&) = delete;

  // The bit count of privExp's bit text.
  std::int64_t TopBit() const;

  // The next piece of the cipher text.
  void Feed(std::span<const char> cipherText);
  // Hands the bytes decrypted so far to the sink.
  void Flush();
  // The end of the text: decrypts a record cut short, then flushes.
  void Finish();

  // Plain bytes handed to the sink so far.
  std::uint64_t PlainBytes() const;

  // From now on, notes whether every whole record is the one the public key
  // (exponent, this modulus) makes of the byte it decrypts to. While it is,
  // the text fed so far is exactly the records of the plain bytes followed by
  // CutRecord(), so a receiver need not keep the text. Records of more than 8
  // characters count as differing. Call before the first Feed.
  void ExpectRecordsOf(std::int64_t exponent);
  // False once a whole record differed from the key's record (or a Feed
  // raised an error); true when ExpectRecordsOf was never called.
  bool RecordsAsMade() const;
  // The characters of the record that the last piece cut off (its length
  // character and the value's characters so far); empty at a record boundary.
  std::string CutRecord() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace lumivo::cipher
