// Memory that runs out anywhere in a run: every allocation of a whole run is
// made to fail in turn, the first, the second, and so on, until the run
// needs no more than it is given. Wherever it fails, the run answers "Out of
// memory" (in JSON when asked) with status 1 and leaves the user's files as
// they were: whatever the copy, the output, the plot and the reports need
// is allocated before any file is changed.
//
// This program replaces operator new for the whole process, so it is a test
// program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "run.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// Allocations that succeed before one fails; negative: no limit.
long allocations_left = -1;
bool allocation_refused = false;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_left == 0) {
    allocation_refused = true;
    throw std::bad_alloc();
  }
  if (allocations_left > 0) --allocations_left;
  void* memory = std::malloc(size > 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace {

struct Outcome {
  int status = -1;
  std::string console;
  bool refused = false;  // an allocation was refused
};

// Runs the tool in this process with `args`, the `allowed`-th allocation
// and every later one refused (none when negative).
Outcome run_with_allocations(const std::vector<std::string>& args, long allowed) {
  std::vector<const char*> argv = {"Rawpeel"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* console = scratch_stream();
  Outcome outcome;
  allocation_refused = false;
  allocations_left = allowed;
  outcome.status = run_rawpeel(static_cast<int>(argv.size()), argv.data(), console);
  allocations_left = -1;
  outcome.refused = allocation_refused;
  outcome.console = text_of(console);
  std::fclose(console);
  return outcome;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct RunCase {
  const char* label;
  std::vector<std::string> options;  // before the input and output names
  const char* output;
  bool output_exists;  // it holds "PRECIOUS" before the run, or an old store
  bool json;
  bool store = false;  // a folder: a Zarr store
};

// The files of a folder, each by its path from there with its bytes, in
// one text; that of a file.
Bytes output_bytes(const std::string& output) {
  if (!std::filesystem::is_directory(output)) return read_file(output);
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(output)) {
    const std::string name = std::filesystem::relative(entry.path(), output).string();
    files[name] = entry.is_regular_file() ? read_file(entry.path().string()) : Bytes();
  }
  Bytes bytes;
  for (const auto& [name, content] : files) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back('\n');
    bytes.insert(bytes.end(), content.begin(), content.end());
    bytes.push_back('\n');
  }
  return bytes;
}

void PrintTo(const RunCase& run_case, std::ostream* out) { *out << run_case.label; }

class OutOfMemory : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    DdfRecording recording;
    recording.channel_count = 3;
    write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(3 * 2 * 700 + 1)));
  }
  std::string path(const std::string& name) const { return scratch_.path(name); }

  const ScratchFolder scratch_;
  const std::string dir_ = scratch_.path();
};

const Bytes kPrecious = {'P', 'R', 'E', 'C', 'I', 'O', 'U', 'S'};
const Bytes kOldPlot = {'<', 's', 'v', 'g', '/', '>'};

