#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"

namespace lumivo::client {

// The client's save-location picker: a drive box and a directory list.
class TClsavef : public ui::Form {
  Q_OBJECT

 public:
  explicit TClsavef(const app::Forms& forms);

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::client
