// Runs the Rawpeel executable as a user would, and the programs that read
// what it wrote. RAWPEEL_EXE names the executable; RAWPEEL_RUNNER, when set,
// is the program that runs it (an emulator); RAWPEEL_EOL=crlf expects the
// console lines of such a platform.
#ifndef RAWPEEL_TESTS_E2E_HARNESS_H_
#define RAWPEEL_TESTS_E2E_HARNESS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ddf_builder.h"

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct Redirection {
  std::string stdout_path;  // empty: a file that is read back
  std::string stdin_path = "/dev/null";
};

// Runs `argv` in `dir`; its standard error is always read back.
RunResult run_program(const std::string& dir, const std::vector<std::string>& argv,
                      const Redirection& redirection = {});

// The expected console text: `texts` each ended by the platform's line break.
std::string lines(const std::vector<std::string>& texts);

// A folder of its own for each test, with TZ set to UTC.
class Rawpeel : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Runs the tool with `args`.
  RunResult run(const std::vector<std::string>& args,
                const Redirection& redirection = {}) const;
  // Runs tests/read_back.py on a file of this folder; its one JSON line.
  std::string read_back(const std::string& kind, const std::string& name,
                        const std::string& raw_name = "") const;

  std::string dir_;
};

// 8 channels in the global header, 2 in the channel table, 500 Hz, and the
// report it gives.
DdfRecording example_recording();
extern const std::vector<std::string> kExampleReport;
std::vector<std::string> report_then(const std::string& line);

#endif  // RAWPEEL_TESTS_E2E_HARNESS_H_
