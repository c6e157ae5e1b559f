#pragma once

#include "core/client/fetch_job.h"
#include "desktop/ui/button.h"
#include "desktop/ui/form.h"
#include "desktop/ui/label.h"
#include "desktop/ui/timer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumivo::client {

// The progress window of a running fetch: bytes of the file so far and the
// rate (for an encrypted fetch the bytes decrypted, with the cipher text
// received beside them), with a cancel button. It appears only when a fetch
// takes longer than a moment, so that a quick fetch shows no flicker; until
// then an input blocker alone keeps the client window from taking input.
class FetchProgress : public ui::Form {
 public:
  // How long a fetch runs before the window appears.
  static constexpr int kShowDelayMs = 400;
  // How often the figures are brought up to date.
  static constexpr int kUpdateMs = 200;

  // What the worker counts while the fetch runs.
  using Counters = FetchCounters;

  // `counters` are the worker's; `encrypted` adds the cipher text's figure;
  // `cancel` asks the worker to stop. Both must outlive this window, which
  // appears centred over `owner` (if any).
  FetchProgress(const ui::Form* owner, const Counters& counters, bool encrypted, std::function<void()> cancel);
  ~FetchProgress() override;

  // Starts the clock and the delayed appearance.
  void Start();
  // Hides the window for good (the fetch has ended or a box takes over).
  void Finish();

  // Presses the cancel button, as the user would.
  void Cancel();
  bool CancelRequested() const { return cancelRequested_; }

  // The figures as shown: "12,345 バイト受信　1.2 MB/秒".
  std::string FiguresText() const;
  // For an encrypted fetch, the cipher text's figure: "暗号文 83,456 バイト受信";
  // empty otherwise.
  std::string CipherFiguresText() const;
  ui::Button* CancelButton() const { return cancel_; }

  // Bytes as the window writes them, with digit groups: 1234567 -> "1,234,567".
  static std::string GroupedDigits(std::uint64_t value);
  // A rate in bytes per second as the window writes it, e.g. "850 KB/秒".
  static std::string RateText(double bytesPerSecond);

 protected:
  // The close box cancels; the window goes when the fetch has ended.
  bool FormCloseQuery() override;

 private:
  using Clock = std::chrono::steady_clock;

  void Appear();
  void Update();

  const Counters& counters_;
  bool encrypted_;
  std::function<void()> cancelRequest_;
  ui::Label* caption_;
  ui::Label* figures_;
  ui::Label* cipherFigures_;
  ui::Button* cancel_;
  ui::Timer showTimer_;
  ui::Timer updateTimer_;
  std::optional<Clock::time_point> started_;
  // When bytes were first seen, and how many, for the rate.
  std::int64_t firstByteMs_ = -1;
  std::uint64_t bytesAtFirst_ = 0;
  bool finished_ = false;
  bool cancelRequested_ = false;
};

}  // namespace lumivo::client
