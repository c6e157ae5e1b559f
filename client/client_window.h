#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"

namespace lumivo::client {

// The client window: the inputs of a fetch, its log, tool bar and menu.
class TClient1 : public ui::Form {
  Q_OBJECT

 public:
  explicit TClient1(const app::Forms& forms);

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::client
