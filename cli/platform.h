#pragma once

// What bootflash needs of its platform; one source file per platform.

namespace cli {

/// First thing in main. On Windows: a 1 ms timer resolution, since the worker's 1 ms pauses and
/// the port's 3 ms reads would otherwise last a whole ~16 ms system tick; UTF-8 console output.
void PreparePlatform();

/// True when stderr is a terminal that draws the progress bar's escape sequences.
bool StderrIsTerminal();

/// What --port takes here, for the help text.
const char* PortOptionHelp();

}  // namespace cli
