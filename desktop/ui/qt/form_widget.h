#pragma once

#include "desktop/ui/form.h"

#include <QLabel>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

class QAbstractButton;
class QEventLoop;
class QPlainTextEdit;
class QMenuBar;
class QWindow;

// The Qt side of a window (ui::Form): a top-level widget with a client area
// below an optional menu bar, placed and sized as the designs give it.
namespace lumivo::ui::qt {

class FormWidget : public QWidget {
  Q_OBJECT

 public:
  FormWidget(Form& owner, const QString& caption, BorderStyle border);
  ~FormWidget() override;

  Form& Owner() const { return owner_; }

  // Parent of the controls; (0, 0) is the client area's top-left corner, below
  // the main menu.
  QWidget* Client() const { return client_; }

  // The main menu above the client area; made on first use.
  QMenuBar* MainMenu();

  QString Caption() const { return windowTitle(); }

  // The client area, excluding the main menu. A change is held within the
  // size limits.
  QSize ClientSize() const;
  void SetClientSize(int width, int height);
  void SetClientSize(QSize size) { SetClientSize(size.width(), size.height()); }

  // Limits of the outer size as the designs give them (0: no limit). The
  // client area is limited to them less the frame of this border kind
  // (FrameAllowance), since the frame belongs to the window system here.
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);

  // The outer size a window of the designs would have around this client area.
  QSize OuterSize() const;
  // Caption bar, borders and main menu of the designs' windows, taken from their
  // own figures: 8 x 34 around a client area with an ordinary or dialog caption,
  // 8 x 30 with a small caption, 26 more rows for a main menu.
  static QSize FrameAllowance(BorderStyle border, bool hasMenu);

  void SetDesignedPlace(int left, int top);
  void SetPlacement(Placement placement) { placement_ = placement; }
  // The window that OwnerCenter centres over.
  void SetPlacementOwner(QWidget* owner) { placementOwner_ = owner; }
  Placement GetPlacement() const { return placement_; }
  // Where the window's frame goes at its next showing.
  QPoint PlaceToShow() const;

  // Sizes the client area to the right and bottom edges of its controls,
  // within the size limits.
  void AutoSizeToControls();

  // Shows the window modally and returns when it has closed. Every other window
  // takes no input meanwhile. A window already shown cannot be shown modally.
  void ShowModal();
  bool IsShownModally() const { return modalLoop_ != nullptr; }

  // The control that has the focus whenever the window is shown.
  void SetFirstControl(QWidget* control) { firstControl_ = control; }
  // What Esc does, as the close or cancel button of the window does it; Esc
  // does nothing in a window without one.
  void SetEscapeAction(std::function<void()> action) { escapeAction_ = std::move(action); }
  // The button that Enter presses when the focus is not on a button.
  void SetDefaultButton(QAbstractButton* button);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Esc and Enter, when the control with the focus leaves them unused.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int MenuHeight() const;
  QSize ClampClient(QSize size) const;
  void ApplyGeometry(QSize client);
  // The frame around the client area as far as it is known: this window's
  // own once reported, else the last one any window reported, else none.
  QMargins AssumedFrame() const;
  // Puts the client area where it stands inside a frame at `frame`.
  void PlaceFrameAt(QPoint frame, QMargins margins);
  // Once the window manager has reported the frame: keeps it, and moves the
  // window if the frame it was placed with was a guess that turned out wrong.
  void NoteFrame();
  // Keeps where the frame stands, for the next showing of a designed placement.
  void RememberPlace();

  Form& owner_;
  BorderStyle border_;
  QWidget* client_;
  QMenuBar* menu_ = nullptr;
  Placement placement_ = Placement::Designed;
  QPointer<QWidget> placementOwner_;
  QPointer<QWidget> firstControl_;
  QPointer<QAbstractButton> defaultButton_;
  std::function<void()> escapeAction_;
  // Where the frame stood last, or the designed place before the first showing.
  QPoint framePlace_{0, 0};
  std::optional<QMargins> frame_;
  // The place asked for at this showing and the frame it was reckoned with,
  // until the window manager has reported the real frame.
  std::optional<QPoint> pendingPlace_;
  QMargins pendingFrame_;
  QPoint placedClient_;
  QPointer<QWindow> watchedHandle_;
  QSize outerMin_{0, 0};
  QSize outerMax_{0, 0};
  QEventLoop* modalLoop_ = nullptr;
};

// For windows without a minimise box, on a change of their state: a window
// manager that minimises one anyway gets it back at once, since a minimised
// modal window would leave the user nothing to work with and no way back.
void RestoreIfMinimised(QWidget* window);

}  // namespace lumivo::ui::qt
