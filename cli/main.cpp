// The command's entry point.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/stream_io.h"

// Signal handlers are installed first, so they are in place before run_quillfen starts any work.
int main(int argc, char** argv)
{
    install_signal_handlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    return run_quillfen(args, linked_filter_source());
}
