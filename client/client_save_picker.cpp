#include "client/client_save_picker.h"

namespace lumivo::client {

TClsavef::TClsavef(const app::Forms& forms)
    : ui::Form(QStringLiteral("保存場所の指定"), ui::BorderStyle::Sizeable), forms_(forms) {
  SetSizeLimits(395, 333, 395, 333);
  SetClientSize(387, 299);
  SetDesignedPlace(323, 438);
}

}  // namespace lumivo::client
