#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>

#include "core/platform/fs/file_descriptor.h"

// The program's standard streams and the terminal (a console on Windows) they
// may be attached to.
namespace lumivo::console {

// Standard output and standard error as the system hands them out, for writes
// that bypass stdio.
fs::NativeFile StandardOutput();
fs::NativeFile StandardError();

// Makes the standard streams carry bytes as they are: on Windows stdout and
// stderr are switched to binary (a "\n" stays one byte, a file written to
// stdout stays byte-exact) and the console shows UTF-8 until the program ends.
// Nothing on POSIX.
void PrepareStandardStreams();

// Gives the console back the code page it had before, as the program's end
// does by itself (also after Ctrl+C or Ctrl+Break that nothing else takes);
// for an end that skips what runs at exit (std::_Exit). Nothing on POSIX.
void RestoreStandardStreams();

// Whether `stream` is attached to a terminal.
bool IsTerminal(std::FILE* stream);

// The width of the terminal `stream` is attached to, in columns; empty when it
// does not tell.
std::optional<std::size_t> TerminalColumns(std::FILE* stream);

}  // namespace lumivo::console
