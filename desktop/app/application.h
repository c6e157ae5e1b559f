#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace lumivo::ui {
class Form;
}
namespace lumivo::client {
class TClient1;
class TClsavef;
class TClsetf;
}  // namespace lumivo::client
namespace lumivo::server {
class TServer1;
class TSersavef;
class TSersetf;
}  // namespace lumivo::server

namespace lumivo::app {

class TForm1;

// The seven windows by their names. The application object sets each as it
// creates the window; none changes after. Only the application object and
// tests read them: each window is handed what it uses when it is made.
struct Forms {
  TForm1* Form1 = nullptr;                // launcher, the main window
  client::TClient1* Client1 = nullptr;    // client window
  server::TServer1* Server1 = nullptr;    // server window
  client::TClsavef* Clsavef = nullptr;    // client's save-location picker
  server::TSersavef* Sersavef = nullptr;  // server's folder picker
  client::TClsetf* Clsetf = nullptr;      // client settings dialog
  server::TSersetf* Sersetf = nullptr;    // server settings dialog
};

// Owns the seven windows: creates them hidden in their fixed order, hands each
// the windows it uses (a window made later, through a function that reaches it
// once it exists), runs the loop with the launcher shown, and destroys them in
// the reverse order.
class Application {
 public:
  // Seams for tests, each given the window's reference name ("Form1", ...):
  // `beforeBuild` runs before a window is built, outside any guard;
  // `beforeCreationHandler` runs inside the creation handler's guard.
  struct Hooks {
    std::function<void(std::string_view)> beforeBuild;
    std::function<void(std::string_view)> beforeCreationHandler;
  };

  Application();
  explicit Application(Hooks hooks);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the windows in order. An error in a creation handler is shown and
  // creation goes on; any other error ends creation and propagates, the
  // windows after the failing one not created.
  void CreateForms();

  // Shows the launcher and dispatches events until it closes.
  void Run();

  const Forms& forms() const { return forms_; }

 private:
  template <typename Window, typename... Uses>
  void CreateForm(std::string_view name, Window*& reference, Uses&&... uses);

  Hooks hooks_;
  Forms forms_;
  // In creation order; destroyed from the back.
  std::unique_ptr<ui::Form> owned_[7];
  int created_ = 0;
};

// The whole program: initialises, creates, runs. Whatever fails is shown in the
// error box; the result is always 0.
int RunProgram(Application::Hooks hooks = {});

}  // namespace lumivo::app
