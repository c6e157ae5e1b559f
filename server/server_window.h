#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"

#include <cstdint>

namespace lumivo::server {

// The server window: starts and stops listening, shows the latest request's
// path and size, keeps the log, opens the server settings dialog.
class TServer1 : public ui::Form {
  Q_OBJECT

 public:
  static constexpr std::int32_t kInitialPort = 1940;

  explicit TServer1(const app::Forms& forms);

  // The port of the listening binding, in force from the next start.
  void SetBindingPort(std::int32_t port) { bindingPort_ = port; }
  std::int32_t BindingPort() const { return bindingPort_; }

 private:
  const app::Forms& forms_;
  std::int32_t bindingPort_ = kInitialPort;
};

}  // namespace lumivo::server
