// Throughput of the cipher against the literal per-byte peer, and its peak
// memory on a large file.
//
//   lumivo-cipher-bench [--size MiB] [--baseline-decrypt MiB] [--dir folder]
//   lumivo-cipher-bench --memory [--size MiB] [--dir folder]
//
// Speed (default 16 MiB of random bytes): both encryptors on the whole file;
// our decryptor on the whole cipher text and the peer's on the records of the
// first --baseline-decrypt MiB (default 1): the peer opens, writes and closes
// the file once per byte, a cost that does not depend on the file's size, and
// on the whole file it would run for minutes. Results are checked byte for byte.
// Memory (default 256 MiB): encrypts and decrypts with our code only and prints
// the process's peak resident set.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher_baseline.h"
#include "core/cipher/cipher.h"

namespace {

namespace fs = std::filesystem;
using lumivo::cipher::KeyPair;

// Uses the steady clock, so a change of the system time during a run cannot distort the result. An
// exception from run passes through to the caller.
double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `times` runs; `prepare` runs untimed before each.
double BestSeconds(int times, const std::function<void()>& prepare, const std::function<void()>& run) {
  // Larger than any real duration, so the first run always replaces it.
  double best = 1e300;
  for (int i = 0; i < times; ++i) {
    prepare();
    best = std::min(best, Seconds(run));
  }
  return best;
}

// The generator has a fixed seed, so a given size yields the same bytes on every run and timings
// of separate runs stay comparable.
void WriteRandomFile(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(20240601);
  std::vector<std::uint64_t> block(1 << 14);  // 128 KiB
  while (bytes > 0) {
    for (auto& word : block) {
      word = random();
    }
    // Cuts the last block to what is left: 200,000 bytes are written as 131,072 and then 68,928.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Copies at most the given number of bytes and stops early when the source ends.
void CopyPrefix(const fs::path& from, const fs::path& to, std::uint64_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  while (bytes > 0 && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, buffer.size())));
    // gcount is what the read really delivered, so a short last read does not write stale buffer
    // content.
    out.write(buffer.data(), in.gcount());
    bytes -= static_cast<std::uint64_t>(in.gcount());
  }
}

// Reads both files in step, 64 KiB at a time, so large files are compared without being held in
// memory.
bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    // The counts are compared first: a difference means the files differ in length, and equal
    // counts keep memcmp within the bytes just read.
    if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0) {
      return false;
    }
    // Both files ended at the same point with no difference found; two empty files get here in the
    // first round.
    if (x.gcount() == 0) {
      return true;
    }
  }
}

// Throws on a mismatch, which ends the measurement: main prints the message and returns 1.
void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("result differs: ") + what);
  }
}

