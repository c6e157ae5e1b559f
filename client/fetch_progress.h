#pragma once

#include "client/fetch_job.h"
#include "platform/ui/form.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>

class QPushButton;

namespace lumivo::client {

// Keeps every input away from one window (and its menu) while it is in place:
// clicks, keys, the wheel and the close box. Paint, resize and the other
// windows (boxes shown meanwhile included) go on as usual.
class InputBlocker : public QObject {
  Q_OBJECT

 public:
  explicit InputBlocker(QWidget* window);
  ~InputBlocker() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

// The progress window of a running fetch: bytes of the file so far and the
// rate (for an encrypted fetch the bytes decrypted, with the cipher text
// received beside them), with a cancel button. It appears only when a fetch
// takes longer than a moment, so that a quick fetch shows no flicker; until
// then the blocker alone keeps the client window from taking input.
class FetchProgress : public ui::Form {
  Q_OBJECT

 public:
  // How long a fetch runs before the window appears.
  static constexpr int kShowDelayMs = 400;
  // How often the figures are brought up to date.
  static constexpr int kUpdateMs = 200;

  // What the worker counts while the fetch runs.
  using Counters = FetchCounters;

  // `counters` are the worker's; `encrypted` adds the cipher text's figure;
  // `cancel` asks the worker to stop. Both must outlive this window.
  FetchProgress(QWidget* owner, const Counters& counters, bool encrypted, std::function<void()> cancel);
  ~FetchProgress() override;

  // Starts the clock and the delayed appearance.
  void Start();
  // Hides the window for good (the fetch has ended or a box takes over).
  void Finish();

  // Presses the cancel button, as the user would.
  void Cancel();
  bool CancelRequested() const { return cancelRequested_; }

  // The figures as shown: "12,345 バイト受信　1.2 MB/秒".
  QString FiguresText() const;
  // For an encrypted fetch, the cipher text's figure: "暗号文 83,456 バイト受信";
  // empty otherwise.
  QString CipherFiguresText() const;
  QPushButton* CancelButton() const { return cancel_; }

  // Bytes as the window writes them, with digit groups: 1234567 -> "1,234,567".
  static QString GroupedDigits(std::uint64_t value);
  // A rate in bytes per second as the window writes it, e.g. "850 KB/秒".
  static QString RateText(double bytesPerSecond);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Appear();
  void Update();

  const Counters& counters_;
  bool encrypted_;
  std::function<void()> cancelRequest_;
  ui::Label* caption_;
  ui::Label* figures_;
  ui::Label* cipherFigures_;
  QPushButton* cancel_;
  QTimer showTimer_;
  QTimer updateTimer_;
  QElapsedTimer clock_;
  // When bytes were first seen, and how many, for the rate.
  qint64 firstByteMs_ = -1;
  std::uint64_t bytesAtFirst_ = 0;
  bool finished_ = false;
  bool cancelRequested_ = false;
};

}  // namespace lumivo::client
