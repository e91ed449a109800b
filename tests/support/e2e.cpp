/*
 * Runs a program as a child process with chosen arguments, environment, input, closed descriptors
 * and working directory, then collects its standard output, standard error and how it ended.
 * run_program forks, moves three pipes onto descriptors 0 to 2 in the child and execs. Meanwhile
 * the parent uses poll to feed input and drain both outputs until all its pipe ends are closed,
 * then reaps the child. case_from_block turns each data-file directive into RunOptions fields or
 * expectations, and load_cases applies it to every block of a file. expect_case runs one case and
 * compares all of its results.
 */
#include "e2e.h"

#include "base/descriptor.h"
#include "base/environment.h"
#include "base/os_error.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace brindlecap::test {

namespace {

// A child that outlives this is stuck; the limit only keeps a broken build
// from hanging the suite.
constexpr auto CHILD_TIME_LIMIT = std::chrono::seconds(300);

// The caller's environment without the names to unset, then the settings.
std::vector<std::string> environment_for(const RunOptions& options) {
    std::vector<std::string> base = current_environment();
    std::erase_if(base, [&](const std::string& entry) {
        // The name is the text before the first '='. An entry without '=' gets npos, so the whole
        // entry counts as its name. Matching entries are removed first, and then child_environment
        // applies env_set.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return std::find(options.env_unset.begin(), options.env_unset.end(), name) !=
               options.env_unset.end();
    });
    return child_environment(base, options.env_set);
}

}  // namespace

RunResult run_program(const std::string& program, const RunOptions& options) {
    // Writing to a child that stopped reading must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    Pipe in, out, err;
    for (Pipe* pipe : {&in, &out, &err}) {
        if (const int error = open_pipe(*pipe); error != 0)
            throw std::runtime_error("pipe failed: " + os_error_text(error));
    }
    std::vector<std::string> env_strings = environment_for(options);
    std::vector<char*> envp;
    // envp and argv point into the strings' buffers, so those vectors must stay unchanged until
    // execve. The trailing null ends each list, as execve requires.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An ignored signal stays ignored across execve, so without this reset the program could
        // never end by SIGPIPE in reader-closed cases.
        std::signal(SIGPIPE, SIG_DFL);
        dup2(in.read_end.get(), 0);
        dup2(out.write_end.get(), 1);
        dup2(err.write_end.get(), 2);
        // Closing after dup2 makes the program start with that descriptor closed, as the close
        // directive asks.
        for (int fd = 0; fd <= 2; ++fd)
            if (options.close_fd[fd]) close(fd);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(125);
    }
    // The parent drops the child's ends. Otherwise its own copies would keep the output pipes open
    // and a read would never return 0.
    in.read_end.reset();
    out.write_end.reset();
    err.write_end.reset();
    // Closing the read end before any input is written means the child's first write to standard
    // output meets a pipe with no reader.
    if (options.reader_closed) out.read_end.reset();

    RunResult result;
    std::string_view pending = options.stdin_bytes;
    // With no input, or with descriptor 0 closed, the child sees end of input at once.
    if (pending.empty() || options.close_fd[0]) in.write_end.reset();
    // Non-blocking, so a large write returns a partial count instead of stalling while the child
    // waits for its output to be drained.
    if (in.write_end.is_open()) set_non_blocking(in.write_end.get());

    const auto deadline = std::chrono::steady_clock::now() + CHILD_TIME_LIMIT;
    bool timed_out = false;
    while (in.write_end.is_open() || out.read_end.is_open() || err.read_end.is_open()) {
        std::vector<pollfd> fds;
        if (in.write_end.is_open()) fds.push_back({in.write_end.get(), POLLOUT, 0});
        if (out.read_end.is_open()) fds.push_back({out.read_end.get(), POLLIN, 0});
        if (err.read_end.is_open()) fds.push_back({err.read_end.get(), POLLIN, 0});
        // The one-second timeout lets the deadline be checked even when nothing is ready. A poll
        // error other than EINTR ends the loop, and the child is reaped as it stands.
        const int ready = poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        for (const pollfd& p : fds) {
            if (!p.revents) continue;
            // Writes at most 64 KiB per wake-up and shrinks pending by what was taken. Any error
            // but EAGAIN or EINTR (such as EPIPE, now that SIGPIPE is ignored), or running out of
            // input, closes the write end.
            if (p.fd == in.write_end.get()) {
                const ssize_t put =
                    write(p.fd, pending.data(), std::min<std::size_t>(pending.size(), 65536));
                if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || pending.empty())
                    in.write_end.reset();
            } else {
                char buffer[65536];
                const ssize_t got = read(p.fd, buffer, sizeof buffer);
                // The ready descriptor picks both the owned end and the string it fills. A read of
                // 0 means end of file and closes that end, which also removes it from the next
                // poll.
                OwnedFd& source = p.fd == out.read_end.get() ? out.read_end : err.read_end;
                std::string& sink = &source == &out.read_end ? result.out : result.err;
                if (got > 0) {
                    sink.append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    source.reset();
                }
            }
        }
    }

    int status = 0;
    // Retried on EINTR so a signal to the test process cannot lose the child's status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without a normal exit, exit_status keeps -1; without a signal, term_signal keeps 0.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    // The note lands in stderr so the comparison shows why the run failed.
    if (timed_out) result.err += "\n[test harness: child killed after the time limit]\n";
    return result;
}

