#pragma once

#include "desktop/ui/button.h"
#include "desktop/ui/form.h"

#include <functional>

namespace lumivo::app {

// The launcher and main window: two wide buttons open the server and the
// client window, each modally.
class TForm1 : public ui::Form {
 public:
  // Each shows its window modally; the launcher is made before the windows it
  // opens, so the application object gives it these instead of the windows.
  TForm1(std::function<void()> showServer, std::function<void()> showClient);

  void FormCreate() override;
  void BitBtn1Click();
  void BitBtn2Click();

  ui::Button* BitBtn1;  // "サーバアプリ"
  ui::Button* BitBtn2;  // "クライアントアプリ"

 private:
  std::function<void()> showServer_;
  std::function<void()> showClient_;
};

}  // namespace lumivo::app
