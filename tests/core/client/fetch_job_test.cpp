// The fetch job against scripted peers on 127.0.0.1, with a front end whose
// thread is the test's: the empty-reply message holds the worker until it is
// dismissed, a job that goes away ends its worker and runs nothing more, and a
// cancel says where the bytes were kept before the end.
#include "core/client/fetch_job.h"

#include "fetch_fixture.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivo::client::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kFolder[] = "/srv/share/";

// The front end: posted calls wait in a queue until the test's thread runs
// them, as a window's thread would.
class FrontEnd {
 public:
  FetchJob::Post Post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    };
  }

  // Runs posted calls until `done` holds (true) or `limit` has passed.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (!calls_.empty()) {
          call = std::move(calls_.front());
          calls_.pop_front();
        }
      }
      if (call) {
        call();
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

// What the handlers saw, on the front end's thread.
struct Seen {
  std::vector<std::string> log;
  std::function<void()> dismiss;  // set while the empty-reply message shows
  std::optional<FetchOutcome> outcome;
};

FetchJob::Handlers Record(Seen& seen) {
  FetchJob::Handlers handlers;
  handlers.logLine = [&seen](const std::string& line) { seen.log.push_back(line); };
  handlers.status = [&seen](const std::string& text) { seen.log.push_back(text); };
  handlers.emptyReply = [&seen](const std::string& message, const std::function<void()>& dismissed) {
    seen.log.push_back("<box> " + message);
    seen.dismiss = dismissed;
  };
  handlers.ended = [&seen](FetchOutcome outcome) { seen.outcome = std::move(outcome); };
  return handlers;
}

FetchRequest RequestTo(std::uint16_t port, const ScratchFolder& folder, const char* file = "a.bin") {
  FetchRequest request;
  request.SaveFolder = folder.SaveFolder();
  request.FileName = file;
  request.ServerFolder = kFolder;
  request.Host = "127.0.0.1";
  request.Port = protocol::Port::FromSocket(port);
  return request;
}

TEST(FetchJob, EmptyReplyHoldsTheFetchUntilDismissedAndAJobThatGoesEndsItsWorker) {
  for (const bool dismiss : {true, false}) {
    SCOPED_TRACE(dismiss ? "dismissed" : "gone while shown");
    ScratchFolder folder;
    ScriptedPeer peer([](tcp::socket& s) { ReadRequest(s, 3); });  // then closes without a byte
    FrontEnd front;
    Seen seen;
    ClientFetch fetch;
    auto job = std::make_unique<FetchJob>(fetch, RequestTo(peer.Port(), folder), front.Post(), Record(seen));
    job->Start();
    ASSERT_TRUE(front.RunUntil([&] { return seen.dismiss != nullptr; }));
    // The worker waits for the message: nothing more arrives meanwhile.
    const std::vector<std::string> whileShown = seen.log;
    front.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(seen.log, whileShown);
    EXPECT_FALSE(seen.outcome);
    EXPECT_EQ(seen.log.back(), std::string("<box> ") + kEmptyReplyMessage);

    if (dismiss) {
      seen.dismiss();
      ASSERT_TRUE(front.RunUntil([&] { return seen.outcome.has_value(); }));
      EXPECT_EQ(seen.outcome->result, FetchResult::EmptyReply);
      EXPECT_EQ(seen.log, whileShown);
    } else {
      // The front end goes away without dismissing: the job's end stops the
      // worker's wait, and nothing posted runs after it.
      const auto ending = std::chrono::steady_clock::now();
      job.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - ending, 10s);
      front.RunUntil([] { return false; }, 100ms);
      EXPECT_FALSE(seen.outcome);
      EXPECT_EQ(seen.log, whileShown);
    }
  }
}

// A cancel in the middle of a transfer: the bytes that arrived are kept as
// ".part", and the log says so before the end is reported; a cancel before
// any byte says that nothing was kept.
TEST(FetchJob, CancelLogsWhereTheBytesWereKeptBeforeTheEnd) {
  for (const std::size_t sent : {std::size_t{65536}, std::size_t{0}}) {
    SCOPED_TRACE(sent);
    ScratchFolder folder;
    ScriptedPeer peer([sent](tcp::socket& s) {
      ReadRequest(s, 3);
      asio::write(s, asio::buffer(std::string(sent, 'x')));
      WaitForClientClose(s);
    });
    FrontEnd front;
    Seen seen;
    ClientFetch fetch;
    FetchJob job(fetch, RequestTo(peer.Port(), folder, "slow.bin"), front.Post(), Record(seen));
    job.Start();
    const std::string connected = "get " + folder.SaveFolder() + "slow.bin from 127.0.0.1";
    ASSERT_TRUE(front.RunUntil([&] {
      return job.Counters().receivedBytes.load() >= sent &&
             std::find(seen.log.begin(), seen.log.end(), connected) != seen.log.end();
    }));
    job.Cancel();
    EXPECT_TRUE(job.CancelRequested());
    ASSERT_TRUE(front.RunUntil([&] { return seen.outcome.has_value(); }));

    EXPECT_EQ(seen.outcome->result, FetchResult::Failed);
    const std::string part = folder.SaveFolder() + "slow.bin.part";
    ASSERT_GE(seen.log.size(), 2u);
    EXPECT_EQ(seen.log[seen.log.size() - 2], "Cancelled by the user.");
    if (sent > 0) {
      EXPECT_EQ(seen.log.back(), "The 65536 bytes received were kept in " + part);
      EXPECT_EQ(std::filesystem::file_size(part), sent);
    } else {
      EXPECT_EQ(seen.log.back(), "Nothing had been received; no " + part + " was made.");
      EXPECT_FALSE(std::filesystem::exists(part));
    }
  }
}

}  // namespace
}  // namespace lumivo::client::testing
