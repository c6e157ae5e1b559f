#include "desktop/app/application.h"

#include "desktop/app/launcher.h"
#include "desktop/client/client_save_picker.h"
#include "desktop/client/client_settings_dialog.h"
#include "desktop/client/client_window.h"
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/program.h"

namespace lumivo::app {

Application::Application() = default;
Application::Application(Hooks hooks) : hooks_(std::move(hooks)) {}

Application::~Application() {
  while (created_ > 0) {
    owned_[--created_].reset();
  }
}

template <typename Window>
void Application::CreateForm(std::string_view name, Window*& reference) {
  if (hooks_.beforeBuild) hooks_.beforeBuild(name);
  auto window = std::make_unique<Window>(forms_);
  reference = window.get();
  owned_[created_++] = std::move(window);
  ui::Guarded([&] {
    if (hooks_.beforeCreationHandler) hooks_.beforeCreationHandler(name);
    reference->FormCreate();
  });
}

void Application::CreateForms() {
  CreateForm("Form1", forms_.Form1);
  CreateForm("Client1", forms_.Client1);
  CreateForm("Server1", forms_.Server1);
  CreateForm("Clsavef", forms_.Clsavef);
  CreateForm("Sersavef", forms_.Sersavef);
  CreateForm("Clsetf", forms_.Clsetf);
  CreateForm("Sersetf", forms_.Sersetf);
}

void Application::Run() {
  TForm1* main = forms_.Form1;
  main->OnClose = [] { ui::PostToUiThread([] { ui::Program::Quit(); }); };
  main->Show();
  ui::Program::Run();
}

int RunProgram(Application::Hooks hooks) {
  try {
    Application application(std::move(hooks));
    application.CreateForms();
    application.Run();
  } catch (...) {
    ui::ShowCurrentError();
  }
  return 0;
}

}  // namespace lumivo::app
