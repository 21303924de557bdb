// The quillfen program itself: pipes, a closed output pipe, interrupts and a terminal as output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_test_support.h"
#include "cpu/cpu.h"

namespace {

// A child running quillfen with the given descriptors for standard input, output and error.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUILLFEN_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUILLFEN_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// The child's exit status; a child that hangs is killed after the limit and reported as -1.
int exit_status(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int open_file(const std::string& path, int flags) { return open(path.c_str(), flags | O_CLOEXEC, 0644); }

void write_all(int fd, const bytes& b)
{
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = write(fd, b.data() + done, b.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

TEST(program, streaming_from_a_pipe_equals_reading_a_file)
{
    std::string dir = scratch_dir();
    bytes in = dotted_y4m(40, 30, 9);
    write_file(dir + "/in.y4m", in);
    ASSERT_EQ(run({"-q", dir + "/in.y4m", dir + "/file.y4m"}).exit_code, 0);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child must hold only its own end
    int out = open_file(dir + "/pipe.y4m", O_WRONLY | O_CREAT | O_TRUNC);
    int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn({"--threads", "3", "-", "-"}, fds[0], out, err);
    close(fds[0]);
    close(out);
    close(err);
    // Dribble the stream in small pieces, as a pipe delivers it.
    for (size_t at = 0; at < in.size(); at += 1000)
        write_all(fds[1], bytes(in.begin() + at, in.begin() + std::min(in.size(), at + 1000)));
    close(fds[1]);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_EQ(read_file(dir + "/pipe.y4m"), read_file(dir + "/file.y4m"));
    EXPECT_TRUE(read_file(dir + "/err.txt").empty()) << "standard error is not a terminal: no progress";
}

std::string file_text(const std::string& path)
{
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The number before " frame" in a message, or -1.
long frames_in(const std::string& message, const std::string& after)
{
    const size_t at = message.find(after);
    return at == std::string::npos ? -1 : std::strtol(message.c_str() + at + after.size(), nullptr, 10);
}

// A reader that stops early (head, ffmpeg -frames:v) gets one line saying how many frames it was
// given whole, and a status of its own that a script tells apart from an input error (1).
TEST(program, a_reader_that_closes_early_gets_one_line_and_its_own_status)
{
    std::string dir = scratch_dir();
    const int w = 64;
    const int h = 48;
    const size_t record = 6 + w * h * 3 / 2;
    const bytes clip = dotted_y4m(w, h, 40);
    const size_t header = clip.size() - 40 * record;
    write_file(dir + "/in.y4m", clip);
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child must hold only its own end
        int in = open_file(dir + "/in.y4m", O_RDONLY);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        std::vector<std::string> args = {"-", "-"};
        if (quiet) args.insert(args.begin(), "-q");
        pid_t pid = spawn(args, in, fds[1], err);
        close(fds[1]);
        close(in);
        close(err);
        // Take the header and three frames, then stop reading.
        std::vector<uint8_t> buf(header + 3 * record);
        size_t got = 0;
        for (ssize_t n; got < buf.size() && (n = read(fds[0], buf.data() + got, buf.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        ASSERT_EQ(got, buf.size());
        close(fds[0]);
        EXPECT_EQ(exit_status(pid), 141);
        const std::string err_text = file_text(dir + "/err.txt");
        if (quiet) {
            EXPECT_EQ(err_text, "");
            continue;
        }
        EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
        EXPECT_NE(err_text.find("the output was closed by the program reading it"), std::string::npos) << err_text;
        const long whole = frames_in(err_text, "reading it after ");
        EXPECT_GE(whole, 3) << err_text;
        EXPECT_LT(whole, 40) << err_text;
    }
}

// The output closes while the input pipe is open but quiet: the command must not wait for more input.
TEST(program, a_closed_output_pipe_ends_promptly_while_the_input_is_quiet)
{
#if !defined(F_SETPIPE_SZ)
    GTEST_SKIP() << "needs a pipe smaller than a frame";
#else
    int in_pipe[2];
    int out_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    // A frame does not fit in the output pipe, so the command is still writing when it closes.
    ASSERT_GT(fcntl(out_pipe[1], F_SETPIPE_SZ, 4096), 0);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = spawn({"--threads", "2", "-", "-"}, in_pipe[0], out_pipe[1], devnull);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(devnull);
    // Four frames: the first two can be filtered and the reader waits for a fifth. The writer stays open.
    write_all(in_pipe[1], dotted_y4m(64, 48, 4));
    char buf[100];
    ASSERT_GT(read(out_pipe[0], buf, sizeof buf), 0);
    auto closed = std::chrono::steady_clock::now();
    close(out_pipe[0]);
    EXPECT_EQ(exit_status(pid, std::chrono::seconds(4)), 141);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
    close(in_pipe[1]);
#endif
}

// Ctrl-C while the input pipe is quiet: the frames read so far are filtered as the clip's last
// ones and written, the output is a complete stream, and the status is 130, as shells report Ctrl-C.
TEST(program, an_interrupt_finishes_and_closes_the_output)
{
    std::string dir = scratch_dir();
    const int w = 40;
    const int h = 30;
    bytes six = dotted_y4m(w, h, 6);
    write_file(dir + "/six.y4m", six);
    ASSERT_EQ(run({"-q", dir + "/six.y4m", dir + "/six-out.y4m"}).exit_code, 0);
    const size_t header = six.size() - 6 * (6 + w * h * 3 / 2);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child must hold only its own end
    int out = open_file(dir + "/out.y4m", O_WRONLY | O_CREAT | O_TRUNC);
    int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn({"--threads", "2", "-", dir + "/out.y4m"}, fds[0], out, err);
    close(fds[0]);
    close(out);
    close(err);
    write_all(fds[1], six);
    // Frame n is filtered once frame n + 2 is read, so frame 3 comes out only after all six are in
    // (frame 2 could come with five, and an interrupt then would cut the sixth); wait for four.
    const size_t four = header + 4 * (6 + w * h * 3 / 2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(dir + "/out.y4m").size() < four && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (read_file(dir + "/out.y4m").size() < four) {
        kill(pid, SIGKILL);
        exit_status(pid);
        FAIL() << "the first four frames never came";
    }
    kill(pid, SIGINT);
    EXPECT_EQ(exit_status(pid), 130);
    close(fds[1]);
    EXPECT_EQ(read_file(dir + "/out.y4m"), read_file(dir + "/six-out.y4m"));
    std::string err_text;
    for (uint8_t ch : read_file(dir + "/err.txt")) err_text += static_cast<char>(ch);
    EXPECT_NE(err_text.find("interrupted"), std::string::npos) << err_text;
}

// Reads what the pipe gives until its end.
bytes drain(int fd)
{
    bytes got;
    uint8_t buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    return got;
}

// A run from a file into a pipe that nobody reads yet: returns once the pipe holds all but less than
// a record, so the next write cannot finish.
pid_t start_into_a_full_pipe(const std::vector<std::string>& args, int& read_end, const std::string& err_path,
                             size_t record)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int err = open_file(err_path, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = spawn(args, devnull, fds[1], err);
    close(fds[1]);
    close(devnull);
    close(err);
    int queued = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ioctl(fds[0], FIONREAD, &queued) != 0 || queued + static_cast<int>(record) < capacity) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a file input has long ended by now
    read_end = fds[0];
    return pid;
}

// The output pipe fills because nobody reads it, so the command waits inside a write; Ctrl-C or
// SIGTERM (timeout's signal) must still end it, at once rather than when the reader goes away,
// with what reached the pipe a true beginning of the output.
TEST(program, an_interrupt_ends_a_run_whose_output_nobody_reads)
{
    std::string dir = scratch_dir();
    const int w = 160;
    const int h = 120;
    const size_t record = 6 + w * h * 3 / 2;
    write_file(dir + "/in.y4m", dotted_y4m(w, h, 40));
    ASSERT_EQ(run({"-q", dir + "/in.y4m", dir + "/whole.y4m"}).exit_code, 0);
    const bytes whole = read_file(dir + "/whole.y4m");
    const size_t header = whole.size() - 40 * record;

    const struct {
        int sig;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sig);
        int out = -1;
        pid_t pid =
            start_into_a_full_pipe({"-q", "--threads", "2", dir + "/in.y4m", "-"}, out, dir + "/err.txt", record);
        ASSERT_GT(pid, 0);
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, k.sig);
        EXPECT_EQ(exit_status(pid, std::chrono::seconds(10)), k.status);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3)) << "it waited for the reader";

        const bytes got = drain(out);
        close(out);
        ASSERT_GT(got.size(), header + record) << "at least one frame came out";
        ASSERT_LT(got.size(), whole.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin())) << "the frames written are the filter's";
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_NE(err_text.find("interrupted"), std::string::npos) << err_text;
        EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
    }
}

// Ctrl-C in ffmpeg | quillfen | ffmpeg reaches both ends of the pipe: the program downstream stops and
// closes it, and the write that was waiting fails. The interrupt came first, so the run ends as
// interrupted; so does an interrupt that comes after the input has ended.
TEST(program, an_interrupt_wins_over_the_pipe_it_breaks_and_over_the_end_of_input)
{
    std::string dir = scratch_dir();
    const int w = 160;
    const int h = 120;
    const size_t record = 6 + w * h * 3 / 2;
    write_file(dir + "/in.y4m", dotted_y4m(w, h, 8));
    ASSERT_EQ(run({"-q", dir + "/in.y4m", dir + "/whole.y4m"}).exit_code, 0);
    const bytes whole = read_file(dir + "/whole.y4m");
    const size_t header = whole.size() - 8 * record;
    for (bool reader_stays : {false, true}) {
        SCOPED_TRACE(reader_stays ? "the reader takes the rest" : "the reader closes the pipe");
        int out = -1;
        pid_t pid = start_into_a_full_pipe({"--threads", "4", dir + "/in.y4m", "-"}, out, dir + "/err.txt", record);
        ASSERT_GT(pid, 0);
        kill(pid, SIGINT);
        bytes got;
        if (reader_stays) {
            got = drain(out);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(out);
        EXPECT_EQ(exit_status(pid, std::chrono::seconds(10)), 130);
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_EQ(err_text.rfind("quillfen: interrupted", 0), 0u) << err_text;
        EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
        if (reader_stays) {
            ASSERT_GE(got.size(), header);
            EXPECT_EQ((got.size() - header) % record, 0u) << "whole frames";
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
            EXPECT_EQ(frames_in(err_text, "interrupted: "), static_cast<long>((got.size() - header) / record))
                << err_text;
        }
    }
}

// After Ctrl-C a slow reader gets the frame being written, not every frame read so far; a second
// Ctrl-C ends the run at once, in the middle of a frame, saying how many were written whole.
TEST(program, a_slow_reader_does_not_hold_an_interrupted_run)
{
    std::string dir = scratch_dir();
    const struct {
        int w, h, frames;
        size_t step;  // bytes the reader takes every 100 ms
        bool twice;
    } cases[] = {{160, 120, 40, 8192, false}, {720, 480, 10, 4096, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.twice ? "twice" : "once");
        const size_t record = 6 + static_cast<size_t>(k.w) * k.h * 3 / 2;
        write_file(dir + "/in.y4m", dotted_y4m(k.w, k.h, k.frames));
        ASSERT_EQ(run({"-q", dir + "/in.y4m", dir + "/whole.y4m"}).exit_code, 0);
        const bytes whole = read_file(dir + "/whole.y4m");
        const size_t header = whole.size() - k.frames * record;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        pid_t pid = spawn({"--threads", "4", dir + "/in.y4m", "-"}, devnull, fds[1], err);
        close(fds[1]);
        close(devnull);
        close(err);
        bytes got;
        std::vector<uint8_t> buf(k.step);
        auto take = [&] {
            ssize_t n = read(fds[0], buf.data(), buf.size());
            if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return n > 0;
        };
        while (got.size() < header + (k.twice ? record / 8 : 2 * record / 3) && take()) {}
        kill(pid, SIGINT);
        const auto sent = std::chrono::steady_clock::now();
        if (k.twice) {
            while (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(1500)) take();
            kill(pid, SIGINT);
            const auto second = std::chrono::steady_clock::now();
            while (take() && std::chrono::steady_clock::now() - second < std::chrono::seconds(20)) {}
            EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(2)) << "the second waited";
        } else {
            while (take() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {}
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3)) << "it wrote what it had read";
        }
        close(fds[0]);
        EXPECT_EQ(exit_status(pid, std::chrono::seconds(10)), 130);
        ASSERT_GE(got.size(), header + (k.twice ? 0 : record)) << "the frame in hand is finished";
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
        const long written = frames_in(err_text, "interrupted: ");
        if (k.twice) {
            EXPECT_NE(err_text.find("written whole; a second interrupt"), std::string::npos) << err_text;
            EXPECT_EQ(written, static_cast<long>((got.size() - header) / record)) << err_text;
            EXPECT_NE((got.size() - header) % record, 0u) << "cut in the middle of a frame";
        } else {
            EXPECT_EQ((got.size() - header) % record, 0u) << "whole frames";
            EXPECT_EQ(written, static_cast<long>((got.size() - header) / record)) << err_text;
            EXPECT_LT(written, k.frames);
        }
    }
}

// An interrupt while open() waits for the other end of a FIFO ends the run as any interrupt does.
TEST(program, an_interrupt_during_a_blocking_open_is_an_interrupt)
{
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", dotted_y4m(16, 8, 2));
    const std::string fifo = dir + "/fifo";
    const struct {
        bool input_is_fifo;
        int sig, status;
    } cases[] = {{true, SIGINT, 130}, {true, SIGTERM, 143}, {false, SIGINT, 130}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.input_is_fifo ? "input" : "output") + " " + std::to_string(k.sig));
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        pid_t pid = spawn({k.input_is_fifo ? fifo : dir + "/in.y4m", k.input_is_fifo ? dir + "/out.y4m" : fifo},
                          devnull, devnull, err);
        close(devnull);
        close(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, k.sig);
        EXPECT_EQ(exit_status(pid, std::chrono::seconds(10)), k.status);
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_EQ(err_text, "quillfen: interrupted before the first frame\n");
    }
    unlink(fifo.c_str());
}

