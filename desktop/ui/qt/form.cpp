/*
 * Puts the program's windows on top of FormWidget, which does the sizing, placing and modal
 * waiting. Each Form owns its widget through the peer and is listed in a registry from
 * construction to destruction. Closing runs back the other way: the widget's closeEvent asks
 * HandleCloseRequest, and only if that agrees is the event accepted and OnClose fired.
 */
#include "desktop/ui/form.h"

#include "desktop/ui/button.h"
#include "desktop/ui/main_menu.h"
#include "desktop/ui/qt/form_widget.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace lumivo::ui {

namespace {

// Every window, in the order made.
std::vector<Form*>& Registry() {
  static std::vector<Form*> forms;
  return forms;
}

qt::FormWidget* WidgetOfForm(const Form& form) { return qt::As<qt::FormWidget>(form); }

std::unique_ptr<ControlPeer> MakeFormPeer(Form& form, const std::string& caption, BorderStyle border) {
  // The form is still under construction here; FormWidget's constructor only stores the reference.
  auto* widget = new qt::FormWidget(form, qt::ToQ(caption), border);
  return qt::MakePeer(widget, widget->Client(), /*ownsWidget=*/true);
}

}  // namespace

Form::Form(const std::string& caption, BorderStyle border) : Control(nullptr, MakeFormPeer(*this, caption, border)) {
  Registry().push_back(this);
}

Form::~Form() {
  std::erase(Registry(), this);
  // The widgets go first, so that no event reaches a control that is going.
  ReleasePeer();
}

// A copy, so forms may come and go while a caller walks it; a form destroyed meanwhile leaves a
// dangling pointer in that copy.
std::vector<Form*> AllForms() { return Registry(); }

std::string Form::Caption() const { return qt::FromQ(WidgetOfForm(*this)->windowTitle()); }

void Form::SetCaption(const std::string& caption) { WidgetOfForm(*this)->setWindowTitle(qt::ToQ(caption)); }

void Form::SetIcon(Picture picture) { WidgetOfForm(*this)->setWindowIcon(qt::Icon(picture)); }

MainMenu& Form::Menu() {
  if (menu_ == nullptr) menu_ = new MainMenu(*this);
  return *menu_;
}

Size Form::ClientSize() const {
  const QSize size = WidgetOfForm(*this)->ClientSize();
  return {size.width(), size.height()};
}

void Form::SetClientSize(int width, int height) { WidgetOfForm(*this)->SetClientSize(width, height); }

// Limits count the frame and menu, and 0 means no limit. For a Sizeable form, minWidth 400 gives a
// client width of at least 392.
void Form::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  WidgetOfForm(*this)->SetSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
}

// Reckoned from fixed allowances, not from the real frame that FrameRect reports: a Dialog with a
// menu and a 300 by 200 client gives 308 by 260.
Size Form::OuterSize() const {
  const QSize size = WidgetOfForm(*this)->OuterSize();
  return {size.width(), size.height()};
}

Size Form::FrameAllowance(BorderStyle border, bool hasMenu) {
  const QSize size = qt::FormWidget::FrameAllowance(border, hasMenu);
  return {size.width(), size.height()};
}

void Form::SetDesignedPlace(int left, int top) { WidgetOfForm(*this)->SetDesignedPlace(left, top); }

void Form::SetPlacement(Placement placement) { WidgetOfForm(*this)->SetPlacement(placement); }

Placement Form::GetPlacement() const { return WidgetOfForm(*this)->GetPlacement(); }

// Without an owner, OwnerCenter falls back to the frame's designed or last place.
void Form::SetPlacementOwner(const Form* owner) {
  WidgetOfForm(*this)->SetPlacementOwner(owner == nullptr ? nullptr : qt::WidgetOf(*owner));
}

void Form::MoveTo(int left, int top) { WidgetOfForm(*this)->move(left, top); }

Rect Form::FrameRect() const {
  const QRect frame = WidgetOfForm(*this)->frameGeometry();
  return {frame.left(), frame.top(), frame.width(), frame.height()};
}

void Form::AutoSizeToControls() { WidgetOfForm(*this)->AutoSizeToControls(); }

void Form::Show() { WidgetOfForm(*this)->show(); }

void Form::Hide() { WidgetOfForm(*this)->hide(); }

bool Form::Close() { return WidgetOfForm(*this)->close(); }

void Form::ShowModal() { WidgetOfForm(*this)->ShowModal(); }

bool Form::IsShownModally() const { return WidgetOfForm(*this)->IsShownModally(); }

void Form::ShowModalWithoutWaiting() {
  qt::FormWidget* widget = WidgetOfForm(*this);
  // Set before show(), as Qt does not apply a change of modality to a window already visible. No
  // loop is run, so the caller goes on at once.
  widget->setWindowModality(Qt::ApplicationModal);
  widget->show();
  widget->raise();
  widget->activateWindow();
}

void Form::Activate() {
  qt::FormWidget* widget = WidgetOfForm(*this);
  widget->raise();
  widget->activateWindow();
}

bool Form::Active() const { return WidgetOfForm(*this)->isActiveWindow(); }

// Any other modal widget counts, a message box as much as a form.
bool Form::AcceptsInput() const {
  const QWidget* modal = QApplication::activeModalWidget();
  return modal == nullptr || modal == WidgetOfForm(*this);
}

Rect ScreenWorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  return {area.left(), area.top(), area.width(), area.height()};
}

void Form::SetFirstControl(Control* control) {
  WidgetOfForm(*this)->SetFirstControl(control == nullptr ? nullptr : qt::WidgetOf(*control));
}

void Form::SetEscapeAction(std::function<void()> action) { WidgetOfForm(*this)->SetEscapeAction(std::move(action)); }

void Form::SetDefaultButton(Button* button) {
  WidgetOfForm(*this)->SetDefaultButton(button == nullptr ? nullptr : qt::As<QAbstractButton>(*button));
}

// Bound to this form's widget, so calls still waiting when the widget is destroyed are dropped,
// unlike those of PostToUiThread.
void Form::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      WidgetOfForm(*this), [call = std::move(call)]() mutable { Guarded(call); }, Qt::QueuedConnection);
}

// Delivers this widget's queued calls now, without handling input or painting on the way.
void Form::RunPostedCalls() { QCoreApplication::sendPostedEvents(WidgetOfForm(*this), QEvent::MetaCall); }

bool Form::HandleCloseRequest() {
  bool closing = false;
  Guarded([&] {
    if (!FormCloseQuery()) return;
    FormClose();
    // Set last, so a refusal or an exception in either step leaves the window open.
    closing = true;
  });
  return closing;
}

}  // namespace lumivo::ui
