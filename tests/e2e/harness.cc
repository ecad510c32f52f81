/*
 * Runs programs in forked children for the end-to-end tests, plays the other end of their FIFOs,
 * and collects exit status and output. start_program sends the child's output to .stdout and
 * .stderr in the run folder, and finish_program waits and then reads them back, so both calls need
 * the same folder and redirection, and two overlapping runs in one folder would share those files.
 * The FIFO helpers return the pid of a child that the caller has to reap. The fixture's methods
 * build a command line from environment variables and go through run_program.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "default_signals.h"
#include "test_files.h"

namespace {

// A variable set to the empty string counts as unset, so an empty RAWPEEL_RUNNER means no runner.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string slurp(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Waits at most `seconds` for `pid` to end; true when it has, with its wait
// status. The process's own descriptor wakes the wait as it ends, so that
// a run of a few milliseconds is not charged a poll's interval; where the
// kernel has none, the status is polled every 10 ms.
bool wait_for_end(pid_t pid, int seconds, int* wait_status) {
#ifdef SYS_pidfd_open
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    pollfd ended = {process, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&ended, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    close(process);
    // The descriptor only signals the end; waitpid still has to reap the child and fetch its
    // status.
    if (ready > 0) return waitpid(pid, wait_status, 0) == pid;
    // On a timeout the child is left unreaped, so its pid still belongs to it and finish_program
    // can kill it. A failed poll falls through to the ticks below.
    if (ready == 0) return false;
  }
#endif
  for (int tick = 0; tick < seconds * 100; ++tick) {
    if (waitpid(pid, wait_status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

pid_t start_program(const std::string& dir, const std::vector<std::string>& argv_strings,
                    const Redirection& redirection) {
  const std::string out_path = dir + "/.stdout";
  const std::string err_path = dir + "/.stderr";
  // execvp wants writable char pointers ended by a null one. They point into this copy, which must
  // stay unchanged as long as argv is used.
  std::vector<std::string> arguments = argv_strings;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& s : arguments) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const std::string target =
        redirection.stdout_path.empty() ? out_path : redirection.stdout_path;
    // The streams are opened before chdir, so relative redirection paths start from the test
    // runner's folder, not from `dir`.
    const int in = open(redirection.stdin_path.c_str(), O_RDONLY);
    int out = -1;
    int ends[2] = {-1, -1};
    // With the read end closed, a write to the pipe raises SIGPIPE, or fails with EPIPE where that
    // signal is ignored.
    if (!redirection.stdout_reader_gone)
      out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (pipe(ends) == 0 && close(ends[0]) == 0)
      out = ends[1];
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    if (redirection.open_files_limit > 0) {
      // Only the three standard streams are left open, whatever the test's
      // runner left it, so that the limit counts from them.
      bool closed = false;
#ifdef SYS_close_range
      closed = syscall(SYS_close_range, 3U, ~0U, 0U) == 0;
#endif
      // If close_range is absent or fails, descriptors 3 to 1023 are closed singly; closing one
      // that is not open just returns an error.
      for (int descriptor = 3; !closed && descriptor < 1024; ++descriptor)
        close(descriptor);
    }
    // Limits survive exec. They are set only after the streams are open, with soft and hard values
    // equal so that an unprivileged program cannot raise them.
    if (redirection.file_size_limit > 0) {
      const rlimit limit = {redirection.file_size_limit, redirection.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (redirection.memory_limit > 0) {
      const rlimit limit = {redirection.memory_limit, redirection.memory_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    // A limit of 4 permits descriptors 0 to 3: the three standard streams and one more file.
    if (redirection.open_files_limit > 0) {
      const rlimit limit = {redirection.open_files_limit, redirection.open_files_limit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // An ignored signal stays ignored across exec, while a handled one reverts to its default, so
    // signal actions must be settled here, in the child.
    use_default_signal_actions();
    // execvp returns only on failure, which the test then sees as status 127. A relative program
    // path containing a slash is resolved from `dir`, since chdir has already run.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

RunResult finish_program(const std::string& dir, pid_t pid,
                         const Redirection& redirection) {
  RunResult result;
  int wait_status = 0;
  const bool ended = pid > 0 && wait_for_end(pid, kProgramTimeoutSeconds, &wait_status);
  // The pid test matters when fork failed: kill with -1 would signal every process the user may
  // signal. The status then stays -1.
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wait_status, 0);
    ADD_FAILURE() << "killed after " << kProgramTimeoutSeconds << " s";
  } else if (ended && WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (ended && WIFSIGNALED(wait_status)) {
    // This is the shell's convention: a program ended by SIGTERM, signal 15, gives 143.
    result.status = 128 + WTERMSIG(wait_status);
  }
  // When output went elsewhere, a .stdout in the folder could only come from an earlier run, so it
  // is not read.
  if (redirection.stdout_path.empty() && !redirection.stdout_reader_gone)
    result.out = slurp(dir + "/.stdout");
  result.err = slurp(dir + "/.stderr");
  return result;
}

RunResult run_program(const std::string& dir, const std::vector<std::string>& argv,
                      const Redirection& redirection) {
  return finish_program(dir, start_program(dir, argv, redirection), redirection);
}

pid_t feed_fifo(const std::string& path, const Bytes& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kProgramTimeoutSeconds);  // the run may never open the FIFO
    const int fifo = open(path.c_str(), O_WRONLY);
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop resumes at `done`. The child exits with
    // 0 only if everything was written.
    while (fifo >= 0 && done < bytes.size()) {
      const ssize_t count = write(fifo, bytes.data() + done, bytes.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    _exit(done == bytes.size() ? 0 : 1);
  }
  return pid;
}

namespace {

constexpr std::size_t kFeedPiece = 65536;

// Writes `bytes` into the FIFO `path` in pieces of kFeedPiece bytes, with a
// pause of `pause` microseconds after each, from a child.
pid_t feed_in_pieces(const std::string& path, const Bytes& bytes, useconds_t pause) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kProgramTimeoutSeconds);  // the run may never open the FIFO
    const int fifo = open(path.c_str(), O_WRONLY);
    // 100000 bytes go out as 65536 and then 34464; `done` still advances by a full piece, which
    // ends the loop.
    for (std::size_t done = 0; fifo >= 0 && done < bytes.size(); done += kFeedPiece) {
      const std::size_t size = std::min(kFeedPiece, bytes.size() - done);
      if (write(fifo, bytes.data() + done, size) != static_cast<ssize_t>(size)) _exit(1);
      usleep(pause);
    }
    _exit(0);
  }
  return pid;
}

}  // namespace

pid_t feed_slowly(const std::string& path, const Bytes& bytes) {
  return feed_in_pieces(path, bytes, 5000);
}

pid_t feed_over(const std::string& path, const Bytes& bytes, double seconds) {
  // The pause is the total time divided by the number of pieces: 1 MiB over 2 s is 16 pieces, each
  // followed by 125000 microseconds. The size is a divisor, so `bytes` must not be empty.
  return feed_in_pieces(
      path, bytes,
      static_cast<useconds_t>(seconds * 1e6 * static_cast<double>(kFeedPiece) /
                              static_cast<double>(bytes.size())));
}

pid_t send_then_go_quiet(const std::string& path, const Bytes& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kProgramTimeoutSeconds);
    const int fifo = open(path.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fifo >= 0 && done < bytes.size()) {
      const ssize_t count = write(fifo, bytes.data() + done, bytes.size() - done);
      if (count <= 0) _exit(1);
      done += static_cast<std::size_t>(count);
    }
    // While this child holds the FIFO open, the reader gets no end of file. The caller's kill or
    // the alarm ends the pause.
    pause();
    _exit(0);
  }
  return pid;
}

pid_t drain_fifo(const std::string& path, const std::string& copy) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kProgramTimeoutSeconds);  // the run may never open the FIFO
    const int fifo = open(path.c_str(), O_RDONLY);
    const int file = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char chunk[65536];
    ssize_t count = 0;
    // read returns 0 once the last writer has closed the FIFO, which ends the copy.
    while (fifo >= 0 && (count = read(fifo, chunk, sizeof chunk)) > 0)
      if (write(file, chunk, static_cast<std::size_t>(count)) != count) _exit(1);
    _exit(0);
  }
  return pid;
}

std::vector<std::string> read_back_argv(const std::vector<std::string>& args) {
  const std::string script = RAWPEEL_E2E_DIR "/read_back.py";
  std::vector<std::string> argv = {"/usr/bin/python3", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Text after the last '\n' is dropped, so "a\nb" gives only "a"; empty lines are kept, and so is a
// '\r' before the break.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start))
    result.push_back(text.substr(start, end - start));
  return result;
}

std::string lines(const std::vector<std::string>& texts) {
  const std::string eol = env_or("RAWPEEL_EOL", "lf") == "crlf" ? "\r\n" : "\n";
  std::string joined;
  for (const std::string& text : texts) joined += text + eol;
  return joined;
}

// Children inherit this through fork. The POSIX form "UTC0" spells out a zero offset and needs no
// time zone database.
void Rawpeel::SetUp() { setenv("TZ", "UTC0", 1); }

std::vector<std::string> Rawpeel::tool_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  const std::string runner = env_or("RAWPEEL_RUNNER", "");
  // The runner has to come first: it becomes the program executed, and the tool's path its first
  // argument.
  if (!runner.empty()) argv.push_back(runner);
  argv.push_back(env_or("RAWPEEL_EXE", RAWPEEL_EXE_PATH));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult Rawpeel::run(const std::vector<std::string>& args,
                       const Redirection& redirection) const {
  return run_program(dir_, tool_argv(args), redirection);
}

std::string Rawpeel::read_back(const std::string& kind, const std::string& name,
                               const std::string& raw_name) const {
  std::vector<std::string> argv = read_back_argv({kind, name});
  if (!raw_name.empty()) argv.push_back(raw_name);
  const RunResult result = run_program(dir_, argv);
  // ASSERT_EQ cannot be used in a function that returns a value, so a failure is recorded and the
  // output is returned regardless.
  EXPECT_EQ(result.status, 0) << kind << " " << name << ":\n" << result.err;
  return result.out;
}

void Rawpeel::under_rising_memory_limits(
    std::uint64_t lowest, std::uint64_t highest, std::uint64_t step,
    const std::function<bool(std::uint64_t limit, const Redirection& limited)>& attempt)
    const {
  bool starts = false;
  for (std::uint64_t limit = lowest; limit <= highest; limit += step) {
    Redirection limited;
    limited.memory_limit = limit;
    // Once one start has succeeded, the probe is skipped. With limits 10 to 40 by 10 and a first
    // start at 30, `attempt` gets 30 and 40; if no limit allows a start, it is not called. `step`
    // must not be 0.
    if (!starts && run({"--version"}, limited).status != 0) continue;
    starts = true;
    if (!attempt(limit, limited)) return;
  }
}

DdfRecording example_recording() {
  DdfRecording recording;
  recording.global_channel_count = 8;
  recording.channel_count = 2;
  recording.sample_interval = 0.002;
  recording.time_stamp = 1700000000;
  return recording;
}

// These lines mirror example_recording and must change with it: 1 / 0.002 is 500, and the date is
// 1700000000 in UTC, which relies on the TZ set in SetUp.
const std::vector<std::string> kExampleReport = {
    "Number of channels (global header): 8",
    "Sampling frequency:        500",
    "Tue Nov 14 22:13:20 2023",
    "",
    "Number of channels: 2",
};

std::vector<std::string> report_then(const std::string& line) {
  std::vector<std::string> texts = kExampleReport;
  texts.push_back(line);
  return texts;
}
