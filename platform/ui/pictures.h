#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn in code: 16 x 16 for buttons, tool buttons,
// menu items and the folder list, 32 x 32 for the launcher's icon.
namespace lumivo::ui {

enum class Picture {
  Start,       // green triangle: start listening, start a fetch
  Stop,        // red square: stop listening
  Pause,       // two bars
  Settings,    // gear
  Close,       // door with an arrow leaving it
  Ok,          // green tick
  Browse,      // folder with a magnifier
  Folder,      // closed folder
  FolderOpen,  // open folder
  Drive,       // hard disk
  Server,      // tower with a signal
  Client,      // monitor
  Erase,       // red cross
  Lock,        // closed padlock: encryption on
  Unlock,      // open padlock: encryption off
  Receive,     // arrow into a tray
};

// One picture at 16 x 16; the disabled look is derived by Qt.
QIcon Icon(Picture picture);
QPixmap Pixmap(Picture picture);

// The launcher's icon, 32 x 32 in the 16 colours of the basic palette.
QIcon LauncherIcon();

}  // namespace lumivo::ui