RunResult run_with_address_limit(const std::string& program, long kib, RunOptions options) {
    // With kib 65536 and args {"x"}, the result is /bin/sh -c '…' program x. The shell binds $0 to
    // program and $@ to x, and exec replaces the shell, so the limit covers the program.
    std::vector<std::string> args = {
        "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return run_program("/bin/sh", options);
}

Case case_from_block(const BlockCase& block, const std::map<std::string, std::string>& variables) {
    Case c;
    c.name = expand_variables(block.name, variables);
    c.file = block.file;
    c.line = block.line;
    for (const DataLine& directive : block.directives) {
        auto fail = [&](const std::string& why) {
            throw std::runtime_error(where(block.file, directive.line) + ": " + why);
        };
        const auto [word, raw_value] = split_directive(directive.text);
        // ${VAR} is expanded before any unescaping, so backslashes in a substituted value are
        // unescaped too. Repeated input or output directives append in file order.
        const std::string value = expand_variables(raw_value, variables);
        if (word == ">") {
            c.options.stdin_bytes += value + "\n";
        } else if (word == ">>") {
            c.options.stdin_bytes += unescape(value);
        } else if (word == "<") {
            c.expected_out += value + "\n";
        } else if (word == "<<") {
            c.expected_out += unescape(value);
        } else if (word == "!") {
            c.expected_err += value + "\n";
        } else if (word == "stderr-any") {
            c.check_err = false;
        } else if (word == "env") {
            // Splits at the first '=', so "A=b=c" sets A to "b=c". Only the value is unescaped.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos) fail("env needs NAME=VALUE");
            c.options.env_set.emplace_back(value.substr(0, eq), unescape(value.substr(eq + 1)));
        } else if (word == "unset") {
            c.options.env_unset.push_back(value);
        } else if (word == "arg") {
            c.options.args.push_back(unescape(value));
        } else if (word == "close") {
            // std::stoi throws std::invalid_argument on text that is not a number. The range check
            // keeps the index within close_fd's three entries.
            const int fd = std::stoi(value);
            if (fd < 0 || fd > 2) fail("close takes 0, 1 or 2");
            c.options.close_fd[fd] = true;
        } else if (word == "reader-closed") {
            c.options.reader_closed = true;
        } else if (word == "status") {
            c.expected_status = std::stoi(value);
        } else if (word == "signal") {
            c.expected_signal = std::stoi(value);
        } else {
            fail("unknown directive '" + word + "'");
        }
    }
    return c;
}

std::vector<Case> load_cases(const std::string& path,
                             const std::map<std::string, std::string>& variables) {
    std::vector<Case> cases;
    for (const BlockCase& block : load_block_cases(path))
        cases.push_back(case_from_block(block, variables));
    return cases;
}

void expect_case(const std::string& program, const Case& c) {
    SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.name);
    // Standard output is always compared and standard error unless stderr-any was given. With a
    // signal expected, only the signal is checked. Otherwise the child must not be signalled, and
    // its standard error is shown if it was.
    const RunResult result = run_program(program, c.options);
    EXPECT_EQ(result.out, c.expected_out);
    if (c.check_err) {
        EXPECT_EQ(result.err, c.expected_err);
    }
    if (c.expected_signal != 0) {
        EXPECT_EQ(result.term_signal, c.expected_signal);
    } else {
        EXPECT_EQ(result.term_signal, 0) << "stderr: " << result.err;
        EXPECT_EQ(result.exit_status, c.expected_status);
    }
}

// The name is built from the case's line and name only.
std::string case_test_name(const Case& c) { return case_test_name(c.line, c.name); }

}  // namespace brindlecap::test
