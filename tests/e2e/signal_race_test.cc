// A signal that comes just before the run starts to wait, or while it waits,
// ends the run: never lost in the moment between the run's look for one and
// the wait, whatever the wait is for.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ddf_builder.h"
#include "default_signals.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

// How a run comes to wait.
struct Wait {
  const char* what;
  std::vector<std::string> args;
  // The bytes of a pipe given as standard input, which then stays open with
  // nothing more in it; none: standard input is /dev/null.
  Bytes quiet_input;
  bool stdin_is_quiet_pipe = false;
  // The run stops before its output is claimed, so none is left.
  bool leaves_no_output = true;
};

// Starts `argv_strings` in `dir`, its console thrown away; with `quiet`
// set, its standard input is the read end of a pipe that holds `bytes` and
// whose write end stays open in this process, in `*writer`.
pid_t start_quietly(const std::string& dir, std::vector<std::string> argv_strings,
                    const Bytes& bytes, bool quiet, int* writer) {
  int input[2] = {-1, -1};
  if (quiet) {
    if (pipe(input) != 0) return -1;
    // A small header fits the pipe's buffer: the write does not wait.
    if (write(input[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return -1;
  }
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = quiet ? input[0] : open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (quiet) close(input[1]);
    use_default_signal_actions();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (quiet) {
    close(input[0]);
    *writer = input[1];
  }
  return pid;
}

// Waits up to `limit` for `pid` to end; its status as a shell shows it, or
// -1 when it had to be killed.
int wait_at_most(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -2;
}

// True once `pid` sleeps: the kernel shows it waiting, not running.
bool asleep(pid_t pid) {
  const Bytes stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text(stat.begin(), stat.end());
  const std::size_t name_end = text.rfind(") ");
  return name_end != std::string::npos && name_end + 2 < text.size() &&
         text[name_end + 2] == 'S';
}

// How long the tool takes, on this machine as loaded as it is now, from its
// start to its wait: the median of a few starts, each watched until it
// sleeps, then killed. The signals of the tries then fall before, around
// and after the moment it starts to wait.
std::chrono::microseconds time_to_wait(const std::string& dir,
                                       const std::vector<std::string>& argv,
                                       const Bytes& bytes, bool quiet) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::chrono::microseconds> times;
  for (int start = 0; start < 5; ++start) {
    int writer = -1;
    const auto started = Clock::now();
    const pid_t tool = start_quietly(dir, argv, bytes, quiet, &writer);
    bool ended = false;
    while (!ended && !asleep(tool) && Clock::now() - started < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ended = waitpid(tool, nullptr, WNOHANG) == tool;
    }
    times.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started));
    if (!ended) {
      kill(tool, SIGKILL);
      waitpid(tool, nullptr, 0);
    }
    if (writer >= 0) close(writer);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Each way to wait, tried many times with SIGTERM sent after a random delay
// of up to one and a half times the tool's time to its wait: before its
// handler is in place (the default action ends it, with the same status),
// just before it waits, and while it waits. Where a signal can fall between
// the run's look for one and its wait, a few runs in a hundred wait for
// ever; a run still there seconds after its signal fails the test at once.
TEST_F(Rawpeel, ASignalJustBeforeARunWaitsIsNeverLost) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals and FIFOs";
  const DdfRecording recording = example_recording();
  const Bytes header = ddf_header_bytes(recording);
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(4000)));
  for (const char* fifo : {"in.fifo", "out.fifo", "plot.fifo"})
    ASSERT_EQ(mkfifo(path(fifo).c_str(), 0644), 0);
  const Bytes half_header(header.begin(), header.begin() + 10);
  Bytes header_and_frames = header;
  const Bytes frames = sample_bytes(8000);
  header_and_frames.insert(header_and_frames.end(), frames.begin(), frames.end());

  const std::vector<Wait> waits = {
      {"for the writer of the input FIFO", {"in.fifo", "out.raw"}, {}, false, true},
      {"for the reader of the output FIFO",
       {"--format=npy", "in.ddf", "out.fifo"},
       {},
       false,
       true},
      {"for the reader of the plot's FIFO",
       {"--plot", "plot.fifo", "in.ddf", "out.raw"},
       {},
       false,
       true},
      {"for the second of two inputs to --info",
       {"--info", "in.ddf", "in.fifo"},
       {},
       false,
       true},
      {"for the rest of a header from a quiet pipe",
       {"--json", "/dev/stdin", "out.raw"},
       half_header,
       true,
       true},
      {"for more frames from a quiet pipe",
       {"/dev/stdin", "out.raw"},
       header_and_frames,
       true,
       false},
  };
  // Where the tool starts slowly (a sanitizer's build, a loaded machine),
  // each way gets fewer tries, so that the test ends within its time.
  constexpr int kTries = 70;
  constexpr auto kTimePerWait = std::chrono::seconds(10);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (const Wait& wait : waits) {
    const std::chrono::microseconds ready = time_to_wait(
        dir_, tool_argv(wait.args), wait.quiet_input, wait.stdin_is_quiet_pipe);
    std::remove(path("out.raw").c_str());
    std::uniform_int_distribution<long> delay_us(0, ready.count() * 3 / 2);
    const auto give_up = std::chrono::steady_clock::now() + kTimePerWait;
    for (int attempt = 0; attempt < kTries && std::chrono::steady_clock::now() < give_up;
         ++attempt) {
      int writer = -1;
      const pid_t tool = start_quietly(dir_, tool_argv(wait.args), wait.quiet_input,
                                       wait.stdin_is_quiet_pipe, &writer);
      ASSERT_GT(tool, 0) << wait.what;
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      kill(tool, SIGTERM);
      const int status = wait_at_most(tool, std::chrono::seconds(10));
      if (writer >= 0) close(writer);
      ASSERT_NE(status, -1) << "still waiting " << wait.what << " after SIGTERM, try "
                            << attempt << " of seed " << seed;
      ASSERT_EQ(status, 143) << wait.what << ", try " << attempt << " of seed " << seed;
      if (wait.leaves_no_output) {
        ASSERT_FALSE(file_exists(path("out.raw"))) << wait.what << ", try " << attempt;
      }
      std::remove(path("out.raw").c_str());
    }
  }
}

}  // namespace
