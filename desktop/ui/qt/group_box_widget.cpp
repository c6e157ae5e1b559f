#include "desktop/ui/qt/group_box_widget.h"

#include <QPainter>
#include <QRegion>
#include <qdrawutil.h>

namespace lumivo::ui::qt {

GroupBoxWidget::GroupBoxWidget(QWidget* parent, const QString& caption) : QGroupBox(caption, parent) {}

int GroupBoxWidget::LineTop() const { return fontMetrics().height() / 2; }

QRect GroupBoxWidget::CaptionRect() const {
  if (title().isEmpty()) return QRect();
  const QFontMetrics metrics = fontMetrics();
  return QRect(kCaptionLeft + kCaptionGap, 0, metrics.horizontalAdvance(title()), metrics.height());
}

void GroupBoxWidget::paintEvent(QPaintEvent* /*event*/) {
  // Drawn here rather than by the style: styles differ in where they put a
  // caption, and several move the whole frame below it.
  QPainter painter(this);
  const QRect caption = CaptionRect();
  if (!caption.isEmpty()) {
    painter.setClipRegion(QRegion(rect()) - caption.adjusted(-kCaptionGap, 0, kCaptionGap, 0));
  }
  const int top = LineTop();
  qDrawShadeRect(&painter, QRect(0, top, width(), height() - top), palette(), /*sunken=*/true, 1, 0);
  if (!caption.isEmpty()) {
    painter.setClipping(false);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
  }
}

}  // namespace lumivo::ui::qt
