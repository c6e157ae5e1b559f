#include "app/launcher.h"

#include "client/client_window.h"
#include "platform/ui/fonts.h"
#include "platform/ui/guard.h"
#include "platform/ui/pictures.h"
#include "platform/version.h"
#include "server/server_window.h"

#include <QPushButton>

namespace lumivo::app {

namespace {

QPushButton* WideButton(QWidget* parent, const QString& caption, ui::Picture picture, const QColor& color) {
  auto* button = new QPushButton(ui::Icon(picture), caption, parent);
  button->setIconSize(QSize(16, 16));
  button->setFont(ui::HeavyGothicFont(16));
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, color);
  button->setPalette(palette);
  return button;
}

}  // namespace

TForm1::TForm1(const Forms& forms)
    : ui::Form(QString::fromUtf8(kAppTitle) + QStringLiteral("　") + QString::fromUtf8(kAppVersion),
               ui::BorderStyle::ToolWindow),
      forms_(forms) {
  SetClientSize(256, 87);
  SetDesignedPlace(440, 394);
  SetPlacement(ui::Placement::ScreenCenter);

  // Both buttons are wider than the window and start left of it, so each spans
  // the whole width and its picture and caption stand left of the middle.
  BitBtn1 =
      ui::Place(WideButton(Client(), QStringLiteral("サーバアプリ"), ui::Picture::Server, ui::DesktopBackgroundColor()),
                -208, 0, 529, 41);
  BitBtn2 = ui::Place(
      WideButton(Client(), QStringLiteral("クライアントアプリ"), ui::Picture::Client, ui::GradientActiveCaptionColor()),
      -128, 40, 409, 49);
  ui::SetTabOrder({BitBtn1, BitBtn2});
  SetFirstControl(BitBtn1);
  ui::OnSignal(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  ui::OnSignal(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TForm1::FormCreate() { SetPlacement(ui::Placement::ScreenCenter); }

void TForm1::BitBtn1Click() {
  // From the first opening on, the launcher stays where the user puts it.
  SetPlacement(ui::Placement::Designed);
  forms_.Server1->ShowModal();
}

void TForm1::BitBtn2Click() {
  SetPlacement(ui::Placement::Designed);
  forms_.Client1->ShowModal();
}

}  // namespace lumivo::app
