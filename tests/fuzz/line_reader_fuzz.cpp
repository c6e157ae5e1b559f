// Any bytes in any split into reads: the line reader must give the same lines
// as a plain reading of the whole input, and never touch memory it does not own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/line_reader.h"

namespace {

using lumivo::protocol::LineReader;

struct Result {
  std::vector<std::string> lines;
  bool overflowed = false;
  std::size_t pending = 0;
};

// The rules read straight off the whole input.
Result Reference(const std::string& bytes, std::size_t limit) {
  Result result;
  std::size_t at = 0;
  for (;;) {
    const auto lf = bytes.find('\n', at);
    if (lf == std::string::npos) {
      const std::size_t rest = bytes.size() - at;
      result.overflowed = rest > limit && (rest - limit > 1 || bytes.back() != '\r');
      result.pending = result.overflowed ? 0 : rest;
      return result;
    }
    std::size_t length = lf - at;
    if (length > 0 && bytes[lf - 1] == '\r') {
      --length;
    }
    if (length > limit) {
      result.overflowed = true;
      return result;
    }
    result.lines.push_back(bytes.substr(at, length));
    at = lf + 1;
  }
}

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Small limits reach the overflow paths often; the real one now and then.
  const std::size_t limit =
      input.ConsumeBool() ? lumivo::protocol::kMaxRequestLine : input.ConsumeIntegralInRange<std::size_t>(0, 64);
  std::vector<std::size_t> splits;
  const auto split_count = input.ConsumeIntegralInRange<std::size_t>(0, 32);
  for (std::size_t i = 0; i < split_count; ++i) {
    splits.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 300));
  }
  const bool prepared = input.ConsumeBool();
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  LineReader reader(limit);
  Result got;
  std::size_t at = 0;
  std::size_t next_split = 0;
  while (at < bytes.size() && !reader.Overflowed()) {
    std::size_t piece = next_split < splits.size() ? splits[next_split++] : bytes.size() - at;
    piece = std::min(piece, bytes.size() - at);
    if (prepared) {
      // Offer more space than the read fills, as a socket read does.
      auto space = reader.Prepare(piece + 3);
      Check(space.size() == piece + 3);
      std::memcpy(space.data(), bytes.data() + at, piece);
      reader.Commit(piece);
    } else {
      reader.Append({bytes.data() + at, piece});
    }
    at += piece;
    while (auto line = reader.NextLine()) {
      Check(line->size() <= limit);
      got.lines.push_back(std::move(*line));
    }
    // Memory stays within the limit plus one read.
    Check(reader.Pending() <= limit + 1);
  }
  got.overflowed = reader.Overflowed();
  got.pending = reader.Pending();

  const Result expected = Reference(bytes, limit);
  Check(got.lines == expected.lines);
  Check(got.overflowed == expected.overflowed);
  Check(got.pending == expected.pending);
  return 0;
}
