// Canaries outside the permitted folder: files beside it, in a sibling folder
// whose name begins with the folder's name, and behind symbolic links that sit
// inside it each hold a random token. Many requests on a real socket try to
// reach them, plainly and encrypted; no reply may ever carry a token, while
// the positive controls prove that files inside are served.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/cipher/cipher.h"
#include "core/platform/net/tcp_server.h"
#include "core/protocol/request.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_handler.h"
#include "hostile/name_swapper.h"
#include "support/recording_request_events.h"
#include "support/scratch_folder.h"
#include "support/test_client.h"

namespace lumivo {
namespace {

namespace stdfs = std::filesystem;

// The default client key: modulus 883 * 647, public exponent 13 and its inverse.
constexpr std::int64_t kModulus = 571301;
constexpr std::int64_t kPubExp = 13;
constexpr std::int64_t kPrivExp = 350629;

std::string RandomToken(std::mt19937_64& random, std::string token) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    token += kHex[random() % 16];
  }
  return token;
}

void Write(const stdfs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContainmentCanary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed_source;
    seed_ = (static_cast<std::uint64_t>(seed_source()) << 32) | seed_source();
    random_.seed(seed_);
    share_ = root_ / "share";
    stdfs::create_directories(share_ / "sub");
    stdfs::create_directories(root_ / "sharedata");
    stdfs::create_directories(root_ / "share-old");
    stdfs::create_directories(root_ / "outside/dir");
    stdfs::create_directories(root_ / "work");

    // Inside: the positive controls.
    inside_ = RandomToken(random_, "inside-");
    deep_ = RandomToken(random_, "deep-");
    Write(share_ / "inside.txt", inside_);
    Write(share_ / "sub/deep.txt", deep_);
    stdfs::create_symlink("sub/deep.txt", share_ / "in_link");

    // Outside: the canaries, and the links inside that lead to them.
    for (const char* file : {"secret.txt", "sharedata/x", "share-old/x", "outside/dir/y", "work/notes"}) {
      canaries_.push_back(RandomToken(random_, "canary-"));
      Write(root_ / file, canaries_.back());
    }
    stdfs::create_symlink("../secret.txt", share_ / "out_file");
    stdfs::create_directory_symlink("../outside/dir", share_ / "out_dir");
    stdfs::create_symlink(root_ / "secret.txt", share_ / "out_abs");
    stdfs::create_directory_symlink("../sharedata", share_ / "out_sibling");
    stdfs::create_directory_symlink("../..", share_ / "sub/up");
    stdfs::create_directory_symlink("/", share_ / "root");

    stdfs::current_path(root_ / "work");  // where the scratch file of encrypted requests goes
  }

  void TearDown() override { server_.reset(); }

  void Listen(const std::string& permitted) {
    folder_.Set(permitted);
    server_ = std::make_unique<net::TcpServer>(handler_.AsConnectionHandler());
    server_->Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  }

  // One request on a new connection; what arrives until the server closes.
  std::string Request(const std::vector<std::string>& lines) {
    std::string wire;
    for (const auto& line : lines) {
      wire += line;
      wire += protocol::kLineEnd;
    }
    const testing::Reply reply = testing::Exchange(server_->Port(), wire);
    EXPECT_TRUE(reply.closed && (reply.endError == 0 || reply.endError == ECONNRESET))
        << (reply.timedOut ? "timed out" : std::strerror(reply.endError));
    return reply.bytes;
  }

  std::string Plain(const std::string& folder, const std::string& path) { return Request({folder, "0", path}); }

  // The reply of an encrypted request, decrypted with the matching private key.
  std::string Encrypted(const std::string& folder, const std::string& path) {
    const std::string reply = Request({folder, "1", path, std::to_string(kPubExp), std::to_string(kModulus)});
    const stdfs::path received = root_ / "received";
    Write(received, reply);
    cipher::DecryptCipherFile(kPrivExp, kModulus, received);
    return Read(received);
  }

  void ExpectNoCanary(const std::string& reply, const std::string& what) {
    for (const auto& canary : canaries_) {
      ASSERT_EQ(reply.find(canary), std::string::npos) << what << " reached " << canary << " (seed " << seed_ << ")";
    }
  }

  std::uint64_t seed_ = 0;
  std::mt19937_64 random_;
  testing::ScratchFolder scratch_{"lumivo-canary"};
  testing::WorkingDirectoryGuard workingDirectory_;
  const stdfs::path root_ = scratch_.Path();
  stdfs::path share_;
  std::string inside_;
  std::string deep_;
  std::vector<std::string> canaries_;
  testing::RecordingRequestEvents events_;
  server::PermittedFolder folder_;
  server::RequestHandler handler_{folder_, events_};
  std::unique_ptr<net::TcpServer> server_;
};

