// Reading and writing the command's streams: files, pipes, interrupts and their messages.
#include "cli/stream_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>

#include "cli/system_headers.h"
#else
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t read_chunk = 1 << 16;
constexpr size_t write_chunk = 1 << 16;

// The signal that asked the run to end (SIGINT or SIGTERM), 0 while none has; how many have come,
// and when the first came (steady clock, milliseconds).
std::atomic<int> interrupt_signal{0};
std::atomic<int> interrupt_count{0};
std::atomic<int64_t> first_interrupt_ms{0};

int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The handler's part on every system: the clock is read with clock_gettime, which a handler may call.
void note_interrupt(int sig)
{
    if (interrupt_count.fetch_add(1) == 0) {
        first_interrupt_ms.store(steady_ms());
        interrupt_signal.store(sig);
    }
}

// ---- the operating-system calls, one small function each --------------------------------------

#if defined(_WIN32)

int os_open_read(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }
int os_open_write(const std::string& path)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long os_read(int fd, void* dst, size_t n) { return ::_read(fd, dst, static_cast<unsigned>(n)); }
long os_write(int fd, const void* src, size_t n) { return ::_write(fd, src, static_cast<unsigned>(n)); }
void os_close(int fd) { ::_close(fd); }
void os_binary_mode(int fd) { ::_setmode(fd, _O_BINARY); }
bool os_is_terminal(int fd) { return ::_isatty(fd) != 0; }
bool os_write_is_closed_pipe(int err) { return err == EPIPE || err == EINVAL; }
void os_widen_pipe(int) {}

// Descriptors here cannot be waited on with a timeout: a read is always tried at once.
int os_wait_readable(int, int) { return 1; }

void on_interrupt(int sig)
{
    note_interrupt(sig);
    std::signal(sig, on_interrupt);
}
void os_install_signal_handlers()
{
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
}

int os_wait_writable(int, int) { return 1; }
int os_open_new(const std::string& path)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int os_open_existing(const std::string& path) { return ::_open(path.c_str(), _O_WRONLY | _O_BINARY); }
void os_remove(const std::string& path) { ::_unlink(path.c_str()); }

void os_block_interrupts(void*) {}
void os_restore_interrupts(const void*) {}
void os_accept_interrupts() {}

// A file's identity, as Linux has device and inode: the volume's serial number and the file's
// index on it, of an open handle. A path is opened without any access (links and \\?\ forms
// resolve to the file they name); a standard stream counts only when it is a file on a disk (a pipe
// or a console is no file the command could overwrite).
struct file_identity {
    bool volume_known = false;
    DWORD volume = 0;
    uint64_t index = 0;
};

// Where the handle does not answer GetFileInformationByHandle (wine's standard handles that it
// made from the descriptors of a Linux parent), the file id still comes from
// GetFileInformationByHandleEx, though perhaps without its volume. Looked up by name: the call is
// newer than some systems the command runs on.
bool identity_from_file_id(HANDLE h, file_identity& id)
{
    struct file_id_info {
        ULONGLONG volume;
        BYTE file_id[16];
    };
    constexpr int file_id_info_class = 18;  // FileIdInfo
    using query_fn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    const auto query = reinterpret_cast<query_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
    file_id_info info;
    if (query == nullptr || query(h, file_id_info_class, &info, sizeof info) == 0) return false;
    id.volume_known = info.volume != 0;
    id.volume = static_cast<DWORD>(info.volume);
    std::memcpy(&id.index, info.file_id, sizeof id.index);
    return true;
}

bool identity_of_handle(HANDLE h, file_identity& id)
{
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) == 0) return identity_from_file_id(h, id);
    id.volume_known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool os_file_identity(const std::string& name, int std_fd, file_identity& id)
{
    if (std_fd >= 0 && name == "-") return identity_of_handle(reinterpret_cast<HANDLE>(::_get_osfhandle(std_fd)), id);
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of_handle(h, id);
    CloseHandle(h);
    return known;
}

// A volume that one side cannot name counts as the same: refusing a run is safe, overwriting the
// input is not.
bool os_same_file(const std::string& a, int a_std_fd, const std::string& b, int b_std_fd)
{
    file_identity ia;
    file_identity ib;
    if (!os_file_identity(a, a_std_fd, ia) || !os_file_identity(b, b_std_fd, ib)) return false;
    return ia.index == ib.index && (!ia.volume_known || !ib.volume_known || ia.volume == ib.volume);
}

