#pragma once

// The program's pictures, drawn by each widget set: 16 x 16 for buttons, tool
// buttons, menu items and the folder list; the program's own icon is 32 x 32.
namespace lumivo::ui {

enum class Picture {
  None,        // no picture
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

}  // namespace lumivo::ui
