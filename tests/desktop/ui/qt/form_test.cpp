// Windows of the control layer on the Qt widget set: sizes and limits, modal
// show and close handler, placement, window kinds, frames, labels, and fonts
// that draw Japanese text.
#include "desktop/ui/fonts.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"
#include "desktop/ui/main_menu.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/qt/fonts.h"
#include "desktop/ui/qt/form_widget.h"
#include "desktop/ui/qt/group_box_widget.h"
#include "desktop/ui/qt/peer.h"
#include "printers.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumivo::ui {
namespace {

using qt::FormWidget;

FormWidget& W(const Form& form) { return *qt::As<FormWidget>(form); }

TEST(Fonts, JapaneseTextIsDrawnInTheGothicStandIns) {
  for (const QFont& font : {qt::ToQFont(WindowFont()), qt::ToQFont(HeavyGothicFont(16))}) {
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
    const QFontMetrics metrics(font);
    for (char32_t c : {U'サ', U'ー', U'受', U'￥', U'　', U'：'}) {
      EXPECT_TRUE(metrics.inFontUcs4(c)) << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(qt::ToQFont(WindowFont()).pixelSize(), 12);
  EXPECT_TRUE(QFontInfo(qt::ToQFont(HeavyGothicFont(16))).bold());
}

TEST(FormTest, ClientAreaSitsBelowTheMenuAndKeepsItsSize) {
  Form form("Server", BorderStyle::SizeToolWin);
  form.Menu().AddMenu("ファイル");
  form.SetClientSize(498, 441);
  EXPECT_EQ(form.ClientSize(), (Size{498, 441}));
  EXPECT_EQ(W(form).Client()->y(), W(form).MainMenu()->height());
  EXPECT_EQ(W(form).height(), 441 + W(form).MainMenu()->height());
  EXPECT_EQ(form.OuterSize(), (Size{506, 497}));
}

TEST(FormTest, SizeLimitsHoldTheClientArea) {
  // Outer limits 497..510 around a small caption and a menu: client 441..454.
  Form form("Server", BorderStyle::SizeToolWin);
  form.Menu();
  form.SetSizeLimits(497, 497, 510, 510);
  form.SetClientSize(498, 409);
  EXPECT_EQ(form.ClientSize(), (Size{498, 441}));
  form.SetClientSize(600, 473);
  EXPECT_EQ(form.ClientSize(), (Size{502, 454}));

  // A dialog is held at its size whatever is asked.
  Form dialog("設定", BorderStyle::Dialog);
  dialog.SetSizeLimits(439, 161, 439, 161);
  dialog.SetClientSize(10, 10);
  EXPECT_EQ(dialog.ClientSize(), (Size{431, 127}));
  EXPECT_EQ(W(dialog).minimumSize(), W(dialog).maximumSize());
}

class ClosingForm : public Form {
 public:
  ClosingForm() : Form("t", BorderStyle::Dialog) {}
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
    wasModal = form.Visible() && W(form).isModal() && form.IsShownModally();
    form.Close();
  });
  form.ShowModal();
  EXPECT_TRUE(wasModal);
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.closes, 1);
  EXPECT_FALSE(W(form).isModal());
}

TEST(FormTest, AnErrorInTheCloseHandlerIsShownAndTheWindowStays) {
  ScriptedBoxes boxes;
  ClosingForm form;
  form.fail = true;
  form.Show();
  EXPECT_FALSE(form.Close());
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"close failed"});
  // A visible window cannot also be shown modally.
  EXPECT_THROW(form.ShowModal(), std::logic_error);
  form.fail = false;
  EXPECT_TRUE(form.Close());
}

TEST(FormTest, ScreenCentreOnShowDesignedPlaceOtherwise) {
  Form centred("c", BorderStyle::ToolWindow);
  centred.SetClientSize(256, 87);
  centred.SetDesignedPlace(440, 394);
  centred.SetPlacement(Placement::ScreenCenter);
  centred.Show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((W(centred).frameGeometry().center() - screen.center()).manhattanLength(), 2);

  Form designed("d", BorderStyle::Dialog);
  designed.SetDesignedPlace(210, 332);
  designed.Show();
  EXPECT_EQ(W(designed).pos(), QPoint(210, 332));
}

