// The request line reader fed a line of the largest allowed size in pieces of
// various sizes, against a plain reader that looks for the LF from the start of
// its buffer after every piece (the cost a naive reader pays when a client
// trickles its line in small segments).
#include <benchmark/benchmark.h>

#include <string>

#include "core/protocol/line_reader.h"

namespace {

using lumivo::protocol::kMaxRequestLine;
using lumivo::protocol::LineReader;

class NaiveReader {
 public:
  void Append(std::string_view bytes) { buffer_.append(bytes); }
  bool NextLine(std::string& line) {
    const auto lf = buffer_.find('\n');
    if (lf == std::string::npos) {
      return false;
    }
    line.assign(buffer_, 0, lf > 0 && buffer_[lf - 1] == '\r' ? lf - 1 : lf);
    buffer_.erase(0, lf + 1);
    return true;
  }

 private:
  std::string buffer_;
};

std::string LongRequestLine() { return std::string(kMaxRequestLine, 'a') + "\r\n"; }

void LineReaderPieces(benchmark::State& state) {
  const std::string wire = LongRequestLine();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    LineReader reader;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      reader.Append(std::string_view(wire).substr(at, piece));
      while (auto line = reader.NextLine()) {
        ++lines;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void NaivePieces(benchmark::State& state) {
  const std::string wire = LongRequestLine();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    NaiveReader reader;
    std::string line;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      reader.Append(std::string_view(wire).substr(at, piece));
      while (reader.NextLine(line)) {
        ++lines;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

BENCHMARK(LineReaderPieces)->Arg(1)->Arg(16)->Arg(1460)->Arg(65538);
BENCHMARK(NaivePieces)->Arg(1)->Arg(16)->Arg(1460)->Arg(65538);

}  // namespace

BENCHMARK_MAIN();
