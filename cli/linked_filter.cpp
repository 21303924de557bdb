// The filter linked into the command: the core's entry, with its blocks on large pages.
#include "cli/frame_runner.h"

filter_source linked_filter_source() { return filter_source{}; }
