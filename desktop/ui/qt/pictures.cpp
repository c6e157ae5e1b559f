/*
 * Paints the program's pictures in code, so they need no image files. Pixmap clears a 16 x 16
 * canvas to transparent and has DrawPicture paint one picture on it, and Icon wraps the result.
 * LauncherIcon paints its own 32 x 32 canvas. Within a picture the order of drawing matters, since
 * later shapes cover earlier ones.
 */
#include "desktop/ui/qt/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace lumivo::ui::qt {

namespace {

// The 16 colours of the basic palette; the pictures keep to them.
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kOlive(0x80, 0x80, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kGray(0x80, 0x80, 0x80);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kAqua(0x00, 0xFF, 0xFF);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// Coordinates end in .5 because a pen 1 wide is centred on its line: an edge at 1.5 fills the
// column from 1 to 2 exactly, where one at 1 would blur over two columns. The painter keeps the
// pen and brush set here, so a caller that draws on must set its own.
void DrawFolder(QPainter& p, bool open) {
  p.setPen(QPen(kOlive, 1));
  p.setBrush(kYellow);
  p.drawRect(QRectF(1.5, 3.5, 5, 2));  // tab
  p.drawRect(QRectF(1.5, 4.5, 13, 9));
  if (open) {
    // The flap leans right by 2 pixels, and its right corner at 15.5 just fills the last column of
    // the canvas.
    QPolygonF flap{{3.5, 7.5}, {15.5, 7.5}, {13.5, 13.5}, {1.5, 13.5}};
    p.setBrush(QColor(0xFF, 0xFF, 0x80));
    p.drawPolygon(flap);
  }
}

void DrawPicture(QPainter& p, Picture picture) {
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (picture) {
    case Picture::None:
      break;
    case Picture::Start: {
      p.setPen(QPen(kGreen, 1));
      p.setBrush(kLime);
      p.drawPolygon(QPolygonF{{4.5, 2.5}, {13.5, 8.0}, {4.5, 13.5}});
      break;
    }
    case Picture::Stop:
      p.setPen(QPen(kMaroon, 1));
      p.setBrush(kRed);
      p.drawRect(QRectF(3.5, 3.5, 9, 9));
      break;
    case Picture::Pause:
      p.setPen(QPen(kNavy, 1));
      p.setBrush(kBlue);
      // With their outlines the bars cover columns 3 to 6 and 9 to 12, which leaves two clear
      // columns between them and three at either side.
      p.drawRect(QRectF(3.5, 3.5, 3, 9));
      p.drawRect(QRectF(9.5, 3.5, 3, 9));
      break;
    case Picture::Settings: {
      QPainterPath gear;
      const QPointF c(8, 8);
      // Eight teeth, 45 degrees apart. The first points right, and since y grows downwards the
      // third (i = 2) points down.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        QPolygonF tooth;
        for (double d : {-0.25, 0.25}) {
          tooth << c + QPointF(std::cos(a + d) * 4.5, std::sin(a + d) * 4.5);
        }
        // The outer corners run in the opposite order to the inner ones, so the four points go
        // round the tooth instead of crossing in the middle.
        for (double d : {0.18, -0.18}) {
          tooth << c + QPointF(std::cos(a + d) * 7.2, std::sin(a + d) * 7.2);
        }
        gear.addPolygon(tooth);
        gear.closeSubpath();
      }
      gear.addEllipse(c, 5.0, 5.0);
      p.setPen(Qt::NoPen);
      p.setBrush(kGray);
      p.drawPath(gear.simplified());
      // The smaller circles are laid over the gear, so its centre is painted white and is not a
      // transparent hole.
      p.setBrush(kSilver);
      p.drawEllipse(c, 3.5, 3.5);
      p.setBrush(kWhite);
      p.drawEllipse(c, 1.8, 1.8);
      break;
    }
    case Picture::Close:
      p.setPen(QPen(kMaroon, 1));
      p.setBrush(QColor(0xC0, 0x80, 0x40));
      p.drawRect(QRectF(2.5, 1.5, 7, 13));
      p.setBrush(kYellow);
      p.drawEllipse(QPointF(8, 8.5), 0.8, 0.8);
      p.setPen(QPen(kRed, 2));
      // The arrow's shaft starts on the panel's right edge (2.5 + 7 = 9.5), and both strokes of
      // its head meet the shaft at 14.5.
      p.drawLine(QPointF(9.5, 8), QPointF(14.5, 8));
      p.drawLine(QPointF(12, 5.5), QPointF(14.5, 8));
      p.drawLine(QPointF(12, 10.5), QPointF(14.5, 8));
      break;
    case Picture::Ok:
      // The round caps reach half the pen's width past the end points: 2.5 - 1.3 = 1.2 at the left
      // and 13.5 + 1.3 = 14.8 at the right, inside the canvas.
      p.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF{{2.5, 8.5}, {6.0, 12.0}, {13.5, 3.5}});
      break;
    case Picture::Browse:
      DrawFolder(p, false);
      p.setPen(QPen(kNavy, 1.4));
      p.setBrush(kAqua);
      p.drawEllipse(QPointF(9.5, 8.5), 3.0, 3.0);
      p.setPen(QPen(kNavy, 2.2, Qt::SolidLine, Qt::RoundCap));
      // The handle starts just outside the lens: at 45 degrees a radius of 3 around (9.5, 8.5)
      // ends near (11.6, 10.6).
      p.drawLine(QPointF(11.8, 10.8), QPointF(14.5, 13.5));
      break;
    case Picture::Folder:
      DrawFolder(p, false);
      break;
    case Picture::FolderOpen:
      DrawFolder(p, true);
      break;
    case Picture::Drive:
      p.setPen(QPen(kGray, 1));
      p.setBrush(kSilver);
      p.drawRect(QRectF(1.5, 5.5, 13, 6));
      p.setPen(Qt::NoPen);
      p.setBrush(kLime);
      // Without a pen a shape fills just its own area: columns 11 and 12, row 9, and half of row
      // 10, which antialiasing blends.
      p.drawRect(QRectF(11, 9, 2, 1.5));
      p.setBrush(kGray);
      p.drawRect(QRectF(3, 7, 6, 1));
      break;
    case Picture::Server:
      p.setPen(QPen(kBlack, 1));
      p.setBrush(kSilver);
      p.drawRect(QRectF(4.5, 1.5, 7, 13));
      p.setPen(QPen(kGray, 1));
      p.drawLine(QPointF(6, 4.5), QPointF(10, 4.5));
      p.drawLine(QPointF(6, 6.5), QPointF(10, 6.5));
      p.setPen(Qt::NoPen);
      p.setBrush(kLime);
      p.drawRect(QRectF(6, 11, 2, 2));
      break;
    case Picture::Client:
      p.setPen(QPen(kBlack, 1));
      p.setBrush(kSilver);
      p.drawRect(QRectF(1.5, 2.5, 13, 9));
      p.setBrush(kTeal);
      p.drawRect(QRectF(3.5, 4.5, 9, 5));
      p.setBrush(kGray);
      p.drawRect(QRectF(5.5, 12.5, 5, 2));
      break;
    case Picture::Erase:
      p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
      break;
    case Picture::Lock:
    case Picture::Unlock: {
      p.setPen(QPen(kGray, 1.6));
      p.setBrush(Qt::NoBrush);
      const double shift = picture == Picture::Unlock ? 4.0 : 0.0;
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so 180 * 16
      // is the upper half. It ends at mid-height, 1.5 + 9 / 2 = 6, where the two legs take over.
      p.drawArc(QRectF(4.5 + shift, 1.5, 7, 9), 0, 180 * 16);
      p.drawLine(QPointF(4.5 + shift, 6), QPointF(4.5 + shift, 8));
      p.drawLine(QPointF(11.5 + shift, 6), QPointF(11.5 + shift, 8));
      p.setPen(QPen(kOlive, 1));
      p.setBrush(kYellow);
      // Painted after the legs, which run down to 8, so that the body's top edge at 7.5 covers
      // their ends.
      p.drawRect(QRectF(2.5, 7.5, 11, 7));
      p.setPen(Qt::NoPen);
      p.setBrush(kBlack);
      p.drawRect(QRectF(7.5, 9.5, 1, 3));
      break;
    }
    case Picture::Receive:
      p.setPen(QPen(kNavy, 1));
      p.setBrush(kSilver);
      p.drawRect(QRectF(1.5, 10.5, 13, 4));
      p.setBrush(kBlue);
      // The tip at 11 overlaps the top edge of the tray at 10.5, so the arrow is painted last.
      p.drawPolygon(QPolygonF{{6.5, 1.5}, {9.5, 1.5}, {9.5, 6.5}, {12.5, 6.5}, {8, 11}, {3.5, 6.5}, {6.5, 6.5}});
      break;
  }
}

}  // namespace

