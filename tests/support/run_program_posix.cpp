// SPDX-License-Identifier: MIT
// The harness on POSIX systems: a program forked and executed with its streams redirected;
// terminals, FIFOs and slow sources for the tests that watch a program as it runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reference_dump.h"
#include "run_program.h"
#include "run_program_platform.h"

const char* const executable_suffix = "";
const char* const platform_newline = "lf";

void ignore_broken_pipes() {
  signal(SIGPIPE, SIG_IGN);
}

namespace {

[[noreturn]] void fail(const std::string& call) {
  throw std::runtime_error(call + " failed: " + std::strerror(errno));
}

// The terminal tests need pseudo-terminals, which a chroot lacks until /dev/pts is mounted.
[[noreturn]] void fail_for_terminal() {
  throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno) +
                           ": this test needs a pseudo-terminal, from /dev/pts (in a chroot: "
                           "mount -t devpts devpts /dev/pts)");
}

// The tests that watch a program's system calls, or read /proc's files, need /proc.
void need_proc() {
  if (!std::filesystem::exists("/proc/self/stat")) {
    throw std::runtime_error(
        "this test needs /proc, which it reads (in a chroot: mount -t proc proc /proc)");
  }
}

}  // namespace

std::string own_directory(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    self = std::filesystem::absolute(argv0);
  }
  return self.parent_path().string();
}

namespace {

// In a forked child, where only _exit is safe: 126 says that its streams could not be set.
void redirect(const char* path, int flags, int fd) {
  const int opened = open(path, flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) {
    _exit(126);
  }
  close(opened);
}

void move_fd(int from, int to) {
  if (dup2(from, to) < 0) {
    _exit(126);
  }
  close(from);
}

// In a forked child: becomes the command, or exits 127 as a shell would.
[[noreturn]] void exec_command(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execvp(argv[0], argv.data());
  _exit(127);
}

int decode_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return decode_status(status);
}

}  // namespace

int spawn(const std::vector<std::string>& command, output_target target, const std::string& in_path,
          const std::string& out_path, const std::string& err_path) {
  int pipe_ends[2] = {-1, -1};
  if (target == output_target::closed_pipe && pipe(pipe_ends) != 0) {
    fail("pipe");
  }
  if (target == output_target::hung_up_terminal) {
    // The terminal's device stays; its other side goes before the child writes.
    if (openpty(&pipe_ends[0], &pipe_ends[1], nullptr, nullptr, nullptr) != 0) {
      fail_for_terminal();
    }
    close(pipe_ends[0]);
    pipe_ends[0] = -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    redirect(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY, 0);
    redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    switch (target) {
      case output_target::file:
        redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
        break;
      case output_target::full_device:
        redirect("/dev/full", O_WRONLY, 1);
        break;
      case output_target::closed:
        close(1);
        break;
      case output_target::closed_pipe:
        close(pipe_ends[0]);
        move_fd(pipe_ends[1], 1);
        break;
      case output_target::hung_up_terminal:
        move_fd(pipe_ends[1], 1);
        break;
    }
    exec_command(command);
  }
  const int fork_errno = errno;
  if (target == output_target::closed_pipe) {
    close(pipe_ends[0]);  // the reader goes before the child writes: a closed pipe
  }
  if (pipe_ends[1] >= 0) {
    close(pipe_ends[1]);
  }
  if (child < 0) {
    errno = fork_errno;
    fail("fork");
  }
  const int status = wait_for(child);
  if (status == 126) {
    throw std::runtime_error("the child could not set up its standard streams");
  }
  return status;
}

