/*
 * Builds the program's windows, runs the event loop around the launcher and tears everything down
 * again. One template constructs, records and initialises each window in turn, and the order of
 * its calls matters because later windows take references to earlier ones.
 */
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
  // created_ counts only stored windows, so this also works after a partial creation: if the third
  // constructor throws, slots 1 and 0 are destroyed.
  while (created_ > 0) {
    owned_[--created_].reset();
  }
}

template <typename Window, typename... Uses>
void Application::CreateForm(std::string_view name, Window*& reference, Uses&&... uses) {
  if (hooks_.beforeBuild) hooks_.beforeBuild(name);
  auto window = std::make_unique<Window>(std::forward<Uses>(uses)...);
  reference = window.get();
  // Stored before the creation handler runs, so a window whose handler fails still stays owned and
  // usable by later ones.
  owned_[created_++] = std::move(window);
  ui::Guarded([&] {
    if (hooks_.beforeCreationHandler) hooks_.beforeCreationHandler(name);
    reference->FormCreate();
  });
}

void Application::CreateForms() {
  Forms& f = forms_;
  // Server1 and Client1 are still null here; the lambdas read them from forms_ when called.
  CreateForm(
      "Form1", f.Form1, [&f] { f.Server1->ShowModal(); }, [&f] { f.Client1->ShowModal(); });
  CreateForm("Client1", f.Client1,
             client::TClient1::Dialogs{[&f] { return f.Clsavef->PickFolder(); }, [&f] { f.Clsetf->Open(); }});
  CreateForm("Server1", f.Server1, [&f] { f.Sersetf->ShowModal(); });
  CreateForm("Clsavef", f.Clsavef);
  CreateForm("Sersavef", f.Sersavef);
  // Dereferenced at once, so Client1 must already exist.
  CreateForm("Clsetf", f.Clsetf, *f.Client1);
  CreateForm("Sersetf", f.Sersetf, *f.Server1, *f.Sersavef);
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