QPixmap Pixmap(Picture picture) {
  QPixmap pixmap(16, 16);
  // A new pixmap's contents are undefined, so it must be cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  DrawPicture(painter, picture);
  return pixmap;
}

// The icon holds the 16 x 16 pixmap alone; QIcon shrinks a pixmap on request but does not enlarge
// it.
QIcon Icon(Picture picture) { return QIcon(Pixmap(picture)); }

QIcon LauncherIcon() {
  // The icon tool asks for exactly this size and does its own scaling, so its drawn size has to
  // change along with this one.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // Two machines and the file passing between them, flat, in the basic colours.
  p.setPen(QPen(kBlack, 1));
  p.setBrush(kSilver);
  // Antialiasing stays off here, so whole coordinates give sharp lines. A rectangle's outline
  // takes one pixel more than its size: this one covers columns 1 to 13 and rows 3 to 27.
  p.drawRect(QRect(1, 3, 12, 24));
  p.setBrush(kLime);
  // The outline is 3 x 3 pixels, which leaves a single lime pixel inside.
  p.drawRect(QRect(4, 22, 2, 2));
  p.setBrush(kSilver);
  p.drawRect(QRect(17, 8, 14, 11));
  p.setBrush(kTeal);
  p.drawRect(QRect(19, 10, 10, 7));
  p.setBrush(kGray);
  p.drawRect(QRect(21, 20, 6, 3));
  p.setPen(QPen(kNavy, 1));
  p.setBrush(kWhite);
  // The sheet spans columns 9 to 18 and so overlaps both machines, which end at 13 and begin at
  // 17; it has to come after them.
  p.drawRect(QRect(9, 9, 9, 11));
  p.setPen(QPen(kBlue, 1));
  p.drawLine(11, 12, 16, 12);
  p.drawLine(11, 14, 16, 14);
  p.drawLine(11, 16, 15, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawPolygon(QPolygon{{14, 24}, {22, 24}, {22, 21}, {27, 26}, {22, 31}, {22, 28}, {14, 28}});
  return QIcon(pixmap);
}

}  // namespace lumivo::ui::qt