int64_t os_regular_file_size(const std::string& path)
{
    struct _stat64 s;
    if (::_stat64(path.c_str(), &s) != 0 || (s.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return s.st_size;
}

#else

int os_open_read(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int os_open_write(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}
long os_read(int fd, void* dst, size_t n) { return ::read(fd, dst, n); }
long os_write(int fd, const void* src, size_t n) { return ::write(fd, src, n); }
void os_close(int fd) { ::close(fd); }
void os_binary_mode(int) {}
bool os_is_terminal(int fd) { return ::isatty(fd) != 0; }
bool os_write_is_closed_pipe(int err) { return err == EPIPE; }

// Standard input that is a pipe gets a buffer of a megabyte where the system allows it (it keeps
// its own size otherwise, and a larger one is left as it is): a frame then crosses in one or two
// steps instead of eight or more, each of which waits for the program at the other end to be
// scheduled. The output pipe keeps its size: a write waiting on a full pipe is how a closed output
// is noticed at once while the input is quiet.
void os_widen_pipe(int fd)
{
    constexpr int wide = 1 << 20;
    struct stat s;
    if (::fstat(fd, &s) == 0 && S_ISFIFO(s.st_mode) && ::fcntl(fd, F_GETPIPE_SZ) < wide)
        ::fcntl(fd, F_SETPIPE_SZ, wide);
}

// 1 when fd has bytes, its end or an error to read, 0 when the wait timed out, -1 with errno.
int os_wait_readable(int fd, int timeout_ms)
{
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    int got = ::poll(&p, 1, timeout_ms);
    return got > 0 ? 1 : got;
}

void on_interrupt(int sig) { note_interrupt(sig); }

// 1 when a write to fd would not wait (or would report an error), 0 when the wait timed out, -1
// when a signal ended the wait.
int os_wait_writable(int fd, int timeout_ms)
{
    struct pollfd p;
    p.fd = fd;
    p.events = POLLOUT;
    p.revents = 0;
    int got = ::poll(&p, 1, timeout_ms);
    if (got >= 0) return got > 0 ? 1 : 0;
    return errno == EINTR ? -1 : 1;  // otherwise the write reports the error
}

int os_open_new(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
// Without waiting: a FIFO that nobody reads answers at once instead of holding the command.
int os_open_existing(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }
void os_remove(const std::string& path) { ::unlink(path.c_str()); }

void os_install_signal_handlers()
{
    // No SA_RESTART: a read blocked on a quiet pipe returns so the interrupt is seen at once.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

sigset_t interrupt_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void os_block_interrupts(void* saved)
{
    static_assert(sizeof(sigset_t) <= sizeof(interrupt_mask_guard::saved));
    sigset_t set = interrupt_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, static_cast<sigset_t*>(saved));
}

void os_restore_interrupts(const void* saved)
{
    ::pthread_sigmask(SIG_SETMASK, static_cast<const sigset_t*>(saved), nullptr);
}

void os_accept_interrupts()
{
    sigset_t set = interrupt_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The file behind a name: a path, or the standard stream std_fd when the name is "-" and std_fd
// is not -1. A standard stream counts only when it is a regular file (pipes and terminals are no
// file the command could overwrite).
bool os_file_identity(const std::string& name, int std_fd, struct stat& s)
{
    if (std_fd >= 0 && name == "-") return ::fstat(std_fd, &s) == 0 && S_ISREG(s.st_mode);
    return ::stat(name.c_str(), &s) == 0;
}

bool os_same_file(const std::string& a, int a_std_fd, const std::string& b, int b_std_fd)
{
    struct stat sa;
    struct stat sb;
    if (!os_file_identity(a, a_std_fd, sa) || !os_file_identity(b, b_std_fd, sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int64_t os_regular_file_size(const std::string& path)
{
    struct stat s;
    if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return -1;
    return static_cast<int64_t>(s.st_size);
}

#endif

std::string os_error_text(int err) { return std::strerror(err); }

// Once an interrupt has arrived, the output gets what is finished only as long as it takes it: each
// write first waits at most drain_wait_ms for room and then writes no more than a pipe takes at
// once without waiting (its atomic size), so a program downstream that stopped reading cannot hold
// the command. Before the interrupt writes are whole and blocking; the interrupt wakes a blocked one.
constexpr int drain_wait_ms = 1000;
constexpr size_t drain_chunk = 4096;

std::string frames_whole(const byte_writer& w)
{
    return std::to_string(w.frames_whole) + (w.frames_whole == 1 ? " frame was" : " frames were");
}

// The output is cut short in the middle of frame w.frames_whole (or before it).
[[noreturn]] void cut_short(const byte_writer& w, const std::string& why)
{
    throw cli_failure{interrupt_exit_status(), "interrupted: " + frames_whole(w) + " written whole; " + why, false};
}

void write_out(byte_writer& w, const uint8_t* src, size_t n)
{
    while (n > 0) {
        size_t take = n;
        if (interrupted_again()) cut_short(w, "a second interrupt ended the run at once");
        if (interrupt_requested()) {
            const int room = os_wait_writable(w.fd, drain_wait_ms);
            if (room < 0) continue;  // a signal: perhaps the second interrupt
            if (room == 0)
                cut_short(w, "the output took nothing for a second, so frame " + std::to_string(w.frames_whole) +
                                 " was not finished");
            take = std::min(n, drain_chunk);
        }
        long got = os_write(w.fd, src, take);
        if (got < 0) {
            int err = errno;
            if (err == EINTR) continue;  // an interrupt: the loop above decides how to go on
            if (os_write_is_closed_pipe(err)) {
                // A reader that went away after an interrupt most likely had the same interrupt.
                if (interrupt_requested()) cut_short(w, "then the output was closed");
                throw cli_failure{
                    closed_output_exit_status,
                    "the output was closed by the program reading it after " + frames_whole(w) + " written whole",
                    false, true};
            }
            fail(1, "cannot write " + w.name + ": " + os_error_text(err));
        }
        src += got;
        n -= static_cast<size_t>(got);
    }
}

constexpr int cancel_poll_ms = 20;

// With a cancel flag, waits until a read would not block; false (and r.interrupted) when the flag
// was set or an interrupt arrived first.
bool wait_for_input(byte_reader& r)
{
    if (r.cancel == nullptr) return true;
    for (;;) {
        // The thread that writes takes the interrupts, so a reader sees them here.
        if (r.cancel->load() || interrupt_requested()) {
            r.interrupted = true;
            return false;
        }
        int got = os_wait_readable(r.fd, cancel_poll_ms);
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return true;  // the read reports the error
        if (got < 0 && interrupt_requested()) {
            r.interrupted = true;
            return false;
        }
    }
}

// One read of at most n bytes into dst; returns how many it read, 0 at end of input (r.at_eof) or
// on an interrupt (r.interrupted). A read error fails with the reader's name.
size_t read_once(byte_reader& r, uint8_t* dst, size_t n)
{
    for (;;) {
        if (!wait_for_input(r)) return 0;
        long got = os_read(r.fd, dst, n);
        if (got > 0) return static_cast<size_t>(got);
        if (got == 0) {
            r.at_eof = true;
            return 0;
        }
        int err = errno;
        if (err == EINTR) {
            if (interrupt_requested()) {
                r.interrupted = true;
                return 0;
            }
            continue;
        }
        fail(1, "cannot read " + r.name + ": " + os_error_text(err));
    }
}

// Refills the buffer; returns false at end of input or on an interrupt.
bool refill(byte_reader& r)
{
    if (r.at_eof) return false;
    if (r.buffer.size() < read_chunk) r.buffer.resize(read_chunk);
    r.begin = 0;
    r.end = 0;  // empty should the read fail
    r.end = read_once(r, r.buffer.data(), r.buffer.size());
    return r.end > 0;
}

// Binary video does not belong on a screen.
[[noreturn]] void refuse_terminal(const std::string& what)
{
    fail(1, what +
                " is a terminal; write the video to a file or a pipe (quillfen IN out.y4m, or quillfen IN - | "
                "ffmpeg -i - ...)");
}

// Nor does it come from a keyboard: the command would wait for keys without a word.
[[noreturn]] void refuse_terminal_source(const std::string& what)
{
    fail(1, what +
                " is a terminal; give the video as a file or a pipe (quillfen capture.y4m OUT, or ffmpeg -i "
                "capture.avi -f yuv4mpegpipe - | quillfen - OUT)");
}

}  // namespace

void fail(int exit_code, std::string message) { throw cli_failure{exit_code, std::move(message), false}; }

void open_reader(byte_reader& r, const std::string& path)
{
    if (path == "-") {
        r.fd = 0;
        r.owns_fd = false;
        r.name = "standard input";
        os_binary_mode(0);
        os_widen_pipe(0);
        return;
    }
    r.name = "'" + path + "'";
    r.fd = os_open_read(path);
    if (r.fd < 0 && errno == EINTR && interrupt_requested())
        fail(interrupt_exit_status(), "interrupted before the first frame");
    if (r.fd < 0) fail(1, "cannot open input " + r.name + ": " + os_error_text(errno));
    r.owns_fd = true;
    if (os_is_terminal(r.fd)) {
        close_reader(r);
        refuse_terminal_source("input " + r.name);
    }
    struct stat s;
    if (::fstat(r.fd, &s) == 0 && (s.st_mode & S_IFMT) == S_IFDIR) {
        close_reader(r);
        fail(1, "cannot read input '" + path + "': it is a directory");
    }
}

void refuse_terminal_output(const std::string& path)
{
    if (path == "-" && os_is_terminal(1)) refuse_terminal("standard output");
}

void refuse_terminal_input(const std::string& path)
{
    if (path == "-" && os_is_terminal(0)) refuse_terminal_source("standard input");
}

void open_writer(byte_writer& w, const std::string& path)
{
    if (path == "-") {
        refuse_terminal_output(path);
        w.fd = 1;
        w.owns_fd = false;
        w.name = "standard output";
        os_binary_mode(1);
        return;
    }
    w.name = "'" + path + "'";
    w.fd = os_open_write(path);
    if (w.fd < 0 && errno == EINTR && interrupt_requested())
        fail(interrupt_exit_status(), "interrupted before the first frame");
    if (w.fd < 0) fail(1, "cannot open output " + w.name + " for writing: " + os_error_text(errno));
    w.owns_fd = true;
    if (os_is_terminal(w.fd)) {
        close_writer(w);
        refuse_terminal("output " + w.name);
    }
}

void close_reader(byte_reader& r)
{
    if (r.owns_fd && r.fd >= 0) os_close(r.fd);
    r.fd = -1;
    r.owns_fd = false;
}

void close_writer(byte_writer& w)
{
    if (w.fd < 0) return;
    flush_writer(w);
    if (w.owns_fd) os_close(w.fd);
    w.fd = -1;
    w.owns_fd = false;
}

size_t read_bytes(byte_reader& r, uint8_t* dst, size_t n)
{
    size_t done = 0;
    while (done < n) {
        if (r.begin == r.end) {
            // Large reads go straight to the destination once the buffer is drained.
            if (n - done >= read_chunk && !r.at_eof) {
                const size_t got = read_once(r, dst + done, n - done);
                if (got == 0) break;
                done += got;
                continue;
            }
            if (!refill(r)) break;
        }
        size_t take = r.end - r.begin;
        if (take > n - done) take = n - done;
        std::memcpy(dst + done, r.buffer.data() + r.begin, take);
        r.begin += take;
        done += take;
    }
    return done;
}

line_result read_line(byte_reader& r, std::string& line, size_t max_len)
{
    line_result res;
    line.clear();
    for (;;) {
        if (r.begin == r.end && !refill(r)) return res;
        const uint8_t* p = r.buffer.data() + r.begin;
        size_t avail = r.end - r.begin;
        const void* nl = std::memchr(p, '\n', avail);
        size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - p) : avail;
        res.got_any = true;
        if (line.size() + take > max_len) {
            // The first max_len bytes stay in line, so the caller can tell what the stream looks like.
            line.append(reinterpret_cast<const char*>(p), max_len - line.size());
            res.too_long = true;
            return res;
        }
        line.append(reinterpret_cast<const char*>(p), take);
        if (nl != nullptr) {
            r.begin += take + 1;
            res.complete = true;
            return res;
        }
        r.begin += take;
    }
}

void write_bytes(byte_writer& w, const void* src, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(src);
    if (w.buffer.size() + n > write_chunk) {
        flush_writer(w);
        if (n >= write_chunk) {
            write_out(w, p, n);
            return;
        }
    }
    w.buffer.insert(w.buffer.end(), p, p + n);
}

void flush_writer(byte_writer& w)
{
    if (w.buffer.empty()) return;
    // Clear first: a failed write must not be retried when the writer is closed on the way out.
    std::vector<uint8_t> pending;
    pending.swap(w.buffer);
    write_out(w, pending.data(), pending.size());
}

int64_t regular_file_size(const std::string& path) { return path == "-" ? -1 : os_regular_file_size(path); }

bool same_file(const std::string& a, int a_std_fd, const std::string& b, int b_std_fd)
{
    return os_same_file(a, a_std_fd, b, b_std_fd);
}

bool stderr_is_terminal() { return os_is_terminal(2); }

std::string file_write_problem(const std::string& path)
{
    int fd = os_open_new(path);
    if (fd >= 0) {
        os_close(fd);
        os_remove(path);
        return std::string();
    }
    if (errno == EEXIST) fd = os_open_existing(path);
    if (fd < 0) return os_error_text(errno);
    os_close(fd);
    return std::string();
}

void install_signal_handlers() { os_install_signal_handlers(); }
bool interrupt_requested() { return interrupt_signal.load() != 0; }
bool interrupted_again() { return interrupt_count.load() > 1; }
bool interrupt_drain_over()
{
    return interrupt_requested() && steady_ms() - first_interrupt_ms.load() >= drain_wait_ms;
}
int interrupt_exit_status()
{
    const int sig = interrupt_signal.load();
    return 128 + (sig != 0 ? sig : SIGINT);
}
interrupt_mask_guard::interrupt_mask_guard() { os_block_interrupts(saved); }
interrupt_mask_guard::~interrupt_mask_guard() { os_restore_interrupts(saved); }
void accept_interrupts_on_this_thread() { os_accept_interrupts(); }