// The value is a high-water mark that never falls, so it covers everything the process has done up
// to the call.
double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double MBps(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// Encryption comes first because its output feeds the rest: angou.datafile is kept as the input
// for every timed run of our decryptor.
void Speed(const fs::path& dir, std::uint64_t size, std::uint64_t baselineDecryptSize, const KeyPair& key) {
  const fs::path plain = dir / "plain";
  WriteRandomFile(plain, size);

  const double baseEncrypt =
      Seconds([&] { lumivo::bench::BaselineEncrypt(plain, key.PubExp, key.Modulus, dir / "base.cipher"); });
  // Each run writes a new file, as the peer does.
  const double ourEncrypt = BestSeconds(
      3, [&] { fs::remove(dir / "angou.datafile"); },
      [&] { lumivo::cipher::EncryptToCipherFile(plain, key.PubExp, key.Modulus, dir / "angou.datafile"); });
  Check(SameContent(dir / "base.cipher", dir / "angou.datafile"), "encryption");
  fs::remove(dir / "base.cipher");

  // Keeps the prefix within the plain file, since this number is later divided by the time to give
  // the peer's rate.
  baselineDecryptSize = std::min(baselineDecryptSize, size);
  CopyPrefix(plain, dir / "prefix", baselineDecryptSize);
  // The peer's input is made with our encryptor, which is quick and was just checked to give the
  // same cipher text. BaselineDecrypt then turns base.received into plain bytes in place.
  lumivo::cipher::EncryptToCipherFile(dir / "prefix", key.PubExp, key.Modulus, dir / "base.received");
  const double baseDecrypt =
      Seconds([&] { lumivo::bench::BaselineDecrypt(key.PrivExp, key.Modulus, dir / "base.received"); });
  Check(SameContent(dir / "prefix", dir / "base.received"), "baseline decryption");

  // Decryption replaces its input with the plain bytes, so each run needs a fresh copy of the
  // cipher text. The copying happens in the untimed step.
  const double ourDecrypt = BestSeconds(
      3, [&] { fs::copy_file(dir / "angou.datafile", dir / "received", fs::copy_options::overwrite_existing); },
      [&] { lumivo::cipher::DecryptCipherFile(key.PrivExp, key.Modulus, dir / "received"); });
  Check(SameContent(plain, dir / "received"), "decryption");

  const double mib = static_cast<double>(size) / (1 << 20);
  const double cipherMB = static_cast<double>(fs::file_size(dir / "angou.datafile")) / 1e6;
  std::printf("plain file %.0f MiB of random bytes, cipher text %.1f MB; key %lld/%lld/%lld\n", mib, cipherMB,
              static_cast<long long>(key.PubExp), static_cast<long long>(key.Modulus),
              static_cast<long long>(key.PrivExp));
  const double be = MBps(size, baseEncrypt), oe = MBps(size, ourEncrypt);
  // The two decryptors process different amounts, so each rate uses its own byte count; only then
  // is their ratio meaningful.
  const double bd = MBps(baselineDecryptSize, baseDecrypt), od = MBps(size, ourDecrypt);
  std::printf("encrypt  baseline %9.3f MB/s   lumivo %8.1f MB/s   ratio %7.1f x\n", be, oe, oe / be);
  std::printf("decrypt  baseline %9.3f MB/s   lumivo %8.1f MB/s   ratio %7.1f x   (baseline on the first %.2f MiB)\n",
              bd, od, od / bd, static_cast<double>(baselineDecryptSize) / (1 << 20));
  std::printf("(MB/s of plain bytes; lumivo best of 3 runs, baseline one run)\n");
}

// Encrypts straight into the file that decryption then rewrites in place, so the final comparison
// covers the whole round trip.
void Memory(const fs::path& dir, std::uint64_t size, const KeyPair& key) {
  const fs::path plain = dir / "plain";
  WriteRandomFile(plain, size);
  // Taken after the random file is written, so that a higher peak at the end can be put down to
  // the steps that follow.
  const double before = PeakMiB();
  const double encrypt =
      Seconds([&] { lumivo::cipher::EncryptToCipherFile(plain, key.PubExp, key.Modulus, dir / "received"); });
  const double cipherMB = static_cast<double>(fs::file_size(dir / "received")) / 1e6;
  const double decrypt =
      Seconds([&] { lumivo::cipher::DecryptCipherFile(key.PrivExp, key.Modulus, dir / "received"); });
  // The comparison holds only two 64 KiB buffers, so it adds little to the peak printed below.
  Check(SameContent(plain, dir / "received"), "decryption");
  std::printf("plain file %.0f MiB, cipher text %.1f MB: encrypt %.2f s, decrypt %.2f s\n",
              static_cast<double>(size) / (1 << 20), cipherMB, encrypt, decrypt);
  std::printf("peak resident memory %.1f MiB (%.1f MiB before the cipher ran)\n", PeakMiB(), before);
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  // Zero stands for "not given". An explicit 0 or text that is not a number also parses to 0 and
  // so selects the default of the mode.
  std::uint64_t sizeMiB = 0;
  double baselineDecryptMiB = 1;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--memory") {
      memory = true;
    } else if (arg == "--size" && i + 1 < argc) {
      sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--baseline-decrypt" && i + 1 < argc) {
      baselineDecryptMiB = std::strtod(argv[++i], nullptr);
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      // Also reached when an option that needs a value is the last argument, because the i + 1
      // test then fails.
      std::fprintf(stderr, "usage: %s [--memory] [--size MiB] [--baseline-decrypt MiB] [--dir folder]\n", argv[0]);
      return 2;
    }
  }
  if (sizeMiB == 0) {
    sizeMiB = memory ? 256 : 16;
  }
  // The process id keeps simultaneous runs apart, and the final remove_all deletes this subfolder
  // rather than the folder given with --dir.
  const fs::path dir = base / ("lumivo-cipher-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  try {
    // Key generation sits inside the try block so that a failure here still reaches the cleanup
    // below.
    const KeyPair key = lumivo::cipher::GenerateKeys(lumivo::cipher::ReadKeyConstantsFromEnvironment());
    if (memory) {
      Memory(dir, sizeMiB << 20, key);
    } else {
      // The peer's share may be a fraction: 0.5 MiB becomes 524,288 bytes.
      Speed(dir, sizeMiB << 20, static_cast<std::uint64_t>(baselineDecryptMiB * (1 << 20)), key);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 1;
  }
  // With an error code remove_all reports failure without throwing, so a failed cleanup leaves the
  // exit status as it was.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