// Binary video on a terminal is refused, whether the terminal is standard output or named as the
// output; nor is video typed in: a terminal as the input is refused at once instead of waiting for keys.
TEST(program, a_terminal_on_either_side_is_refused)
{
    std::string dir = scratch_dir();
    write_file(dir + "/in.y4m", dotted_y4m(16, 8, 2));
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    const std::string terminal = ptsname(master);
    const std::string to_output = "quillfen IN - | ffmpeg";
    const std::string from_input = "ffmpeg -i capture.avi -f yuv4mpegpipe - | quillfen - OUT";
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool stdin_is_terminal;
        bool stdout_is_terminal;
        std::string message;
        std::string hint;
    } cases[] = {
        {"standard output",
         {dir + "/in.y4m", "-"},
         false,
         true,
         "standard output is a terminal; write the video to a file or a pipe",
         to_output},
        {"named output",
         {dir + "/in.y4m", terminal},
         false,
         false,
         "is a terminal; write the video to a file or a pipe",
         to_output},
        {"standard input",
         {"-", dir + "/out.y4m"},
         true,
         false,
         "quillfen: standard input is a terminal; give the video as a file or a pipe",
         from_input},
        {"named input",
         {terminal, dir + "/out.y4m"},
         false,
         false,
         "is a terminal; give the video as a file or a pipe",
         from_input},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty, 0);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        pid_t pid = spawn(k.args, k.stdin_is_terminal ? tty : devnull, k.stdout_is_terminal ? tty : devnull, err);
        close(tty);
        close(devnull);
        close(err);
        EXPECT_EQ(exit_status(pid, std::chrono::seconds(5)), 1) << "it waited for the terminal";
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_NE(err_text.find(k.message), std::string::npos) << err_text;
        EXPECT_NE(err_text.find(k.hint), std::string::npos) << err_text;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.y4m"));
    // Nothing reached the terminal.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    EXPECT_LE(read(master, buf, sizeof buf), 0);
    close(master);
}

