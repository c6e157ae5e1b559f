/*
 * Grabs a window's content as its widget paints it, sets it under a hand-drawn caption bar with
 * title and cross, and saves the result.
 */
#include "desktop/ui/screenshot.h"

#include "desktop/ui/form.h"
#include "desktop/ui/qt/fonts.h"
#include "desktop/ui/qt/peer.h"

#include <QPainter>
#include <QPixmap>

namespace lumivo::ui {

bool SaveScreenshot(Form& window, const std::string& path) {
  QWidget* widget = qt::WidgetOf(window);
  const QPixmap content = widget->grab();
  constexpr int kBorder = 3;
  constexpr int kCaption = 20;
  // The border runs left, right and below, while the caption alone stands on top: content of 200 x
  // 100 gives a picture of 206 x 123.
  QPixmap framed(content.width() + 2 * kBorder, content.height() + kCaption + kBorder);
  framed.fill(QColor(0x3A, 0x6E, 0xA5));
  QPainter painter(&framed);
  painter.drawPixmap(kBorder, kCaption, content);
  painter.setPen(Qt::white);
  QFont font = qt::ToQFont(WindowFont());
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(kBorder + 4, 0, framed.width() - 30, kCaption), Qt::AlignVCenter | Qt::AlignLeft,
                   widget->windowTitle());
  painter.drawText(QRect(framed.width() - 22, 0, 18, kCaption), Qt::AlignCenter, QStringLiteral("×"));
  painter.end();
  return framed.save(qt::ToQ(path));
}

}  // namespace lumivo::ui
