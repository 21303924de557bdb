// Helpers for the command-line host's tests: clips as bytes, scratch folders, stand-in filters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/frame_runner.h"

using bytes = std::vector<uint8_t>;

// A folder of its own for the running test, emptied first.
std::string scratch_dir();
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);

// One Y4M frame's planes from a value function: plane 0 is Y, 1 Cb, 2 Cr.
using plane_value = std::function<uint8_t(int plane, int frame, int row, int col)>;
// A whole stream: header line (without newline) then frame_count frames, each with a plain FRAME line.
bytes make_y4m(const std::string& header, int w, int h, int chroma_w, int chroma_h, int frames, const plane_value& v);

// A moving, colourful clip with a checkered dot pattern whose sign flips every frame, so the
// filter has something to do. 4:2:0.
bytes dotted_y4m(int w, int h, int frames);

// Filters that leave every frame alone (one worker, like a module with one state) and the real one.
filter_source identity_source();
filter_source real_source();

// quillfen's arguments, run in this process.
command_outcome run(const std::vector<std::string>& args, const filter_source& source = real_source());
