#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"

namespace lumivo::client {

// The client settings dialog: the address list and the port.
class TClsetf : public ui::Form {
  Q_OBJECT

 public:
  explicit TClsetf(const app::Forms& forms);

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::client