namespace {

using clock_type = std::chrono::steady_clock;

// What one watched run holds, released on every way out, a failure included.
struct watched_run {
  std::string fifo;
  int reader = -1;        // the harness's end of the program's standard output
  int program_side = -1;  // the program's end, until the child has it
  int writer = -1;        // the harness's end of the source
  pid_t child = -1;
  watched_run() = default;
  watched_run(const watched_run&) = delete;
  watched_run& operator=(const watched_run&) = delete;
  ~watched_run() {
    for (int fd : {writer, program_side, reader}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    if (child > 0) {
      kill(child, SIGKILL);  // harmless when it has already been waited for
      waitpid(child, nullptr, 0);
    }
    if (!fifo.empty()) {
      std::remove(fifo.c_str());
    }
  }
};

// Reads what arrives until it reads `awaited` or can no longer become it: a wrong character
// ends the wait at once, the deadline only when nothing more comes.
std::string read_until(int fd, const std::string& awaited, int timeout_ms) {
  std::string shown;
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (shown.size() < awaited.size() && awaited.compare(0, shown.size(), shown) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  return shown;
}

void write_all(int fd, const std::string& bytes, const std::string& what) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("write to " + what);
  }
}

// Waits up to timeout_ms for the child to end; its status, or -1 while it still runs.
int status_within(pid_t child, int timeout_ms) {
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  do {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return decode_status(status);
    }
    if (ended < 0 && errno != EINTR) {
      fail("waitpid");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (clock_type::now() < deadline);
  return -1;
}

// A terminal that passes the text through as written, without its own line-end mapping.
void open_raw_terminal(int& harness_side, int& device_side) {
  if (openpty(&harness_side, &device_side, nullptr, nullptr, nullptr) != 0) {
    fail_for_terminal();
  }
  // The child must not hold the harness's side: the device would never hang up.
  if (fcntl(harness_side, F_SETFD, FD_CLOEXEC) != 0) {
    fail("fcntl");
  }
  termios mode{};
  if (tcgetattr(device_side, &mode) != 0) {
    fail("tcgetattr");
  }
  cfmakeraw(&mode);
  if (tcsetattr(device_side, TCSANOW, &mode) != 0) {
    fail("tcsetattr");
  }
}

void open_watcher(watcher watch, int& reader, int& program_side) {
  if (watch == watcher::terminal) {
    open_raw_terminal(reader, program_side);
    return;
  }
  // The child must not hold the reading end: the pipe would never lose its reader.
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  reader = ends[0];
  program_side = ends[1];
}

// Starts the command with its standard output on program_side, which the child takes, or
// in the file out_path; its standard error goes to err_path where one is given.
pid_t start_command(const std::vector<std::string>& command, int& program_side,
                    const std::string& out_path, const std::string& err_path = "") {
  const pid_t child = fork();
  if (child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    if (program_side >= 0) {
      move_fd(program_side, 1);
    } else {
      redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
    }
    if (!err_path.empty()) {
      redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    }
    exec_command(command);
  }
  if (child < 0) {
    fail("fork");
  }
  if (program_side >= 0) {
    close(program_side);
    program_side = -1;
  }
  return child;
}

}  // namespace

slow_source_run run_on_slow_source(const slow_source_plan& plan) {
  watched_run run;
  const std::string fifo = scratch_dir() + "/slow-source-" + std::to_string(next_run_number());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    fail("mkfifo " + fifo);
  }
  run.fifo = fifo;
  open_watcher(plan.watch, run.reader, run.program_side);
  run.child = start_command(vexlorn_command({fifo, plan.base}), run.program_side, "");

  slow_source_run result;
  result.before_writer = read_until(run.reader, plan.awaited_before_writer, plan.timeout_ms);
  run.writer = open(fifo.c_str(), O_WRONLY);  // the program is waiting in its open
  if (run.writer < 0) {
    fail("open " + fifo);
  }
  write_all(run.writer, plan.bytes, fifo);
  result.while_open = read_until(run.reader, plan.awaited, plan.timeout_ms);

  if (plan.reader_quits) {
    close(run.reader);
    run.reader = -1;
    // More comes from the source, which stays open: the program's next write fails.
    if (write(run.writer, plan.bytes.data(), plan.bytes.size()) < 0 && errno != EPIPE) {
      fail("write to " + fifo);
    }
    result.status = status_within(run.child, plan.timeout_ms);
    result.ended_while_open = result.status >= 0;
    if (result.ended_while_open) {
      run.child = -1;
    }
    return result;
  }
  result.status = status_within(run.child, 0);
  result.ended_while_open = result.status >= 0;
  close(run.writer);  // the end of the file: the program finishes its dump and exits
  run.writer = -1;
  char rest[4096];
  while (read(run.reader, rest, sizeof rest) > 0) {
  }
  if (!result.ended_while_open) {
    result.status = wait_for(run.child);
  }
  run.child = -1;
  return result;
}

