/*
 * Blocks input to one window while a fetch runs and shows the fetch's progress in a second window.
 * The blocker filters events at the application, so it covers the child widgets of its window as
 * well. The progress window polls counters that the fetch updates: Start runs the clock and two
 * timers, one that shows the window after a delay and one that refreshes the figures. The button,
 * the close box and Escape all lead to Cancel, which only passes the request on; the window stays
 * until Finish stops the timers and hides it.
 */
#include "client/fetch_progress.h"

#include "platform/ui/guard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace lumivo::client {

InputBlocker::InputBlocker(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

InputBlocker::~InputBlocker() { qApp->removeEventFilter(this); }

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
    case QEvent::Close:
      break;
    default:
      return false;
  }
  // Events for objects that are not widgets, or for widgets of other windows, pass through. The
  // QPointer turns null once the window is destroyed, so a blocker that outlives it filters
  // nothing.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || window_ == nullptr || widget->window() != window_) {
    return false;
  }
  // A close event left accepted would still close the window.
  event->ignore();
  return true;
}

FetchProgress::FetchProgress(QWidget* owner, const Counters& counters, bool encrypted, std::function<void()> cancel)
    : ui::Form(QStringLiteral("ファイル受信中"), ui::BorderStyle::Dialog),
      counters_(counters),
      encrypted_(encrypted),
      cancelRequest_(std::move(cancel)) {
  caption_ = new ui::Label(QStringLiteral("ファイルを受信しています。"), Client(), 12, 12);
  figures_ = new ui::Label(QString(), Client(), 12, 32);
  // The cipher text's line, only for an encrypted fetch, below the file's.
  const int extra = encrypted ? 18 : 0;
  // Created for a plain fetch too, but hidden and left empty, so CipherFiguresText can read it in
  // either case.
  cipherFigures_ = new ui::Label(QString(), Client(), 12, 50);
  cipherFigures_->setVisible(encrypted);
  cancel_ = ui::Place(new QPushButton(QStringLiteral("キャンセル"), Client()), 188, 56 + extra, 81, 25);
  ui::SetHint(cancel_, QStringLiteral("受信を中止する。受信済みの分は「.part」を付けた名前で残る。"));
  SetClientSize(280, 90 + extra);
  // Over the client window, wherever the user has put that.
  SetPlacement(ui::Placement::OwnerCenter);
  SetPlacementOwner(owner);
  ui::OnSignal(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });

  showTimer_.setSingleShot(true);
  showTimer_.setInterval(kShowDelayMs);
  connect(&showTimer_, &QTimer::timeout, this, [this] { ui::Guarded([this] { Appear(); }); });
  updateTimer_.setInterval(kUpdateMs);
  connect(&updateTimer_, &QTimer::timeout, this, [this] { ui::Guarded([this] { Update(); }); });
}

FetchProgress::~FetchProgress() = default;

void FetchProgress::Start() {
  clock_.start();
  // Fills in the figures at once, so they read "0 バイト受信" rather than nothing before the first
  // timer tick.
  Update();
  showTimer_.start();
  updateTimer_.start();
}

void FetchProgress::Finish() {
  // Appear and Cancel both test this flag, so a late call to either does nothing after the fetch
  // has ended.
  finished_ = true;
  showTimer_.stop();
  updateTimer_.stop();
  hide();
}

void FetchProgress::Appear() {
  if (finished_) {
    return;
  }
  Update();
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

void FetchProgress::Cancel() {
  if (cancelRequested_ || finished_) {
    return;
  }
  // Set before the callback runs, so a second click, close or Escape cannot send the request
  // again.
  cancelRequested_ = true;
  cancel_->setEnabled(false);
  caption_->SetCaption(QStringLiteral("受信を中止しています。"));
  cancelRequest_();
}

QString FetchProgress::GroupedDigits(std::uint64_t value) {
  QString digits = QString::number(value);
  // Works from the right so earlier insertions do not shift later positions: "1234567" gets a
  // comma at 4, then at 1. Stopping at 0 keeps "123" free of a leading comma.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
    digits.insert(at, QLatin1Char(','));
  }
  return digits;
}

QString FetchProgress::RateText(double bytesPerSecond) {
  static const char* const units[] = {"バイト/秒", "KB/秒", "MB/秒", "GB/秒"};
  int unit = 0;
  while (bytesPerSecond >= 1024.0 && unit < 3) {
    bytesPerSecond /= 1024.0;
    ++unit;
  }
  // Whole numbers for plain bytes and from 100 up, otherwise one decimal: 1536 gives "1.5 KB/秒",
  // 870400 gives "850 KB/秒".
  const int decimals = (unit == 0 || bytesPerSecond >= 100.0) ? 0 : 1;
  return QString::number(bytesPerSecond, 'f', decimals) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

QString FetchProgress::FiguresText() const { return figures_->text(); }

QString FetchProgress::CipherFiguresText() const { return cipherFigures_->text(); }

void FetchProgress::Update() {
  // Relaxed loads are enough because the counts are only displayed; the two figures may be from
  // slightly different moments.
  const std::uint64_t bytes = counters_.fileBytes.load(std::memory_order_relaxed);
  if (encrypted_) {
    const std::uint64_t received = counters_.receivedBytes.load(std::memory_order_relaxed);
    cipherFigures_->SetCaption(QStringLiteral("暗号文 ") + GroupedDigits(received) + QStringLiteral(" バイト受信"));
  }
  const qint64 now = clock_.isValid() ? clock_.elapsed() : 0;
  if (bytes > 0 && firstByteMs_ < 0) {
    firstByteMs_ = now;
    bytesAtFirst_ = bytes;
  }
  QString text = GroupedDigits(bytes) + QStringLiteral(" バイト受信");
  // Measured from the first sight of the reply, over at least one update.
  if (firstByteMs_ >= 0 && now - firstByteMs_ >= kUpdateMs) {
    // An average since the first bytes were seen, leaving out the wait for the reply. With 50,000
    // bytes at 300 ms and 250,000 at 700 ms it is 200,000 * 1000 / 400 = 500,000, shown as "488
    // KB/秒". The condition above also keeps the divisor from being zero.
    const double perSecond =
        static_cast<double>(bytes - bytesAtFirst_) * 1000.0 / static_cast<double>(now - firstByteMs_);
    text += QStringLiteral("　") + RateText(perSecond);
  }
  figures_->SetCaption(text);
}

void FetchProgress::closeEvent(QCloseEvent* event) {
  // The close box cancels; the window goes when the fetch has ended.
  event->ignore();
  Cancel();
}

void FetchProgress::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    Cancel();
    return;
  }
  ui::Form::keyPressEvent(event);
}

}  // namespace lumivo::client
