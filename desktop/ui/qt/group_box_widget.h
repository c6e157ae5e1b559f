#pragma once

#include <QGroupBox>
#include <QRect>
#include <QString>

// A frame as the designs draw it: an etched line around the control, its top
// line running through the middle of the caption's text row, and the caption
// (if any) set into that line at the upper left. The frame's children keep
// their designed pixels; the line never moves down to make room for the
// caption, so a child placed below the caption row is never crossed by it.
namespace lumivo::ui::qt {

class GroupBoxWidget : public QGroupBox {
  Q_OBJECT

 public:
  explicit GroupBoxWidget(QWidget* parent, const QString& caption = QString());

  // Row of the top line: half the caption row's height, with or without a caption.
  int LineTop() const;
  // Where the caption's text is drawn; empty without a caption.
  QRect CaptionRect() const;

  // Columns left of the caption, and the gap cut into the line on each side of it.
  static constexpr int kCaptionLeft = 8;
  static constexpr int kCaptionGap = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumivo::ui::qt