int interrupt_restore(const std::string& folder, const std::string& output,
                      const std::string& first, int signal_number,
                      const std::vector<std::string>& prefix, const std::string* rest) {
  watched_run run;
  const std::string fifo = folder + "/slow.dump";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    fail("mkfifo " + fifo);
  }
  run.fifo = fifo;
  std::vector<std::string> command = prefix;
  const std::vector<std::string> restore =
      program_command(harness().restore_program, {"-o", output, fifo});
  command.insert(command.end(), restore.begin(), restore.end());
  run.child = fork();
  if (run.child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    redirect("/dev/null", O_WRONLY, 2);
    exec_command(command);
  }
  if (run.child < 0) {
    fail("fork");
  }
  run.writer = open(fifo.c_str(), O_WRONLY);
  if (run.writer < 0) {
    fail("open " + fifo);
  }
  write_all(run.writer, first, fifo);
  // OUTPUT is opened before the dump's first read: once the FIFO is empty, the restore is
  // under way, its new bytes' file open.
  const auto unread = [&run] {
    int count = 0;
    if (ioctl(run.writer, FIONREAD, &count) != 0) {
      fail("ioctl FIONREAD");
    }
    return count;
  };
  const auto deadline = clock_type::now() + std::chrono::seconds(10);
  while (unread() > 0 && clock_type::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(run.child, signal_number);
  if (rest != nullptr) {
    // A restore that the signal ended has no reader left: the write then fails, harmlessly.
    if (write(run.writer, rest->data(), rest->size()) < 0 && errno != EPIPE) {
      fail("write to " + fifo);
    }
    close(run.writer);
    run.writer = -1;
  }
  const int status = wait_for(run.child);
  run.child = -1;
  return status;
}

program_result run_on_failing_terminal(const command_maker& command_for, const std::string& bytes,
                                       std::size_t awaited_size, std::string& device_name) {
  watched_run run;
  int harness_side = -1;
  open_raw_terminal(harness_side, run.program_side);
  run.writer = harness_side;
  device_name = ttyname(run.program_side);
  const std::string out_path = scratch_dir() + "/failing-" + std::to_string(next_run_number());
  const std::string err_path = out_path + ".err";
  int no_watcher = -1;
  run.child = start_command(command_for(device_name), no_watcher, out_path, err_path);
  // A program that has ended is fed and waited for no more: its fault shows at once.
  int ended_status = 0;
  bool ended = false;
  const auto running = [&run, &ended, &ended_status] {
    if (!ended && waitpid(run.child, &ended_status, WNOHANG) == run.child) {
      ended = true;
    }
    return !ended;
  };
  // The hang-up discards what the device still holds: wait until the program has read it.
  // The bytes reach the device's queue soon after the write, and leave it when they are
  // read; a program that delivers before it waits shows that it read them, too.
  const auto unread = [&run] {
    int count = 0;
    if (ioctl(run.program_side, FIONREAD, &count) != 0) {
      fail("ioctl FIONREAD");
    }
    return count;
  };
  // A terminal's queue holds a few KiB, and drops what comes while it is full: the bytes go
  // in pieces that fit it, each once the one before has been read.
  constexpr std::size_t piece = 2048;
  for (std::size_t at = 0; at < bytes.size() && running(); at += piece) {
    const auto drained_by = clock_type::now() + std::chrono::seconds(10);
    while (at > 0 && unread() > 0 && running() && clock_type::now() < drained_by) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    write_all(run.writer, bytes.substr(at, piece), device_name);
  }
  const auto size_now = [&out_path] {
    std::error_code no_file_yet;
    const auto size = std::filesystem::file_size(out_path, no_file_yet);
    return no_file_yet ? 0 : size;
  };
  const auto arrived_by = clock_type::now() + std::chrono::milliseconds(200);
  while (running() && unread() == 0 && size_now() < awaited_size &&
         clock_type::now() < arrived_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto deadline = clock_type::now() + std::chrono::seconds(10);
  while (running() && unread() > 0 && size_now() < awaited_size && clock_type::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only a read that waits when the hang-up comes fails; one that starts after it reads the
  // end of the input. So the hang-up waits until the program is in that read, with nothing
  // left in the queue for a while: bytes still on their way into the queue show by then.
  need_proc();
  const std::string syscall_path = "/proc/" + std::to_string(run.child) + "/syscall";
  const auto reading = [&syscall_path] {
    std::ifstream in(syscall_path);
    long number = -1;
    return (in >> number) && number == SYS_read;
  };
  auto waiting_since = clock_type::now();
  while (running() && clock_type::now() < deadline &&
         clock_type::now() - waiting_since < std::chrono::milliseconds(20)) {
    if (unread() > 0 || !reading()) {
      waiting_since = clock_type::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(run.writer);  // the hang-up: the program's waiting read fails
  run.writer = -1;
  program_result result;
  result.status = ended ? decode_status(ended_status) : wait_for(run.child);
  run.child = -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}