TEST(FormTest, AWindowComesBackWhereItWasAndCentredOnesCentredAgain) {
  Form designed("d", BorderStyle::Dialog);
  designed.SetDesignedPlace(210, 332);
  designed.Show();
  designed.MoveTo(100, 120);          // as the user would drag it
  QCoreApplication::processEvents();  // the window system reports the move
  designed.Hide();
  EXPECT_EQ(W(designed).PlaceToShow(), QPoint(100, 120));
  designed.Show();
  EXPECT_EQ(W(designed).pos(), QPoint(100, 120));

  Form centred("c", BorderStyle::ToolWindow);
  centred.SetClientSize(450, 475);
  centred.SetPlacement(Placement::ScreenCenter);
  centred.Show();
  const QPoint first = W(centred).pos();
  W(centred).move(first + QPoint(40, 40));
  QCoreApplication::processEvents();
  centred.Hide();
  centred.Show();
  EXPECT_EQ(W(centred).pos(), first);
}

TEST(FormTest, AMinimisedWindowIsRestoredAtOnce) {
  // None of the windows has a minimise box; what a window manager minimises
  // anyway comes back, or a modal window would leave the user stuck.
  Form form("t", BorderStyle::Dialog);
  EXPECT_FALSE(W(form).windowFlags() & Qt::WindowMinimizeButtonHint);
  form.Show();
  W(form).setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(W(form).windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(form.Visible());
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
    Form form("k", c.border);
    const Qt::WindowFlags flags = W(form).windowFlags();
    EXPECT_EQ(W(form).windowType(), c.type);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.maximise);
  }
}

TEST(GroupBoxTest, TheCaptionSitsOnTheTopLineAndTheLabelBelowBothKeepsItsPlace) {
  Form window("w", BorderStyle::Dialog);
  window.SetClientSize(200, 110);
  auto* frameControl = new GroupBox(window, "サーバ", 0, 0, 185, 97);
  auto* labelControl = new Label(*frameControl, "サーバIP", 8, 16);
  window.Show();
  qt::GroupBoxWidget& frame = *qt::As<qt::GroupBoxWidget>(*frameControl);
  const QWidget& label = *qt::WidgetOf(*labelControl);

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
  EXPECT_EQ(firstInk(caption.right() + 2 * qt::GroupBoxWidget::kCaptionGap + 1), line);
  EXPECT_EQ(image.pixel(caption.left() - 1, line), paper);
  int captionInk = 0;
  for (int y = caption.top(); y <= caption.bottom(); ++y)
    for (int x = caption.left(); x <= caption.right(); ++x) captionInk += image.pixel(x, y) != paper;
  EXPECT_GT(captionInk, 10);

  // Without a caption the line is at the same height, unbroken.
  auto* plainControl = new GroupBox(window, 0, 0, 185, 40);
  qt::GroupBoxWidget& plain = *qt::As<qt::GroupBoxWidget>(*plainControl);
  plain.show();
  const QImage bare = plain.grab().toImage();
  EXPECT_TRUE(plain.CaptionRect().isNull());
  EXPECT_TRUE(plainControl->CaptionRect().Empty());
  EXPECT_NE(bare.pixel(qt::GroupBoxWidget::kCaptionLeft + 4, plain.LineTop()), bare.pixel(100, 20));
}

TEST(LabelTest, AutoSizeFitsTheText) {
  Form parent("p", BorderStyle::Dialog);
  auto* label = new Label(parent, "", 76, 13);
  EXPECT_EQ(label->Width(), 0);
  label->SetCaption("/srv/share/長い名前のファイル.txt");
  const QWidget* widget = qt::WidgetOf(*label);
  EXPECT_GE(label->Width(), QFontMetrics(widget->font()).horizontalAdvance(qt::ToQ(label->Caption())));
  EXPECT_EQ(label->Left(), 76);
  EXPECT_EQ(label->Top(), 13);
}

}  // namespace
}  // namespace lumivo::ui