// --check marks the repairs in colour; on a clip without colour it says so once, and still filters.
TEST(program, check_on_a_clip_without_colour_says_so_once)
{
    std::string dir = scratch_dir();
    const std::string header = "YUV4MPEG2 W16 H8 Cmono\n";
    bytes clip(header.begin(), header.end());
    for (int f = 0; f < 4; ++f) {
        const std::string frame = "FRAME\n";
        clip.insert(clip.end(), frame.begin(), frame.end());
        for (int i = 0; i < 16 * 8; ++i) clip.push_back(static_cast<uint8_t>(i % 2 == f % 2 ? 60 : 180));
    }
    write_file(dir + "/in.y4m", clip);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "not quiet");
        std::vector<std::string> args = {"--check", dir + "/in.y4m", dir + "/out.y4m"};
        if (quiet) args.insert(args.begin(), "--quiet");
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        pid_t pid = spawn(args, devnull, devnull, err);
        close(devnull);
        close(err);
        EXPECT_EQ(exit_status(pid), 0);
        const std::string err_text = file_text(dir + "/err.txt");
        EXPECT_EQ(err_text, quiet ? std::string()
                                  : std::string("quillfen: --check: the input has no colour (luma only), so there is "
                                                "no colour to mark; the output is the filtered picture\n"));
        EXPECT_EQ(read_file(dir + "/out.y4m").size(), clip.size());
    }
}

