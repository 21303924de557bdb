// Filter tables from a plug-in module (Windows: a .auf file loaded with LoadLibrary), and the
// processor report of --cpu-info.
#pragma once

#include <string>

#include "cli/frame_runner.h"

// Loads the module at path and returns a source whose table is the module's GetFilterTable().
// The module stays loaded until the process ends. A module holds one process-wide state, so the
// source has no bind and the runner gives it a single worker.
//
// In the 32-bit build every call into the module (GetFilterTable, func_init, func_proc, func_exit)
// is made the way the editor makes it: with the x87 control word at 0x027F and MXCSR at 0x1F80,
// both checked afterwards (a change fails the run), and with the stack stack_skew bytes (4, 8 or
// 12) off 16-byte alignment, as the editor's calls may be; 0 keeps it aligned. Fails with exit
// code 1 and a message when the module cannot be loaded or has no GetFilterTable.
filter_source load_plugin_source(const std::string& path, int stack_skew);

// What the processor detection of the linked-in filter finds here, one item per line: first the
// kernel set in use, then the detected level, the feature probe's bits, the level start-up settles
// on, the vector sets found, and MXCSR around the detection and its probes.
std::string cpu_info_text();
