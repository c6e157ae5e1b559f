/*
 * Ties a Control to the Qt widget behind it, in both directions. The peer leads from control to
 * widget, and a property on the widget holds the control's address, which ControlOf reads back.
 * The constructor sets that property and hands the control to its parent; the destructor and
 * ReleasePeer clear it, so that a widget that lives on leads to no dead control. Without a widget,
 * the forwarding methods do nothing or return an empty value.
 */
#include "desktop/ui/control.h"

#include "desktop/ui/qt/fonts.h"
#include "desktop/ui/qt/peer.h"

#include <QVariant>

namespace lumivo::ui {

namespace {
constexpr char kControlProperty[] = "lumivoControl";
}

namespace qt {

std::unique_ptr<ControlPeer> MakePeer(QWidget* widget, QWidget* childArea, bool ownsWidget) {
  auto peer = std::make_unique<ControlPeer>();
  peer->widget = widget;
  peer->childArea = childArea != nullptr ? childArea : widget;
  peer->ownsWidget = ownsWidget;
  return peer;
}

Control* ControlOf(const QObject* widget) {
  if (widget == nullptr) return nullptr;
  // A widget without the property yields an invalid QVariant, whose value is 0, hence null.
  return reinterpret_cast<Control*>(widget->property(kControlProperty).value<quintptr>());
}

}  // namespace qt

Control::Control(Control* parent, std::unique_ptr<ControlPeer> peer) : parent_(parent), peer_(std::move(peer)) {
  if (peer_->widget != nullptr) {
    peer_->widget->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  }
  if (parent_ != nullptr) parent_->controls_.emplace_back(this);
}

Control::~Control() {
  if (peer_ != nullptr && peer_->widget != nullptr) peer_->widget->setProperty(kControlProperty, QVariant());
}

void Control::ReleasePeer() {
  if (peer_ != nullptr && peer_->widget != nullptr) peer_->widget->setProperty(kControlProperty, QVariant());
  peer_.reset();
  // An empty peer replaces the old one, since the other methods read through peer_ without a null
  // check.
  peer_ = std::make_unique<ControlPeer>();
}

std::vector<Control*> Control::Controls() const {
  std::vector<Control*> controls;
  for (const auto& control : controls_) controls.push_back(control.get());
  return controls;
}

Rect Control::BoundsRect() const {
  const QWidget* widget = peer_->widget;
  if (widget == nullptr) return {};
  return {widget->x(), widget->y(), widget->width(), widget->height()};
}

void Control::SetBounds(int left, int top, int width, int height) {
  if (QWidget* widget = peer_->widget) widget->setGeometry(left, top, width, height);
}

// isHidden() tells only whether the widget itself was hidden: inside a hidden window a control
// still counts as visible. Enabled(), by contrast, turns false with a disabled parent.
bool Control::Visible() const { return peer_->widget != nullptr && !peer_->widget->isHidden(); }

void Control::SetVisible(bool visible) {
  if (QWidget* widget = peer_->widget) widget->setVisible(visible);
}

bool Control::Enabled() const { return peer_->widget != nullptr && peer_->widget->isEnabled(); }

void Control::SetEnabled(bool enabled) {
  if (QWidget* widget = peer_->widget) widget->setEnabled(enabled);
}

std::string Control::Hint() const {
  return peer_->widget == nullptr ? std::string() : qt::FromQ(peer_->widget->toolTip());
}

void Control::SetHint(const std::string& hint) {
  if (QWidget* widget = peer_->widget) widget->setToolTip(qt::ToQ(hint));
}

Control* Control::ControlAt(int x, int y) const {
  const QWidget* area = peer_->childArea;
  if (area == nullptr) return nullptr;
  // childAt gives the innermost widget, which may be an inner part such as a drop-down's text
  // field; the climb ends at the first widget with a control, or at the area itself, giving null.
  for (const QWidget* widget = area->childAt(x, y); widget != nullptr && widget != area;
       widget = widget->parentWidget()) {
    if (Control* control = qt::ControlOf(widget)) return control;
  }
  return nullptr;
}

void Control::SetFocus() {
  if (QWidget* widget = peer_->widget) widget->setFocus(Qt::OtherFocusReason);
}

bool Control::Focused() const { return peer_->widget != nullptr && peer_->widget->hasFocus(); }

void Control::SetFont(const Font& font) {
  if (QWidget* widget = peer_->widget) widget->setFont(qt::ToQFont(font));
}

void Control::SetFontColor(Color color) {
  QWidget* widget = peer_->widget;
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  // Widget kinds take their text colour from different palette roles, so all three are set.
  palette.setColor(QPalette::ButtonText, qt::ToQColor(color));
  palette.setColor(QPalette::WindowText, qt::ToQColor(color));
  palette.setColor(QPalette::Text, qt::ToQColor(color));
  widget->setPalette(palette);
}

void SetTabOrder(std::initializer_list<Control*> order) {
  QWidget* previous = nullptr;
  for (Control* control : order) {
    QWidget* widget = qt::WidgetOf(*control);
    // Links neighbours in order: {a, b, c} makes the calls (a, b) and then (b, c).
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

}  // namespace lumivo::ui
