#include "desktop/app/launcher.h"

#include "core/platform/version.h"
#include "desktop/ui/fonts.h"

#include <string>

namespace lumivo::app {

namespace {

ui::Button* WideButton(ui::Control& parent, const std::string& caption, ui::Picture picture, ui::Color color, int left,
                       int top, int width, int height) {
  auto* button = new ui::Button(parent, caption, picture, left, top, width, height);
  button->SetFont(ui::HeavyGothicFont(16));
  button->SetFontColor(color);
  return button;
}

}  // namespace

TForm1::TForm1(std::function<void()> showServer, std::function<void()> showClient)
    : ui::Form(std::string(kAppTitle) + "　" + kAppVersion, ui::BorderStyle::ToolWindow),
      showServer_(std::move(showServer)),
      showClient_(std::move(showClient)) {
  SetClientSize(256, 87);
  SetDesignedPlace(440, 394);
  SetPlacement(ui::Placement::ScreenCenter);

  // Both buttons are wider than the window and start left of it, so each spans
  // the whole width and its picture and caption stand left of the middle.
  BitBtn1 = WideButton(*this, "サーバアプリ", ui::Picture::Server, ui::DesktopBackgroundColor(), -208, 0, 529, 41);
  BitBtn2 =
      WideButton(*this, "クライアントアプリ", ui::Picture::Client, ui::GradientActiveCaptionColor(), -128, 40, 409, 49);
  ui::SetTabOrder({BitBtn1, BitBtn2});
  SetFirstControl(BitBtn1);
  BitBtn1->OnClick = [this] { BitBtn1Click(); };
  BitBtn2->OnClick = [this] { BitBtn2Click(); };
}

void TForm1::FormCreate() { SetPlacement(ui::Placement::ScreenCenter); }

void TForm1::BitBtn1Click() {
  // From the first opening on, the launcher stays where the user puts it.
  SetPlacement(ui::Placement::Designed);
  showServer_();
}

void TForm1::BitBtn2Click() {
  SetPlacement(ui::Placement::Designed);
  showClient_();
}

}  // namespace lumivo::app
