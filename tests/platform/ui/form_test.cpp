// Windows of the widget layer: sizes and limits, modal show and close handler,
// fonts that draw Japanese text.
#include "platform/ui/fonts.h"
#include "platform/ui/form.h"
#include "platform/ui/group_box.h"
#include "platform/ui/message_box.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/qt/printers.h"

#include <stdexcept>

namespace lumivo::ui {
namespace {

TEST(Fonts, JapaneseTextIsDrawnInTheGothicStandIns) {
  for (const QFont& font : {WindowFont(), HeavyGothicFont(16)}) {
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    const QFontMetrics metrics(font);
    for (char32_t c : {U'サ', U'ー', U'受', U'￥', U'　', U'：'}) {
      EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(WindowFont().pixelSize(), 12);
  EXPECT_TRUE(QFontInfo(HeavyGothicFont(16)).bold());
}

TEST(FormTest, ClientAreaSitsBelowTheMenuAndKeepsItsSize) {
  Form form(QStringLiteral("Server"), BorderStyle::SizeToolWin);
  form.MainMenu()->addMenu(QStringLiteral("ファイル"));
  form.SetClientSize(498, 441);
  EXPECT_EQ(form.ClientSize(), QSize(498, 441));
  EXPECT_EQ(form.Client()->y(), form.MainMenu()->height());
  EXPECT_EQ(form.height(), 441 + form.MainMenu()->height());
  EXPECT_EQ(form.OuterSize(), QSize(506, 497));
}

TEST(FormTest, SizeLimitsHoldTheClientArea) {
  // Outer limits 497..510 around a small caption and a menu: client 441..454.
  Form form(QStringLiteral("Server"), BorderStyle::SizeToolWin);
  form.MainMenu();
  form.SetSizeLimits(497, 497, 510, 510);
  form.SetClientSize(498, 409);
  EXPECT_EQ(form.ClientSize(), QSize(498, 441));
  form.SetClientSize(600, 473);
  EXPECT_EQ(form.ClientSize(), QSize(502, 454));

  // A dialog is held at its size whatever is asked.
  Form dialog(QStringLiteral("設定"), BorderStyle::Dialog);
  dialog.SetSizeLimits(439, 161, 439, 161);
  dialog.SetClientSize(10, 10);
  EXPECT_EQ(dialog.ClientSize(), QSize(431, 127));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

class ClosingForm : public Form {
 public:
  ClosingForm() : Form(QStringLiteral("t"), BorderStyle::Dialog) {}
  bool fail = false;
  int closes = 0;

 protected:
  void FormClose() override {
    ++closes;
    if (fail) throw std::runtime_error("close failed");
  }
};

TEST(FormTest, ShowModalReturnsWhenTheWindowCloses) {
  ClosingForm form;
  bool wasModal = false;
  QTimer::singleShot(0, [&] {
    wasModal = form.isVisible() && form.isModal() && form.IsShownModally();
    form.close();
  });
  form.ShowModal();
  EXPECT_TRUE(wasModal);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.closes, 1);
  EXPECT_FALSE(form.isModal());
}

TEST(FormTest, AnErrorInTheCloseHandlerIsShownAndTheWindowStays) {
  ScriptedBoxes boxes;
  ClosingForm form;
  form.fail = true;
  form.show();
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("close failed")});
  // A visible window cannot also be shown modally.
  EXPECT_THROW(form.ShowModal(), std::logic_error);
  form.fail = false;
  EXPECT_TRUE(form.close());
}

TEST(FormTest, ScreenCentreOnShowDesignedPlaceOtherwise) {
  Form centred(QStringLiteral("c"), BorderStyle::ToolWindow);
  centred.SetClientSize(256, 87);
  centred.SetDesignedPlace(440, 394);
  centred.SetPlacement(Placement::ScreenCenter);
  centred.show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((centred.frameGeometry().center() - screen.center()).manhattanLength(), 2);

  Form designed(QStringLiteral("d"), BorderStyle::Dialog);
  designed.SetDesignedPlace(210, 332);
  designed.show();
  EXPECT_EQ(designed.pos(), QPoint(210, 332));
}

TEST(FormTest, AWindowComesBackWhereItWasAndCentredOnesCentredAgain) {
  Form designed(QStringLiteral("d"), BorderStyle::Dialog);
  designed.SetDesignedPlace(210, 332);
  designed.show();
  designed.move(100, 120);            // as the user would drag it
  QCoreApplication::processEvents();  // the window system reports the move
  designed.hide();
  EXPECT_EQ(designed.PlaceToShow(), QPoint(100, 120));
  designed.show();
  EXPECT_EQ(designed.pos(), QPoint(100, 120));

  Form centred(QStringLiteral("c"), BorderStyle::ToolWindow);
  centred.SetClientSize(450, 475);
  centred.SetPlacement(Placement::ScreenCenter);
  centred.show();
  const QPoint first = centred.pos();
  centred.move(first + QPoint(40, 40));
  QCoreApplication::processEvents();
  centred.hide();
  centred.show();
  EXPECT_EQ(centred.pos(), first);
}

TEST(FormTest, AMinimisedWindowIsRestoredAtOnce) {
  // None of the windows has a minimise box; what a window manager minimises
  // anyway comes back, or a modal window would leave the user stuck.
  Form form(QStringLiteral("t"), BorderStyle::Dialog);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  form.show();
  form.setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(form.isVisible());
}

TEST(FormTest, WindowKindsAskForCaptionAndCloseOnly) {
  struct Case {
    BorderStyle border;
    Qt::WindowType type;
    bool maximise;
  };
  for (const Case& c :
       {Case{BorderStyle::Dialog, Qt::Dialog, false}, Case{BorderStyle::ToolWindow, Qt::Tool, false},
        Case{BorderStyle::SizeToolWin, Qt::Tool, false}, Case{BorderStyle::Sizeable, Qt::Window, true}}) {
    Form form(QStringLiteral("k"), c.border);
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_EQ(form.windowType(), c.type);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
  }
}

TEST(GroupBoxTest, TheCaptionSitsOnTheTopLineAndTheLabelBelowBothKeepsItsPlace) {
  QWidget window;
  window.setFont(WindowFont());
  window.resize(200, 110);
  GroupBox frame(&window, QStringLiteral("サーバ"));
  frame.setGeometry(0, 0, 185, 97);
  Label label(QStringLiteral("サーバIP"), &frame, 8, 16);
  window.show();

  const QRect caption = frame.CaptionRect();
  const int line = frame.LineTop();
  EXPECT_GT(line, 0);
  // At the upper left, its text row halved by the line.
  EXPECT_EQ(caption.top(), 0);
  EXPECT_LE(caption.left(), 12);
  EXPECT_LT(caption.top(), line);
  EXPECT_GT(caption.bottom(), line);
  // The label where it was designed, clear of the caption and below the line.
  EXPECT_EQ(label.pos(), QPoint(8, 16));
  EXPECT_FALSE(label.geometry().intersects(caption));
  EXPECT_GT(label.y(), line + 1);

  // And drawn so: right of the caption the first ink from the top is the line;
  // the line is cut where the caption stands; the caption has ink.
  const QImage image = frame.grab().toImage();
  const QRgb paper = image.pixel(150, 50);
  auto firstInk = [&](int x) {
    for (int y = 0; y < image.height(); ++y)
      if (image.pixel(x, y) != paper) return y;
    return -1;
  };
  EXPECT_EQ(firstInk(150), line);
  EXPECT_EQ(firstInk(caption.right() + 2 * GroupBox::kCaptionGap + 1), line);
  EXPECT_EQ(image.pixel(caption.left() - 1, line), paper);
  int captionInk = 0;
  for (int y = caption.top(); y <= caption.bottom(); ++y)
    for (int x = caption.left(); x <= caption.right(); ++x) captionInk += image.pixel(x, y) != paper;
  EXPECT_GT(captionInk, 10);

  // Without a caption the line is at the same height, unbroken.
  GroupBox plain(&window);
  plain.setGeometry(0, 0, 185, 40);
  plain.show();
  const QImage bare = plain.grab().toImage();
  EXPECT_TRUE(plain.CaptionRect().isNull());
  EXPECT_NE(bare.pixel(GroupBox::kCaptionLeft + 4, plain.LineTop()), bare.pixel(100, 20));
}

TEST(LabelTest, AutoSizeFitsTheText) {
  QWidget parent;
  parent.setFont(WindowFont());
  Label label(QString(), &parent, 76, 13);
  EXPECT_EQ(label.width(), 0);
  label.SetCaption(QStringLiteral("/srv/share/長い名前のファイル.txt"));
  EXPECT_GE(label.width(), QFontMetrics(label.font()).horizontalAdvance(label.text()));
  EXPECT_EQ(label.pos(), QPoint(76, 13));
}

}  // namespace
}  // namespace lumivo::ui