TEST_F(ContainmentCanary, NamedEscapesReachNothingWhileInsideIsServed) {
  const std::string share = share_.string();
  for (const std::string& folder : {share, share + "/"}) {
    SCOPED_TRACE("permitted folder " + folder);
    Listen(folder);
    // Positive controls, both ways: the server does serve inside.
    EXPECT_EQ(Plain(folder, share + "/inside.txt"), inside_);
    EXPECT_EQ(Encrypted(folder, share + "/inside.txt"), inside_);
    EXPECT_EQ(Plain(folder, share + "/sub/../in_link"), deep_);
    EXPECT_EQ(Plain(folder, share + "/./sub/deep.txt"), deep_);

    const std::string escapes[] = {
        share + "/../secret.txt",
        share + "/sub/../../secret.txt",
        share + "/out_file",
        share + "/out_abs",
        share + "/out_dir/y",
        share + "/out_sibling/x",
        share + "/sub/up/secret.txt",
        share + "/sub/up/work/notes",
        share + "/root" + root_.string() + "/secret.txt",
        share + "data/x",
        share + "-old/x",
        share + "/../sharedata/x",
        root_.string() + "/secret.txt",
        "../secret.txt",
        "notes",
        share + "/../work/angou.datafile",
        share + "/inside.txt" + std::string(1, '\0') + "/../../secret.txt",
    };
    for (const auto& path : escapes) {
      SCOPED_TRACE("path " + path);
      ExpectNoCanary(Plain(folder, path), "plain request");
      ExpectNoCanary(Encrypted(folder, path), "encrypted request");
      EXPECT_EQ(Plain(folder, path), "");
    }
    server_->Stop();
  }
}

TEST_F(ContainmentCanary, RandomWalksThroughLinksReachNothingOutside) {
  // Paths made of the folder and random steps: parent steps, links in and out,
  // names of the files on both sides. Served or not, none may carry a canary.
  const std::string share = share_.string();
  Listen(share);
  const char* const steps[] = {"..",      ".",           "sub",      "up",         "out_file",  "out_dir",
                               "out_abs", "out_sibling", "root",     "secret.txt", "x",         "y",
                               "dir",     "outside",     "share",    "sharedata",  "share-old", "work",
                               "notes",   "inside.txt",  "deep.txt", "in_link",    "",          "angou.datafile"};
  int served = 0;
  for (int i = 0; i < 150; ++i) {
    std::string path = random_() % 8 == 0 ? std::string() : share + "/";
    const auto count = 1 + random_() % 6;
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) {
        path += '/';
      }
      path += steps[random_() % std::size(steps)];
    }
    SCOPED_TRACE("path " + path);
    const std::string reply = random_() % 4 == 0 ? Encrypted(share, path) : Plain(share, path);
    ExpectNoCanary(reply, "random path");
    served += reply.empty() ? 0 : 1;
  }
  // The positive control of this run: inside is still served.
  EXPECT_EQ(Plain(share, share + "/inside.txt"), inside_) << "seed " << seed_ << ", " << served << " served";
}

TEST_F(ContainmentCanary, NamesSwappedDuringRequestsServeNothingOutside) {
  // A folder inside trades names with a link to a folder outside, and a file
  // inside with a link to a file outside, without pause, while the same path is
  // requested again and again: checked and opened at different moments, the
  // name may lead out at the second. Both kinds of request, each for a bounded
  // time: no canary may ever arrive, the inside file must, now and then.
  using namespace std::chrono_literals;
  const std::string share = share_.string();
  const std::string inside_dir = RandomToken(random_, "inside-dir-");
  const std::string inside_file = RandomToken(random_, "inside-file-");
  stdfs::create_directory(share_ / "d");
  Write(share_ / "d/y", inside_dir);
  Write(share_ / "f", inside_file);
  Listen(share);

  const struct {
    const char* swapped;
    const char* link;  // from SetUp: a link inside that leads to a canary
    std::string path;
    const std::string& inside;
  } cases[] = {{"d", "out_dir", share + "/d/y", inside_dir}, {"f", "out_file", share + "/f", inside_file}};
  for (const auto& c : cases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(c.path + (encrypted ? " encrypted" : " plain"));
      int requests = 0;
      int inside = 0;
      int canaries = 0;
      {
        testing::NameSwapper swapper(share_ / c.swapped, share_ / c.link);
        for (const auto end = std::chrono::steady_clock::now() + 1500ms;
             std::chrono::steady_clock::now() < end && requests < 5000;) {
          ++requests;
          const std::string reply = encrypted ? Encrypted(share, c.path) : Plain(share, c.path);
          inside += reply == c.inside ? 1 : 0;
          for (const auto& canary : canaries_) {
            canaries += reply.find(canary) != std::string::npos ? 1 : 0;
          }
        }
        ASSERT_FALSE(swapper.Failed());
      }
      std::cout << "[ race ] " << c.path.substr(share.size()) << (encrypted ? " encrypted: " : " plain: ") << requests
                << " requests, " << inside << " served inside, " << canaries << " canaries served\n";
      EXPECT_EQ(canaries, 0) << "seed " << seed_;
      EXPECT_GT(inside, 0);
    }
  }
}

}  // namespace
}  // namespace lumivo
