// A private X server for one test process: windows of different tests never overlap, and a
// toolkit window that another window covers completely would not be redrawn.
#pragma once

#include <string>

// Starts an Xvfb of this process's own (once) and points DISPLAY at it. The server ends with
// the process.
std::string startVirtualDisplay();

// Ends the server now (the program under test then loses its display).
void stopVirtualDisplay();
