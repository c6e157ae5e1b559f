// The room that cipher texts claim on the working directory's file system, on
// a real file system: what is counted while a reply writes and while one ends.
#include "core/server/scratch_files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

namespace lumivo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class SpaceClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto space = std::filesystem::space(folder_.Path());
    ASSERT_GT(space.available, 2048 * kMiB);
    // 1 GiB above the reserve: two claims of 600 MiB never fit together,
    // whatever else the machine writes meanwhile (within a few hundred MiB).
    reserve_ = space.available - 1024 * kMiB;
  }

  std::optional<server::SpaceClaim> Claim(std::uint64_t bytes, std::chrono::milliseconds wait = 0ms) const {
    return server::ClaimSpace(folder_.Path(), bytes, reserve_, wait);
  }

  ScratchFolder folder_;
  std::uint64_t reserve_ = 0;
};

// Bytes written are counted by the file system itself: the claim shrinks by
// them, so that a reply half written does not count them twice.
TEST_F(SpaceClaims, WrittenBytesLeaveTheClaim) {
  auto first = Claim(600 * kMiB);
  ASSERT_TRUE(first);
  EXPECT_FALSE(Claim(600 * kMiB));
  first->Spent(400 * kMiB);
  EXPECT_TRUE(Claim(600 * kMiB));
}

// A claim that does not fit waits for the room of a reply that is ending
// (its file being removed) instead of being refused for it; without one
// ending it is refused at once.
TEST_F(SpaceClaims, AClaimWaitsForTheRoomOfAReplyThatIsEnding) {
  std::optional<server::SpaceClaim> first = Claim(600 * kMiB);
  ASSERT_TRUE(first);
  EXPECT_FALSE(Claim(600 * kMiB, 10s));  // nothing ending: no wait

  first->Ending();
  std::thread ending([&first] {
    std::this_thread::sleep_for(100ms);
    first.reset();
  });
  EXPECT_TRUE(Claim(600 * kMiB, 10s));
  ending.join();
}

}  // namespace
}  // namespace lumivo::testing