TEST_P(OutOfMemory, LeavesEveryFileAsItWas) {
  const RunCase& c = GetParam();
  std::vector<std::string> args = c.options;
  const bool plots = std::find(args.begin(), args.end(), "--plot") != args.end();
  for (std::string& arg : args)
    if (arg == "plot.svg") arg = path(arg);
  args.push_back(path("in.ddf"));
  args.push_back(path(c.output));

  // What the run writes when memory suffices.
  const Outcome whole = run_with_allocations(args, -1);
  ASSERT_EQ(whole.status, 0) << whole.console;
  const Bytes whole_output = output_bytes(path(c.output));
  const Bytes whole_plot = plots ? read_file(path("plot.svg")) : Bytes();
  // An old store, of other chunks, kept aside to be put back before each
  // run.
  const std::string old_store = dir_ + "_old.zarr";
  std::filesystem::remove_all(old_store);
  if (c.store && c.output_exists) {
    std::vector<std::string> old_args = {"--format=zarr", "--chunk=100", path("in.ddf"),
                                         old_store};
    ASSERT_EQ(run_with_allocations(old_args, -1).status, 0);
  }
  const Bytes kept = !c.store          ? kPrecious
                     : c.output_exists ? output_bytes(old_store)
                                       : Bytes();

  const auto set_up_files = [&] {
    std::filesystem::remove_all(path(c.output));
    if (c.output_exists && c.store)
      std::filesystem::copy(old_store, path(c.output),
                            std::filesystem::copy_options::recursive);
    else if (c.output_exists)
      write_file(path(c.output), kPrecious);
    if (plots) write_file(path("plot.svg"), kOldPlot);
  };
  set_up_files();
  const std::vector<std::string> names_before = names_in(dir_);

  long failures = 0;
  for (long allowed = 0;; ++allowed) {
    set_up_files();
    const Outcome outcome = run_with_allocations(args, allowed);
    const std::string at =
        std::string(c.label) + ", allocation " + std::to_string(allowed);
    if (!outcome.refused) {
      // Memory sufficed: the run is the whole run.
      EXPECT_EQ(outcome.status, 0) << at;
      EXPECT_EQ(outcome.console, whole.console) << at;
      EXPECT_TRUE(output_bytes(path(c.output)) == whole_output) << at;
      if (plots) {
        EXPECT_TRUE(read_file(path("plot.svg")) == whole_plot) << at;
      }
      break;
    }
    ++failures;
    EXPECT_EQ(outcome.status, 1) << at << "\n" << outcome.console;
    if (c.json) {
      EXPECT_EQ(outcome.console.rfind("{\"rawpeel_version\": ", 0), 0u) << at;
      EXPECT_TRUE(ends_with(outcome.console, "\"error\": \"Out of memory\"}\n"))
          << at << "\n"
          << outcome.console;
      EXPECT_EQ(std::count(outcome.console.begin(), outcome.console.end(), '\n'), 1)
          << at;
    } else {
      EXPECT_TRUE(ends_with(outcome.console, "Out of memory\n")) << at << "\n"
                                                                 << outcome.console;
    }
    EXPECT_EQ(names_in(dir_), names_before) << at;
    if (c.output_exists) {
      EXPECT_TRUE(output_bytes(path(c.output)) == kept) << at;
    }
    if (plots) {
      EXPECT_TRUE(read_file(path("plot.svg")) == kOldPlot) << at;
    }
    if (HasFailure()) break;  // one allocation is enough to show the fault
  }
  EXPECT_GT(failures, 0);
  std::filesystem::remove_all(old_store);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAllocation, OutOfMemory,
    ::testing::Values(
        RunCase{"raw", {}, "out.raw", true, false},
        RunCase{"npy_selection_plot_json",
                {"--json", "--format=npy", "--channels", "3,1-2", "--start", "5f",
                 "--plot", "plot.svg"},
                "out.npy",
                true,
                true},
        RunCase{"new_wav_unsigned_plot",
                {"--format=wav", "--unsigned", "--channels", "2,2", "--plot", "plot.svg"},
                "new.wav",
                false,
                false},
        RunCase{"json_new_raw", {"--json", "--duration", "0.1"}, "new.raw", false, true},
        // Records of its own, their header rewritten, and the report's
        // fields of the format and of the channels.
        RunCase{"edf_described_plot_json",
                {"--json", "--format=edf", "--unsigned", "--unit=uV", "--gain=0.5",
                 "--channels", "3,1", "--plot", "plot.svg"},
                "out.edf",
                true,
                true},
        // A folder built beside its name, its chunks written by threads of
        // its own, and put in place of an old store.
        RunCase{"zarr_json",
                {"--json", "--format=zarr", "--threads=1", "--chunk=500,2"},
                "out.zarr",
                false,
                true,
                true},
        RunCase{"zarr_over_old_store_json",
                {"--json", "--format=zarr", "--threads=1", "--chunk=500,2"},
                "out.zarr",
                true,
                true,
                true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.label; });

}  // namespace
