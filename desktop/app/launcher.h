#pragma once

#include "desktop/app/forms.h"
#include "desktop/ui/button.h"
#include "desktop/ui/form.h"

namespace lumivo::app {

// The launcher and main window: two wide buttons open the server and the
// client window, each modally.
class TForm1 : public ui::Form {
 public:
  explicit TForm1(const Forms& forms);

  void FormCreate() override;
  void BitBtn1Click();
  void BitBtn2Click();

  ui::Button* BitBtn1;  // "サーバアプリ"
  ui::Button* BitBtn2;  // "クライアントアプリ"

 private:
  const Forms& forms_;
};

}  // namespace lumivo::app
