#include "client/client_settings_dialog.h"

namespace lumivo::client {

TClsetf::TClsetf(const app::Forms& forms)
    : ui::Form(QStringLiteral("設定"), ui::BorderStyle::Dialog), forms_(forms) {
  SetSizeLimits(296, 201, 296, 201);
  SetClientSize(288, 167);
  SetDesignedPlace(340, 185);
}

}  // namespace lumivo::client
