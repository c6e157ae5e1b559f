#pragma once

// The seven windows reach one another through these references. The
// application object sets each as its window is created; none changes after.
namespace lumivo::app {
class TForm1;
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

struct Forms {
  TForm1* Form1 = nullptr;                // launcher, the main window
  client::TClient1* Client1 = nullptr;    // client window
  server::TServer1* Server1 = nullptr;    // server window
  client::TClsavef* Clsavef = nullptr;    // client's save-location picker
  server::TSersavef* Sersavef = nullptr;  // server's folder picker
  client::TClsetf* Clsetf = nullptr;      // client settings dialog
  server::TSersetf* Sersetf = nullptr;    // server settings dialog
};

}  // namespace lumivo::app
