/*
 * Shows how far a running fetch has got, in a window that stays hidden for the first 400 ms.
 * Start() notes the time and sets two timers going: the one-shot timer brings the window up
 * through Appear(), the repeating one has Update() read the worker's counters and rewrite the
 * labels. The button, the Escape key and the close box lead to Cancel(), which just passes the
 * request on; the window stays until Finish() hides it.
 */
#include "desktop/client/fetch_progress.h"

#include <charconv>

namespace lumivo::client {

FetchProgress::FetchProgress(const ui::Form* owner, const Counters& counters, bool encrypted,
                             std::function<void()> cancel)
    : ui::Form("ファイル受信中", ui::BorderStyle::Dialog),
      counters_(counters),
      encrypted_(encrypted),
      cancelRequest_(std::move(cancel)) {
  caption_ = new ui::Label(*this, "ファイルを受信しています。", 12, 12);
  figures_ = new ui::Label(*this, "", 12, 32);
  // The cipher text's line, only for an encrypted fetch, below the file's.
  const int extra = encrypted ? 18 : 0;
  // Made for a plain fetch too, so that CipherFiguresText() has a label to read; there it stays
  // hidden and empty, since Update() skips it.
  cipherFigures_ = new ui::Label(*this, "", 12, 50);
  cipherFigures_->SetVisible(encrypted);
  cancel_ = new ui::Button(*this, "キャンセル", 188, 56 + extra, 81, 25);
  cancel_->SetHint("受信を中止する。受信済みの分は「.part」を付けた名前で残る。");
  SetClientSize(280, 90 + extra);
  // Over the client window, wherever the user has put that.
  SetPlacement(ui::Placement::OwnerCenter);
  SetPlacementOwner(owner);
  cancel_->OnClick = [this] { Cancel(); };
  SetEscapeAction([this] { Cancel(); });

  showTimer_.SetSingleShot(true);
  showTimer_.SetInterval(kShowDelayMs);
  showTimer_.OnTimer = [this] { Appear(); };
  updateTimer_.SetInterval(kUpdateMs);
  updateTimer_.OnTimer = [this] { Update(); };
}

FetchProgress::~FetchProgress() = default;

void FetchProgress::Start() {
  started_ = Clock::now();
  // Needs started_ set, or the elapsed time counts as 0; it fills the labels before the first
  // timer event.
  Update();
  showTimer_.Start();
  updateTimer_.Start();
}

void FetchProgress::Finish() {
  // Stays set, so an Appear() that still comes returns at once and a late Cancel() no longer
  // reaches the callback.
  finished_ = true;
  showTimer_.Stop();
  updateTimer_.Stop();
  Hide();
}

void FetchProgress::Appear() {
  if (finished_) {
    return;
  }
  Update();
  ShowModalWithoutWaiting();
}

void FetchProgress::Cancel() {
  if (cancelRequested_ || finished_) {
    return;
  }
  // Set before the callback runs, so the request goes out once even if Cancel() is entered again.
  cancelRequested_ = true;
  cancel_->SetEnabled(false);
  caption_->SetCaption("受信を中止しています。");
  cancelRequest_();
}

bool FetchProgress::FormCloseQuery() {
  Cancel();
  // Refuses the close even after cancelling, because the fetch may still be running.
  return false;
}

std::string FetchProgress::GroupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // For 1234567 the commas go in at 4 and then at 1, and -2 ends the loop. With six digits the
  // index reaches 0 and stops, so no comma leads. The index is signed because it can drop below
  // zero.
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

std::string FetchProgress::RateText(double bytesPerSecond) {
  static const char* const units[] = {"バイト/秒", "KB/秒", "MB/秒", "GB/秒"};
  int unit = 0;
  // 870400 is divided once and gives "850 KB/秒"; the last unit has no upper limit.
  while (bytesPerSecond >= 1024.0 && unit < 3) {
    bytesPerSecond /= 1024.0;
    ++unit;
  }
  const int decimals = (unit == 0 || bytesPerSecond >= 100.0) ? 0 : 1;
  // Not through the C library, whose decimal point follows the user's locale.
  char number[64];
  const auto written =
      std::to_chars(number, number + sizeof number, bytesPerSecond, std::chars_format::fixed, decimals);
  return std::string(number, written.ptr) + " " + units[unit];
}

std::string FetchProgress::FiguresText() const { return figures_->Caption(); }

std::string FetchProgress::CipherFiguresText() const { return cipherFigures_->Caption(); }

void FetchProgress::Update() {
  // Relaxed loads are enough for figures that are just displayed; the two counters may stem from
  // slightly different moments.
  const std::uint64_t bytes = counters_.fileBytes.load(std::memory_order_relaxed);
  if (encrypted_) {
    const std::uint64_t received = counters_.receivedBytes.load(std::memory_order_relaxed);
    cipherFigures_->SetCaption("暗号文 " + GroupedDigits(received) + " バイト受信");
  }
  const std::int64_t now =
      started_ ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started_).count() : 0;
  if (bytes > 0 && firstByteMs_ < 0) {
    firstByteMs_ = now;
    bytesAtFirst_ = bytes;
  }
  std::string text = GroupedDigits(bytes) + " バイト受信";
  // Measured from the first sight of the reply, over at least one update.
  if (firstByteMs_ >= 0 && now - firstByteMs_ >= kUpdateMs) {
    // Bytes already there at first sight are left out, as their arrival time is unknown. With
    // 1,000 bytes first seen at 200 ms and 5,000 at 600 ms, this gives 4,000 * 1000 / 400 = 10,000
    // bytes per second. The condition above also keeps the divisor from being zero.
    const double perSecond =
        static_cast<double>(bytes - bytesAtFirst_) * 1000.0 / static_cast<double>(now - firstByteMs_);
    text += "　" + RateText(perSecond);
  }
  figures_->SetCaption(text);
}

}  // namespace lumivo::client
