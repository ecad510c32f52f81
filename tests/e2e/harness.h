// Runs the Rawpeel executable as a user would, and the programs that read
// what it wrote. RAWPEEL_EXE names the executable; RAWPEEL_RUNNER, when set,
// is the program that runs it (an emulator); RAWPEEL_EOL=crlf expects the
// console lines of such a platform.
#ifndef RAWPEEL_TESTS_E2E_HARNESS_H_
#define RAWPEEL_TESTS_E2E_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "scratch_folder.h"
#include "test_files.h"

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct Redirection {
  std::string stdout_path;  // empty: a file that is read back
  // Standard output is a pipe whose reader has gone before the program
  // starts, as in `program | true` once true has ended; nothing is read
  // back.
  bool stdout_reader_gone = false;
  std::string stdin_path = "/dev/null";
  // Limits of the program's own, as `ulimit -f`, `ulimit -v` and
  // `ulimit -n` set them; 0: none.
  std::uint64_t file_size_limit = 0;
  std::uint64_t memory_limit = 0;
  std::uint64_t open_files_limit = 0;
};

// Every program that a test runs is killed after this long, so that a
// fault fails the test instead of hanging it.
constexpr int kProgramTimeoutSeconds = 60;

// Runs `argv` in `dir`; its standard error is always read back. A program
// that outlives kProgramTimeoutSeconds is killed, and its status is -1.
RunResult run_program(const std::string& dir, const std::vector<std::string>& argv,
                      const Redirection& redirection = {});

// Starts `argv` in `dir` as run_program does, without waiting for it.
pid_t start_program(const std::string& dir, const std::vector<std::string>& argv,
                    const Redirection& redirection = {});

// Waits for a program that start_program started in `dir`, as run_program
// does.
RunResult finish_program(const std::string& dir, pid_t pid,
                         const Redirection& redirection = {});

// Writes `bytes` into the FIFO `path` from a child process, as a recorder
// piping its recording would; wait for it with waitpid.
pid_t feed_fifo(const std::string& path, const Bytes& bytes);

// Writes `bytes` into the FIFO `path` in 64 KiB pieces, one every 5 ms, as a
// slow recorder would, from a child; wait for it with waitpid.
pid_t feed_slowly(const std::string& path, const Bytes& bytes);

// Writes `bytes` into the FIFO `path` in 64 KiB pieces spread over about
// `seconds`, as a slow disk or network share would deliver them, from a
// child; wait for it with waitpid.
pid_t feed_over(const std::string& path, const Bytes& bytes, double seconds);

// Writes `bytes` into the FIFO `path` from a child, then holds it open and
// sends nothing more, as a recorder that went quiet; kill it when done.
pid_t send_then_go_quiet(const std::string& path, const Bytes& bytes);

// Copies what arrives in the FIFO `path` into the file `copy`, from a
// child; wait for it with waitpid.
pid_t drain_fifo(const std::string& path, const std::string& copy);

// The command line that runs tests/e2e/read_back.py with `args`.
std::vector<std::string> read_back_argv(const std::vector<std::string>& args);

// Lines of text, split at their breaks.
std::vector<std::string> split_lines(const std::string& text);

// The expected console text: `texts` each ended by the platform's line break.
std::string lines(const std::vector<std::string>& texts);

// A scratch folder of its own for each test, where the tool runs, with TZ
// set to UTC.
class Rawpeel : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string path(const std::string& name) const { return scratch_.path(name); }
  // Runs the tool with `args`.
  RunResult run(const std::vector<std::string>& args,
                const Redirection& redirection = {}) const;
  // The command line that runs the tool with `args`.
  static std::vector<std::string> tool_argv(const std::vector<std::string>& args);
  // Runs tests/e2e/read_back.py on a file of this folder; its one JSON line.
  std::string read_back(const std::string& kind, const std::string& name,
                        const std::string& raw_name = "") const;
  // Calls `attempt` under memory limits, as `ulimit -v` sets them, from
  // `lowest` to `highest` by `step`, with the limit and the redirection that
  // sets it; false from `attempt` stops the steps. Below some limit the tool
  // cannot start at all (its loader or its C++ runtime fails before the
  // tool's first line of code), and one that starts under a limit starts
  // under every larger one: the limits below the first under which
  // `--version` runs are skipped.
  void under_rising_memory_limits(
      std::uint64_t lowest, std::uint64_t highest, std::uint64_t step,
      const std::function<bool(std::uint64_t limit, const Redirection& limited)>& attempt)
      const;

  const ScratchFolder scratch_;
  const std::string dir_ = scratch_.path();
};

// 8 channels in the global header, 2 in the channel table, 500 Hz, and the
// report it gives.
DdfRecording example_recording();
extern const std::vector<std::string> kExampleReport;
std::vector<std::string> report_then(const std::string& line);

#endif  // RAWPEEL_TESTS_E2E_HARNESS_H_
