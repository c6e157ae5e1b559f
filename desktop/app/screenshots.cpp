// lumivo-screenshots FOLDER: renders each window of the desktop program to a
// PNG in FOLDER, on whatever Qt platform is set (offscreen needs no display).
// Each picture gets a plain caption bar, since the frame belongs to the window
// system and is not drawn off screen.
#include "core/platform/fs/folders.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/app/application.h"
#include "desktop/app/launcher.h"
#include "desktop/client/client_save_picker.h"
#include "desktop/client/client_settings_dialog.h"
#include "desktop/client/client_window.h"
#include "desktop/client/fetch_progress.h"
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/program.h"
#include "desktop/ui/screenshot.h"
#include "desktop/ui/timer.h"

#include "core/platform/net/tcp_server.h"
#include "core/protocol/request.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// The folders the pictures show, as a user of each system would type them.
constexpr bool kWindowsPaths = lumivo::fs::kSeparator == '\\';
const std::string kShareFolder = kWindowsPaths ? "C:\\lumivo-share\\" : "/tmp/lumivo-share/";
const std::string kSaveFolder = kWindowsPaths ? "C:\\lumivo-download\\" : "/tmp/lumivo-download/";
// Where the pickers open: a folder every such system has.
const std::string kPickerFolder = kWindowsPaths ? "C:\\windows" : "/usr/share/fonts";

// The server window after serving one request from 127.0.0.1.
void ServeOneRequest(const lumivo::app::Forms& f) {
  const std::string& folder = kShareFolder;
  std::filesystem::create_directories(lumivo::fs::PathFromUtf8(folder));
  std::ofstream(lumivo::fs::PathFromUtf8(folder + "report.txt"), std::ios::binary) << std::string(1234, 'x');
  f.Sersetf->Edit1->SetText(folder);
  f.Server1->SetBindingAddress("127.0.0.1");
  f.Server1->SetBindingPort(lumivo::protocol::Port::Default());
  f.Server1->BitBtn1->Click();
  if (!f.Server1->IdTCPServer1().IsListening()) return;  // the default port taken: an idle window
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), f.Server1->IdTCPServer1().Port()});
  const std::string request = lumivo::protocol::EncodeRequest({folder, folder + "report.txt", false, {}});
  asio::write(socket, asio::buffer(request));
  char sink[4096];
  asio::error_code error;
  while (!error) socket.read_some(asio::buffer(sink), error);
  socket.close();
  lumivo::ui::ProcessEventsUntil([&f] { return f.Server1->Memo1->Text().find("bytes") != std::string::npos; },
                                 std::chrono::seconds(5));
}

// The client window after fetching that file from the server window's server.
void FetchOneFile(const lumivo::app::Forms& f) {
  const std::string& saveFolder = kSaveFolder;
  std::filesystem::create_directories(lumivo::fs::PathFromUtf8(saveFolder));
  lumivo::client::TClient1& client = *f.Client1;
  client.Edit1->SetText(saveFolder);
  client.Edit2->SetText("report.txt");
  client.Edit4->SetText(kShareFolder);
  client.CheckBox1->SetChecked(false);
  client.SetPort(lumivo::protocol::Port::FromSocket(f.Server1->IdTCPServer1().Port()));
  client.BitBtn1->Click();
}

// The settings dialog with an address typed and two in the client's list.
void FillClientSettings(const lumivo::app::Forms& f) {
  f.Client1->AppendAddress("192.168.1.20");
  f.Client1->AppendAddress("fileserver.local");
  f.Clsetf->Edit1->SetText("192.168.1.21");
}

// Lets the progress window count an encrypted transfer (the RSA box is ticked
// by default) of about 3 MB of the file a second for a moment.
void RunProgress(lumivo::client::FetchProgress& progress, lumivo::client::FetchProgress::Counters& counters) {
  counters.fileBytes = 7'340'032;
  counters.receivedBytes = 49'545'216;
  lumivo::ui::Timer feed;
  feed.OnTimer = [&counters] {
    counters.fileBytes += 62'915;
    counters.receivedBytes += 424'676;
  };
  feed.SetInterval(20);
  feed.Start();
  progress.Start();
  lumivo::ui::ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(1200));
  progress.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  lumivo::ui::Program program(argc, argv);
  if (argc != 2) {
    std::fputs("usage: lumivo-screenshots FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = std::filesystem::absolute(argv[1]).lexically_normal().string();
  // The pickers open at the working directory: show one every system has.
  lumivo::fs::SetWorkingDirectory(lumivo::fs::PathFromUtf8(kPickerFolder));

  lumivo::ui::ScriptedBoxes boxes;  // nothing may wait for a click here
  lumivo::app::Application application;
  application.CreateForms();
  const lumivo::app::Forms& f = application.forms();

  lumivo::client::FetchProgress::Counters counters;
  lumivo::client::FetchProgress progress(f.Client1, counters, true, [] {});

  struct Shot {
    const char* file;
    lumivo::ui::Form* window;
    std::function<void()> prepare;
  };
  const Shot shots[] = {
      {"launcher.png", f.Form1, nullptr},
      {"server-window.png", f.Server1, [&f] { ServeOneRequest(f); }},
      {"server-settings.png", f.Sersetf, nullptr},
      {"server-folder-picker.png", f.Sersavef, nullptr},
      {"client-window.png", f.Client1, [&f] { FetchOneFile(f); }},
      {"client-settings.png", f.Clsetf, [&f] { FillClientSettings(f); }},
      {"client-save-picker.png", f.Clsavef, nullptr},
      {"client-progress.png", &progress, [&] { RunProgress(progress, counters); }},
  };
  int failures = 0;
  for (const Shot& shot : shots) {
    if (shot.prepare) shot.prepare();
    shot.window->Show();
    lumivo::ui::ProcessEvents();
    const std::string path = (folder.empty() || folder.back() != '/' ? folder + '/' : folder) + shot.file;
    if (!lumivo::ui::SaveScreenshot(*shot.window, path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("%s\n", path.c_str());
    }
    shot.window->Hide();
  }
  return failures == 0 ? 0 : 1;
}
