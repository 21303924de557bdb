// Byte streams for the command-line host: files and pipes through plain descriptors, with the
// few operating-system specific calls (binary mode, terminals, interrupts) kept in stream_io.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A failure the command reports as one line on standard error before exiting with exit_code.
// quiet failures exit without a message.
struct cli_failure {
    int exit_code = 1;
    std::string message;
    bool quiet = false;
    // The program reading the output closed it before the end (--quiet drops the message).
    bool output_closed = false;
};

// The exit status when the program reading the output stops before the end, as shells report a
// program ended by a closed pipe (128 + SIGPIPE's number on every system): a script tells it apart
// from an input error (1).
inline constexpr int closed_output_exit_status = 141;

[[noreturn]] void fail(int exit_code, std::string message);

struct byte_reader {
    int fd = -1;
    bool owns_fd = false;
    std::string name;  // for messages: the path, or "standard input"
    std::vector<uint8_t> buffer;
    size_t begin = 0;  // unread bytes are buffer[begin, end)
    size_t end = 0;
    bool at_eof = false;
    bool interrupted = false;  // a read ended early because an interrupt arrived or it was cancelled
    // When set, reads wait for input in short steps and end early (as on an interrupt) once another
    // thread sets the flag, so a reader blocked on a quiet pipe can be stopped.
    const std::atomic<bool>* cancel = nullptr;
};

struct byte_writer {
    int fd = -1;
    bool owns_fd = false;
    std::string name;
    std::vector<uint8_t> buffer;
    // Frames written whole so far (the frame runner counts them): what a run cut short reports.
    int frames_whole = 0;
};

// Fails when path is "-" and standard output is a terminal, with a message suggesting a file or a
// pipe; open_writer refuses a terminal the same way (binary video would go to the screen).
void refuse_terminal_output(const std::string& path);
// The same for standard input: video is not typed in. open_reader refuses a named terminal.
void refuse_terminal_input(const std::string& path);
// "-" opens standard input or output (switched to binary mode first).
void open_reader(byte_reader& r, const std::string& path);
void open_writer(byte_writer& w, const std::string& path);
void close_reader(byte_reader& r);
// Flushes and closes; a failure to write the last bytes is reported like any write failure.
void close_writer(byte_writer& w);

// Reads up to n bytes into dst; returns how many it read, fewer only at end of input or on an
// interrupt (r.interrupted). A read error fails with the reader's name.
size_t read_bytes(byte_reader& r, uint8_t* dst, size_t n);
// Reads one line ending in '\n' (not stored) of at most max_len bytes before the newline.
// Returns false at end of input before any byte. Sets too_long and stops when the bound is hit,
// with the first max_len bytes in line;
// a line cut by the end of input returns true with complete false.
struct line_result {
    bool got_any = false;
    bool complete = false;
    bool too_long = false;
};
line_result read_line(byte_reader& r, std::string& line, size_t max_len);

void write_bytes(byte_writer& w, const void* src, size_t n);
void flush_writer(byte_writer& w);

// Size of a regular file at path, or -1 (pipes, terminals, standard input that is not a file).
int64_t regular_file_size(const std::string& path);
// True when both names are the same existing file. A name "-" with a std_fd other than -1 is that
// standard stream (0 or 1), which counts only when it is a regular file; with -1 it is a path.
bool same_file(const std::string& a, int a_std_fd, const std::string& b, int b_std_fd);
// The input ("-": standard input) and the output ("-": standard output) of a run.
inline bool same_file(const std::string& input, const std::string& output) { return same_file(input, 0, output, 1); }
bool stderr_is_terminal();
// Why path cannot be opened for writing (the system's words), or empty when it can. Changes
// nothing: an existing file keeps its bytes, and a file made for the test is removed again.
std::string file_write_problem(const std::string& path);

// Interrupts (Ctrl-C, SIGTERM) set a flag instead of ending the process; a closed pipe becomes a
// write error.
//
// After the first interrupt the frames read so far are written as long as the output takes them
// within a second; after that, the frame being written is finished and the run ends. A second
// interrupt ends the run at once, in the middle of a frame if need be. An output closed after an
// interrupt ends the run as interrupted, whatever the write returned.
void install_signal_handlers();
bool interrupt_requested();
// True once a second interrupt has arrived.
bool interrupted_again();
// True once the first interrupt is a second old: no further frame is begun.
bool interrupt_drain_over();
// The exit status of a run ended by an interrupt, as shells report a signal: 128 + its number
// (130 for Ctrl-C, 143 for SIGTERM).
int interrupt_exit_status();
// While it lives, the creating thread (and the threads it starts) keep interrupts off; the thread
// that writes the output then accepts them, so that one wakes it from a write blocked on a pipe
// nobody reads. A reader waiting for input looks at the flag every few milliseconds.
struct interrupt_mask_guard {
    interrupt_mask_guard();
    ~interrupt_mask_guard();
    interrupt_mask_guard(const interrupt_mask_guard&) = delete;
    interrupt_mask_guard& operator=(const interrupt_mask_guard&) = delete;
    alignas(16) unsigned char saved[256];  // the thread's previous signal mask
};
void accept_interrupts_on_this_thread();
