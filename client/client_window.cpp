#include "client/client_window.h"

namespace lumivo::client {

TClient1::TClient1(const app::Forms& forms)
    : ui::Form(QStringLiteral("Client"), ui::BorderStyle::ToolWindow), forms_(forms) {
  MainMenu();
  SetSizeLimits(458, 513, 458, 513);
  SetClientSize(450, 457);
  SetPlacement(ui::Placement::ScreenCenter);
}

}  // namespace lumivo::client
