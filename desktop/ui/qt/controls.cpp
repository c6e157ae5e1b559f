// The Qt widgets behind the simple controls: button, text box, label, frame,
// check box, drop-down and log.
#include "desktop/ui/button.h"
#include "desktop/ui/check_box.h"
#include "desktop/ui/combo_box.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"
#include "desktop/ui/memo.h"
#include "desktop/ui/qt/group_box_widget.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace lumivo::ui {

namespace {

// Returns the widget it placed, so that a control can build, place and wrap its widget within the
// base-class initialiser, before its own body runs.
template <typename W>
W* Placed(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

QPushButton* NewButton(Control& parent, const std::string& caption, Picture picture) {
  if (picture == Picture::None) return new QPushButton(qt::ToQ(caption), qt::ChildArea(parent));
  auto* button = new QPushButton(qt::Icon(picture), qt::ToQ(caption), qt::ChildArea(parent));
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

// Button

Button::Button(Control& parent, const std::string& caption, Picture picture, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(Placed(NewButton(parent, caption, picture), left, top, width, height))) {
  auto* button = qt::As<QPushButton>(*this);
  // clicked comes from the mouse, the keyboard and click() alike, so Click() runs the same
  // OnClick.
  qt::OnSignal(button, &QPushButton::clicked, button, [this] { qt::Fire(OnClick); });
}

std::string Button::Caption() const { return qt::FromQ(qt::As<QPushButton>(*this)->text()); }

void Button::Click() { qt::As<QPushButton>(*this)->click(); }

// Edit

Edit::Edit(Control& parent, const std::string& text, int left, int top, int width, int height)
    : Control(&parent,
              qt::MakePeer(Placed(new QLineEdit(qt::ToQ(text), qt::ChildArea(parent)), left, top, width, height))) {
  auto* edit = qt::As<QLineEdit>(*this);
  // textChanged, unlike textEdited, also follows setText, so SetText runs OnChange when the text
  // differs. The constructor's text is set before this connection and does not.
  qt::OnSignal(edit, &QLineEdit::textChanged, edit, [this] { qt::Fire(OnChange); });
}

std::string Edit::Text() const { return qt::FromQ(qt::As<QLineEdit>(*this)->text()); }

void Edit::SetText(const std::string& text) { qt::As<QLineEdit>(*this)->setText(qt::ToQ(text)); }

// Label

namespace {

QLabel* NewLabel(Control& parent, int left, int top) {
  auto* label = new QLabel(qt::ChildArea(parent));
  // By default QLabel guesses the format, and a caption that looks like HTML would be drawn as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(left, top);
  return label;
}

}  // namespace

Label::Label(Control& parent, const std::string& caption, int left, int top)
    : Control(&parent, qt::MakePeer(NewLabel(parent, left, top))) {
  // NewLabel leaves the size open; SetCaption needs the peer, so it runs here once the base class
  // is built.
  SetCaption(caption);
}

std::string Label::Caption() const { return qt::FromQ(qt::As<QLabel>(*this)->text()); }

void Label::SetCaption(const std::string& caption) {
  auto* label = qt::As<QLabel>(*this);
  const QString text = qt::ToQ(caption);
  label->setText(text);
  // Measured with the font the label has now; a later SetFont leaves the size as it is until the
  // next SetCaption. An empty caption gives width 0 and still one row of height.
  const QFontMetrics metrics(label->font());
  label->resize(std::max(metrics.horizontalAdvance(text), 0), metrics.height());
}

// GroupBox

GroupBox::GroupBox(Control& parent, const std::string& caption, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(Placed(new qt::GroupBoxWidget(qt::ChildArea(parent), qt::ToQ(caption)), left, top,
                                           width, height))) {}

std::string GroupBox::Caption() const { return qt::FromQ(qt::As<qt::GroupBoxWidget>(*this)->title()); }

int GroupBox::LineTop() const { return qt::As<qt::GroupBoxWidget>(*this)->LineTop(); }

Rect GroupBox::CaptionRect() const {
  const QRect rect = qt::As<qt::GroupBoxWidget>(*this)->CaptionRect();
  // Copied by width, not by QRect::right(), which is the last column inside: for left 10 and width
  // 40 that is 49, while Rect::Right() is 50.
  return {rect.left(), rect.top(), rect.width(), rect.height()};
}

// CheckBox

CheckBox::CheckBox(Control& parent, const std::string& caption, int left, int top, int width, int height)
    : Control(&parent,
              qt::MakePeer(Placed(new QCheckBox(qt::ToQ(caption), qt::ChildArea(parent)), left, top, width, height))) {
  auto* box = qt::As<QCheckBox>(*this);
  // toggled reports a change of the mark by the user or by SetChecked, so OnClick runs for both;
  // setting the state it already has runs nothing.
  qt::OnSignal(box, &QCheckBox::toggled, box, [this] { qt::Fire(OnClick); });
}

std::string CheckBox::Caption() const { return qt::FromQ(qt::As<QCheckBox>(*this)->text()); }

bool CheckBox::Checked() const { return qt::As<QCheckBox>(*this)->isChecked(); }

void CheckBox::SetChecked(bool checked) { qt::As<QCheckBox>(*this)->setChecked(checked); }

void CheckBox::Click() { qt::As<QCheckBox>(*this)->click(); }

// ComboBox

namespace {

QComboBox* NewComboBox(Control& parent, int left, int top, int width, int height) {
  auto* box = Placed(new QComboBox(qt::ChildArea(parent)), left, top, width, height);
  box->setEditable(true);
  // Otherwise Qt would add typed text to the list on Enter; here the items come from AddItem.
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

}  // namespace

ComboBox::ComboBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(NewComboBox(parent, left, top, width, height))) {}

std::vector<std::string> ComboBox::Items() const {
  const auto* box = qt::As<QComboBox>(*this);
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(qt::FromQ(box->itemText(i)));
  return items;
}

void ComboBox::AddItem(const std::string& item) { qt::As<QComboBox>(*this)->addItem(qt::ToQ(item)); }

void ComboBox::ClearItems() {
  auto* box = qt::As<QComboBox>(*this);
  // clear() also empties the text field, so what the user typed is saved first and put back.
  // Afterwards ItemIndex() is -1 while Text() is unchanged.
  const QString text = box->currentText();
  box->clear();
  box->setEditText(text);
}

int ComboBox::ItemIndex() const { return qt::As<QComboBox>(*this)->currentIndex(); }

// Also puts the item's text into the field; -1 selects nothing and empties it.
void ComboBox::SetItemIndex(int index) { qt::As<QComboBox>(*this)->setCurrentIndex(index); }

std::string ComboBox::Text() const { return qt::FromQ(qt::As<QComboBox>(*this)->currentText()); }

// Changes the field alone: the list and ItemIndex() stay, so Text() need not match the selected
// item.
void ComboBox::SetText(const std::string& text) { qt::As<QComboBox>(*this)->setEditText(qt::ToQ(text)); }

// Memo

namespace {

QPlainTextEdit* NewMemo(Control& parent, int left, int top, int width, int height) {
  auto* log = Placed(new QPlainTextEdit(qt::ChildArea(parent)), left, top, width, height);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  log->setReadOnly(true);
  // Has to follow setReadOnly, which sets these flags itself; in the other order keyboard
  // selection would be lost.
  log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  log->setTabChangesFocus(true);
  return log;
}

}  // namespace

Memo::Memo(Control& parent, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(NewMemo(parent, left, top, width, height))) {}

// Read-only stops the user's edits, not the program's. The text becomes a new paragraph after the
// last, so it needs no line break at its end.
void Memo::Append(const std::string& text) { qt::As<QPlainTextEdit>(*this)->appendPlainText(qt::ToQ(text)); }

void Memo::Clear() { qt::As<QPlainTextEdit>(*this)->clear(); }

std::string Memo::Text() const { return qt::FromQ(qt::As<QPlainTextEdit>(*this)->toPlainText()); }

std::vector<std::string> Memo::Lines() const {
  std::vector<std::string> lines;
  // Splits at line breaks, not where the view wraps, so a long wrapped line counts once. An empty
  // log gives one empty line, since split keeps empty parts.
  for (const QString& line : qt::As<QPlainTextEdit>(*this)->toPlainText().split(QLatin1Char('\n'))) {
    lines.push_back(qt::FromQ(line));
  }
  return lines;
}

}  // namespace lumivo::ui
