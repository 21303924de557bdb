// What the frame-server plug-ins' tests share: running a script client (vspipe, avs2yuv) or the
// command in a shell, with its output collected, in a folder of the running test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace script_runs {

using bytes = std::vector<uint8_t>;

inline std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// s as one word of a shell command.
inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

inline bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the running test's own under work_dir, emptied first.
inline std::string test_dir(const std::string& work_dir)
{
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path dir = std::filesystem::path(work_dir) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

struct command_result {
    int status = -1;     // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// command in the shell, its output collected in dir.
inline command_result run(const std::string& dir, const std::string& command)
{
    const std::string log = dir + "/command.log";
    const int raw = std::system(("{ " + command + "; } > " + quoted(log) + " 2>&1").c_str());
    const bytes b = read_file(log);
    return command_result{raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(b.begin(), b.end())};
}

// A script client's command: program, or the one the environment variable env names, with
// prefix (the sanitizers' runtimes loaded first, where the plug-in is built with them) in front.
inline std::string script_client(const std::string& prefix, const char* env, const char* program)
{
    return (prefix.empty() ? "" : prefix + " ") + env_or(env, program);
}

// Empty when the shell runs command(script) with exit status 0, where script is a file in work_dir
// holding text (its name ends in extension); else why_not. For the tests to know, once, that a
// script client works here.
template <class Command>
std::string client_problem(const std::string& work_dir, const std::string& extension, const std::string& text,
                           Command command, const std::string& why_not)
{
    std::filesystem::create_directories(work_dir);
    const std::string stem = work_dir + "/probe-" + std::to_string(::getpid());
    std::ofstream(stem + extension) << text;
    const int raw = std::system((command(stem + extension) + " > " + quoted(stem + ".log") + " 2>&1").c_str());
    return raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0 ? why_not : std::string();
}

// got holds, frame after frame, the frames order names of sequential (frames of frame_size bytes).
inline void expect_frames_in_order(const bytes& got, const bytes& sequential, const std::vector<int>& order,
                                   size_t frame_size, const std::string& name)
{
    ASSERT_EQ(got.size(), order.size() * frame_size) << name;
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t k = static_cast<size_t>(order[i]);
        ASSERT_LE((k + 1) * frame_size, sequential.size()) << name;
        EXPECT_TRUE(std::equal(got.begin() + i * frame_size, got.begin() + (i + 1) * frame_size,
                               sequential.begin() + k * frame_size))
            << name << ": frame " << k << " differs from the sequential run's";
    }
}

}  // namespace script_runs
