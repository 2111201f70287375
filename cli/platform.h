#pragma once

// What bootflash needs of its platform; one source file per platform.

#include <string>
#include <vector>

namespace cli {

/// First thing in main. On Windows: a 1 ms timer resolution, since the worker's 1 ms pauses and
/// the port's 3 ms reads would otherwise last a whole ~16 ms system tick; UTF-8 console output.
void PreparePlatform();

/// The program's arguments as UTF-8. On Windows they are read wide from the command line, so
/// that a file name outside the ANSI code page arrives whole.
std::vector<std::string> Arguments(int argc, char** argv);

/// True when stderr is a terminal that draws the progress bar's escape sequences.
bool StderrIsTerminal();

/// What --port takes here, for the help text.
const char* PortOptionHelp();

}  // namespace cli
