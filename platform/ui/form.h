#pragma once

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

// Windows as the designs describe them: a caption, a border kind, a client
// area in which controls sit at their designed pixels, size limits, a placement,
// a creation and a close handler, and a modal show.
namespace lumivo::ui {

enum class BorderStyle {
  Sizeable,     // ordinary caption bar, resizable
  Dialog,       // caption bar with a close box, not resizable
  ToolWindow,   // small caption bar with a close box only, not resizable
  SizeToolWin,  // small caption bar with a close box only, resizable
};

// Places are those of the whole window, frame included, as the designs give
// them. Where a window manager draws the frame, the client area is placed
// inside it; the frame's size is known once the window manager reports it.
enum class Placement {
  Designed,      // where the window was last (its designed place at first)
  ScreenCenter,  // centred on the screen whenever it is shown
  OwnerCenter,   // centred over its owner's frame whenever it is shown
};

class Form : public QWidget {
  Q_OBJECT

 public:
  Form(const QString& caption, BorderStyle border);
  ~Form() override;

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

  // The creation handler; the application object runs it in the guard right
  // after building the window.
  virtual void FormCreate() {}

 signals:
  // The window has closed (its close handler ran and it hid).
  void Closed();

 protected:
  // The close handler. An error escaping it is shown and the window stays open.
  virtual void FormClose() {}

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

// A label that fits itself to its text whenever the text changes, as the
// designs' labels do.
class Label : public QLabel {
  Q_OBJECT

 public:
  Label(const QString& text, QWidget* parent, int left, int top);
  void SetCaption(const QString& text);
};

// Places `widget` at its designed pixels within its parent.
template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

// For windows without a minimise box, on a change of their state: a window
// manager that minimises one anyway gets it back at once, since a minimised
// modal window would leave the user nothing to work with and no way back.
void RestoreIfMinimised(QWidget* window);

// The tab order of controls with one parent, first to last.
void SetTabOrder(std::initializer_list<QWidget*> order);

// Makes a multi-line box a log: lines are added by the program only, keys
// select and copy, and Tab moves on to the next control.
void MakeLog(QPlainTextEdit* log);

// A control's hint, shown when the pointer rests on it. Line feeds break it.
void SetHint(QWidget* control, const QString& hint);

}  // namespace lumivo::ui