// "-" on either side is the standard stream, which may itself be the other file.
TEST(program, a_standard_stream_that_is_the_other_file_is_refused)
{
    std::string dir = scratch_dir();
    const std::string in = dir + "/in.y4m";
    const bytes clip = dotted_y4m(16, 8, 2);
    write_file(in, clip);
    struct {
        const char* name;
        std::vector<std::string> args;
        bool stdin_is_input;
        bool stdout_is_input;  // else standard output is another file
        int exit_code;
    } cases[] = {
        {"< in, output in", {"-", in}, true, false, 1},
        {"input in, >> in", {in, "-"}, false, true, 1},
        {"< in, >> in", {"-", "-"}, true, true, 1},
        {"< in, > other", {"-", "-"}, true, false, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        int in_fd = k.stdin_is_input ? open_file(in, O_RDONLY) : open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out_fd = k.stdout_is_input ? open_file(in, O_WRONLY | O_APPEND)
                                       : open_file(dir + "/other.y4m", O_WRONLY | O_CREAT | O_TRUNC);
        int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        pid_t pid = spawn(k.args, in_fd, out_fd, err);
        close(in_fd);
        close(out_fd);
        close(err);
        EXPECT_EQ(exit_status(pid), k.exit_code);
        const std::string err_text = file_text(dir + "/err.txt");
        if (k.exit_code != 0) {
            EXPECT_NE(err_text.find("is the input"), std::string::npos) << err_text;
            EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
        }
        EXPECT_EQ(read_file(in), clip) << "the input was not touched";
    }
}

TEST(program, help_and_version_exit_0_and_usage_errors_2)
{
    std::string dir = scratch_dir();
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int out = open_file(dir + "/out.txt", O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(exit_status(spawn({"--version"}, devnull, out, devnull)), 0);
    close(out);
    bytes v = read_file(dir + "/out.txt");
    EXPECT_EQ(std::string(v.begin(), v.end()), std::string("quillfen ") + QUILLFEN_VERSION + "\n");
    EXPECT_EQ(exit_status(spawn({"--help"}, devnull, devnull, devnull)), 0);
    int err = open_file(dir + "/err.txt", O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(exit_status(spawn({"--c", "12", "-", "-"}, devnull, devnull, err)), 2);
    close(err);
    bytes e = read_file(dir + "/err.txt");
    EXPECT_EQ(std::string(e.begin(), e.end()),
              "quillfen: --c takes a whole number from 0 to 10, not '12' (see quillfen --help)\n");
    close(devnull);
}

// The plug-ins take their cap from the environment; the command shows what it found there, and
// --cpu wins over it.
TEST(program, the_environment_caps_the_kernels_and_cpu_info_names_them)
{
    std::string dir = scratch_dir();
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    auto info = [&](const char* variable, const std::vector<std::string>& args) {
        if (variable != nullptr) {
            setenv("QUILLFEN_CPU", variable, 1);
        } else {
            unsetenv("QUILLFEN_CPU");
        }
        int out = open_file(dir + "/info.txt", O_WRONLY | O_CREAT | O_TRUNC);
        const int status = exit_status(spawn(args, devnull, out, devnull));
        close(out);
        unsetenv("QUILLFEN_CPU");
        EXPECT_EQ(status, 0);
        const bytes b = read_file(dir + "/info.txt");
        return std::string(b.begin(), b.end());
    };
    const std::string machine = cpu_set_name(cpu_machine_set());
    const std::string plain = info(nullptr, {"--cpu-info"});
    // The report opens with the set in use.
    EXPECT_EQ(plain.rfind("kernels: " + machine + "\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("\nvector sets:"), std::string::npos) << plain;
    if (cpu_machine_set() >= cpu_set_sse2) {
        EXPECT_NE(plain.find(" SSE2"), std::string::npos) << plain;
    }
    const std::string capped = info("c", {"--cpu-info"});
    EXPECT_EQ(capped.rfind("kernels: c", 0), 0u) << capped;
    EXPECT_EQ(info("bogus", {"--cpu-info"}), plain) << "an unknown name sets no cap";
    const std::string chosen = info("c", {"--cpu", machine, "--cpu-info"});
    EXPECT_EQ(chosen.rfind("kernels: " + machine + "\n", 0), 0u) << chosen;
    close(devnull);
}

}  // namespace
