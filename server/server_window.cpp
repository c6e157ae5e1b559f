#include "server/server_window.h"

namespace lumivo::server {

TServer1::TServer1(const app::Forms& forms)
    : ui::Form(QStringLiteral("Server"), ui::BorderStyle::SizeToolWin), forms_(forms) {
  MainMenu();
  SetSizeLimits(497, 497, 510, 510);
  SetClientSize(498, 441);
  SetDesignedPlace(277, 226);
}

}  // namespace lumivo::server
