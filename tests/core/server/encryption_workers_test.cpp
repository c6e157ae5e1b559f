// The file workers: the file and cipher work of replies runs on threads of its
// own, and the coroutine that handed it over resumes where it
// ran before, with the result or the error.
#include "core/server/encryption_workers.h"
#include "core/platform/process/threads.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lumivo::testing {
namespace {

using namespace std::chrono_literals;

// Runs `coroutine` on an io_context of one thread, the way a connection runs
// on the server's, and returns what it returned.
template <typename Coroutine>
auto RunOnOneThread(asio::io_context& io, Coroutine coroutine) {
  auto result = asio::co_spawn(io, std::move(coroutine), asio::use_future);
  std::thread thread([&io] { io.run(); });
  thread.join();
  return result.get();
}

TEST(EncryptionWorkers, WorkRunsOnAWorkerAndTheCallerResumesOnItsOwnThread) {
  server::EncryptionWorkers workers(2);
  asio::io_context io;
  const bool ok = RunOnOneThread(io, [&]() -> asio::awaitable<bool> {
    const auto caller = std::this_thread::get_id();
    auto running = workers.Run([] { return std::this_thread::get_id(); });
    const auto worker = co_await std::move(running);
    const bool ranElsewhere = worker != caller;
    co_return ranElsewhere&& std::this_thread::get_id() == caller;
  });
  EXPECT_TRUE(ok);
}

#if defined(__linux__)
// The work runs as batch work: waking a worker does not take the processor
// from the network thread that handed the work over. The threads the pool
// grows by count too.
TEST(EncryptionWorkers, WorkRunsAsBatchWork) {
  bool batchAllowed = false;
  std::thread([&batchAllowed] {
    process::RunAsThroughputWork();
    batchAllowed = sched_getscheduler(0) == SCHED_BATCH;
  }).join();
  if (!batchAllowed) {
    GTEST_SKIP() << "this system refuses batch scheduling (a sandbox); the workers keep their class";
  }
  server::EncryptionWorkers workers(1, 4);
  asio::io_context io;
  // Four pieces that wait for each other hold four threads at once.
  std::atomic<int> arrived{0};
  std::vector<std::future<int>> policies;
  for (int i = 0; i < 4; ++i) {
    auto piece = workers.Run([&arrived] {
      ++arrived;
      WaitUntil([&arrived] { return arrived.load() == 4; });
      return sched_getscheduler(0);
    });
    policies.push_back(asio::co_spawn(io, std::move(piece), asio::use_future));
  }
  io.run();
  for (auto& policy : policies) {
    EXPECT_EQ(policy.get(), SCHED_BATCH);
  }
  EXPECT_EQ(workers.Threads(), 4u);
}
#endif

// What the work throws reaches the caller, which goes on from there.
TEST(EncryptionWorkers, AnErrorOfTheWorkReachesTheCaller) {
  server::EncryptionWorkers workers(1);
  asio::io_context io;
  const std::string seen = RunOnOneThread(io, [&]() -> asio::awaitable<std::string> {
    std::string what;
    try {
      auto failing = workers.Run([]() -> int { throw std::runtime_error("cannot read"); });
      co_await std::move(failing);
    } catch (const std::runtime_error& error) {
      what = error.what();
    }
    auto after = workers.Run([] {});
    co_await std::move(after);
    co_return what;
  });
  EXPECT_EQ(seen, "cannot read");
}

// While work is under way (a slow disk), the caller's thread serves others:
// the work waits for something only that thread does. Done inline, it would
// wait in vain.
TEST(EncryptionWorkers, TheCallersThreadIsFreeWhileTheWorkRuns) {
  server::EncryptionWorkers workers(1);
  asio::io_context io;
  std::promise<void> servedMeanwhile;
  const bool served = RunOnOneThread(io, [&]() -> asio::awaitable<bool> {
    asio::post(io, [&] { servedMeanwhile.set_value(); });
    auto waiting =
        workers.Run([done = servedMeanwhile.get_future()] { return done.wait_for(10s) == std::future_status::ready; });
    co_return co_await std::move(waiting);
  });
  EXPECT_TRUE(served);
}

// A piece stuck in the kernel (a file system that stopped answering) holds its
// own thread: the pool grows for the pieces handed over after it, up to its
// bound, and the stuck one still ends once let go.
TEST(EncryptionWorkers, AStuckPieceDoesNotHoldTheOthers) {
  server::EncryptionWorkers workers(1, 3);
  asio::io_context io;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<int> stuck{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto hanging = workers.Run([&] {
            ++stuck;
            released.wait();
          });
          co_await std::move(hanging);
          ++done;
        },
        asio::detached);
  }
  auto quick = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        auto running = workers.Run([] { return 7; });
        co_return co_await std::move(running);
      },
      asio::use_future);
  std::thread thread([&io] { io.run(); });
  EXPECT_EQ(quick.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(testing::WaitUntil([&] { return stuck.load() == 2; }));
  EXPECT_EQ(workers.Threads(), 3u);
  letGo.set_value();
  thread.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(quick.get(), 7);
}

}  // namespace
}  // namespace lumivo::testing
