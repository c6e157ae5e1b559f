// The Qt widgets behind the main menu and the tool bar.
#include "desktop/ui/main_menu.h"
#include "desktop/ui/qt/form_widget.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"
#include "desktop/ui/tool_bar.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace lumivo::ui {

// ToolBar

namespace {

QToolBar* NewToolBar(Control& parent, int left, int top, int width, int height) {
  auto* bar = new QToolBar(qt::ChildArea(parent));
  bar->setGeometry(left, top, width, height);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(16, 16));
  bar->setContentsMargins(0, 0, 0, 0);
  return bar;
}

QToolButton* NewToolButton(Control& bar, Picture picture, int width, int height) {
  auto* toolBar = qt::As<QToolBar>(bar);
  auto* button = new QToolButton(toolBar);
  button->setIcon(qt::Icon(picture));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setFixedSize(width, height);
  // Without focus, a click leaves the keyboard with the control that had it.
  button->setFocusPolicy(Qt::NoFocus);
  toolBar->addWidget(button);
  return button;
}

}  // namespace

ToolBar::ToolBar(Control& parent, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(NewToolBar(parent, left, top, width, height))) {}

ToolButton* ToolBar::AddButton(Picture picture, int width, int height) {
  // Control's constructor puts the button into the bar's controls_, which owns it; the caller only
  // borrows the pointer.
  return new ToolButton(*this, picture, width, height);
}

ToolButton::ToolButton(Control& bar, Picture picture, int width, int height)
    : Control(&bar, qt::MakePeer(NewToolButton(bar, picture, width, height))) {
  auto* button = qt::As<QToolButton>(*this);
  qt::OnSignal(button, &QToolButton::clicked, button, [this] { qt::Fire(OnClick); });
}

void ToolButton::Click() { qt::As<QToolButton>(*this)->click(); }

// MainMenu

MainMenu::MainMenu(Control& form) : Control(&form, qt::MakePeer(qt::As<qt::FormWidget>(form)->MainMenu())) {}

MenuItem* MainMenu::AddMenu(const std::string& caption) {
  QMenu* menu = qt::As<QMenuBar>(*this)->addMenu(qt::ToQ(caption));
  auto peer = qt::MakePeer(menu);
  // The peer holds both halves of a bar menu: the QMenu as its widget, to which Add appends items,
  // and the action that stands for it in the bar, which Caption and the constructor's menu test
  // read.
  peer->action = menu->menuAction();
  return new MenuItem(*this, std::move(peer));
}

MenuItem::MenuItem(Control& parent, std::unique_ptr<ControlPeer> peer) : Control(&parent, std::move(peer)) {
  QAction* action = Peer().action;
  // A menu of the bar opens; only its items are chosen.
  if (action->menu() == nullptr) {
    // Qt sends triggered for a user's choice and for trigger(), after the check mark has changed,
    // and not for setChecked; so SetChecked moves the mark without running OnClick.
    qt::OnSignal(action, &QAction::triggered, action, [this] { qt::Fire(OnClick); });
  }
}

MenuItem* MenuItem::Add(const std::string& caption, Picture picture) {
  auto* menu = qt::As<QMenu>(*this);
  QAction* action = picture == Picture::None ? menu->addAction(qt::ToQ(caption))
                                             : menu->addAction(qt::Icon(picture), qt::ToQ(caption));
  // An item has no widget of its own, only an action, so Control's widget-based methods do nothing
  // or report false or empty for it.
  auto peer = qt::MakePeer(nullptr);
  peer->action = action;
  return new MenuItem(*this, std::move(peer));
}

std::string MenuItem::Caption() const { return qt::FromQ(Peer().action->text()); }

void MenuItem::SetRadioItem(int group) {
  QAction* action = Peer().action;
  QObject* menu = qt::WidgetOf(*Parent());
  // The group lives as a named child of the menu, so equal numbers in different menus stay apart.
  // With group 1, the first item creates "radio1" and the second finds it and joins; a
  // QActionGroup is exclusive by default, so checking one unchecks the other.
  const QString name = QStringLiteral("radio%1").arg(group);
  auto* radio = menu->findChild<QActionGroup*>(name, Qt::FindDirectChildrenOnly);
  if (radio == nullptr) {
    radio = new QActionGroup(menu);
    radio->setObjectName(name);
  }
  action->setCheckable(true);
  radio->addAction(action);
}

void MenuItem::SetCheckItem() { Peer().action->setCheckable(true); }

bool MenuItem::Checked() const { return Peer().action->isChecked(); }

void MenuItem::SetChecked(bool checked) { Peer().action->setChecked(checked); }

void MenuItem::Click() { Peer().action->trigger(); }

}  // namespace lumivo::ui
