// What a failure, a refusal or an interruption leaves behind: the user's
// files as they were, or as true as they can be made, and a status that
// says what happened.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The names in the test's folder, but the harness's own.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdout" && name != ".stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

TEST_F(Rawpeel, RefusedPlotLeavesTheOutputAsItWas) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  const Bytes precious = text_bytes("PRECIOUS");
  write_file(path("o.raw"), precious);
  ASSERT_EQ(link(path("o.raw").c_str(), path("hard.raw").c_str()), 0);
  ASSERT_EQ(symlink("o.raw", path("soft.raw").c_str()), 0);
  for (const std::string plot :
       {"o.raw", "./o.raw", "hard.raw", "soft.raw", "no-folder/plot.svg"}) {
    const RunResult result = run({"--plot", plot, "in.ddf", "o.raw"});
    EXPECT_EQ(result.status, 1) << plot;
    EXPECT_EQ(result.out, lines(report_then("Cannot create " + plot))) << plot;
    EXPECT_TRUE(read_file(path("o.raw")) == precious) << plot;
  }
  // An output that did not exist is not left behind by the refusal.
  EXPECT_EQ(run({"--plot", "no-folder/plot.svg", "in.ddf", "new.raw"}).status, 1);
  EXPECT_FALSE(file_exists(path("new.raw")));
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"hard.raw", "in.ddf", "o.raw", "soft.raw"}));
}

// A refused run removes the file it created, also where a link, or a chain
// of them, led it: the file at the end goes, and the links stay.
TEST_F(Rawpeel, RefusedRunRemovesTheFileItCreatedThroughALink) {
  if (under_emulator()) GTEST_SKIP() << "POSIX links";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("target.raw", path("link.raw").c_str()), 0);
  ASSERT_EQ(symlink("link.raw", path("chain.raw").c_str()), 0);
  ASSERT_EQ(symlink("../far.raw", path("sub/link.raw").c_str()), 0);
  for (const std::string link : {"link.raw", "chain.raw", "sub/link.raw"}) {
    // The plot would be drawn over the input.
    const RunResult result = run({"--plot", "in.ddf", "in.ddf", link});
    EXPECT_EQ(result.status, 1) << link;
    EXPECT_EQ(result.out, lines(report_then("Cannot create in.ddf"))) << link;
  }
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"chain.raw", "in.ddf", "link.raw", "sub"}));
  EXPECT_EQ(names_in(path("sub")), std::vector<std::string>({"link.raw"}));

  // A run that goes on writes the file at the end of the chain.
  EXPECT_EQ(run({"in.ddf", "chain.raw"}).status, 0);
  EXPECT_TRUE(read_file(path("target.raw")) == sample_bytes(400));
  EXPECT_TRUE(std::filesystem::is_symlink(path("chain.raw")));
}

TEST_F(Rawpeel, PlotIsReplacedWholeAndOnlyAfterASuccessfulCopy) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  const Bytes old_plot = text_bytes("<svg>an older picture</svg>");
  write_file(path("plot.svg"), old_plot);
  ASSERT_EQ(symlink("plot.svg", path("link.svg").c_str()), 0);

  // Windows follows no POSIX link: there the plot is named directly.
  const std::string plot = under_emulator() ? "plot.svg" : "link.svg";

  // The copy fails: a full disk.
  RunResult result = run({"--json", "--plot", plot, "in.ddf", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write /dev/full")")) << result.out;
  EXPECT_TRUE(read_file(path("plot.svg")) == old_plot);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>({"in.ddf", "link.svg", "plot.svg"}));

  // The picture cannot be written: its device is full at the close.
  result = run({"--json", "--plot", "/dev/full", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write /dev/full")")) << result.out;

  // A success replaces the file the link leads to, and keeps the link.
  result = run({"--plot", plot, "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.svg")));
  EXPECT_TRUE(contains(read_back("svg", "plot.svg"), R"("png": true)"));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>({"in.ddf", "link.svg", "out.raw",
                                                      "plot.svg", "plot.svg.png"}));
}

// A plot name that is a chain of links: the picture replaces, or creates,
// the file at the chain's end, and every link stays a link.
TEST_F(Rawpeel, PlotThroughAChainOfLinksWritesTheFileAtItsEnd) {
  if (under_emulator()) GTEST_SKIP() << "POSIX links";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  write_file(path("plot.svg"), text_bytes("<svg>an older picture</svg>"));
  ASSERT_EQ(symlink("second.svg", path("first.svg").c_str()), 0);
  ASSERT_EQ(symlink("plot.svg", path("second.svg").c_str()), 0);
  ASSERT_EQ(mkdir(path("pictures").c_str(), 0755), 0);
  ASSERT_EQ(symlink("pictures/next.svg", path("new.svg").c_str()), 0);
  ASSERT_EQ(symlink("made.svg", path("pictures/next.svg").c_str()), 0);
  for (const std::string plot : {"first.svg", "new.svg"}) {
    const RunResult result = run({"--plot", plot, "in.ddf", "out.raw"});
    EXPECT_EQ(result.status, 0) << plot;
    EXPECT_EQ(result.out, lines(kExampleReport)) << plot;
  }
  for (const char* link : {"first.svg", "second.svg", "new.svg", "pictures/next.svg"})
    EXPECT_TRUE(std::filesystem::is_symlink(path(link))) << link;
  EXPECT_TRUE(contains(read_back("svg", "plot.svg"), R"("png": true)"));
  EXPECT_TRUE(contains(read_back("svg", "pictures/made.svg"), R"("png": true)"));

  // A loop leads to no file: refused before the output is touched.
  ASSERT_EQ(symlink("loop-b.svg", path("loop-a.svg").c_str()), 0);
  ASSERT_EQ(symlink("loop-a.svg", path("loop-b.svg").c_str()), 0);
  write_file(path("out.raw"), text_bytes("PRECIOUS"));
  const RunResult result = run({"--plot", "loop-a.svg", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create loop-a.svg")));
  EXPECT_TRUE(read_file(path("out.raw")) == text_bytes("PRECIOUS"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop-a.svg")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("loop-b.svg")));
}

// A plot whose final rename would fail is refused before the output is
// touched: a name longer than its folder allows (the new file beside it has
// a shortened name, so only the rename would find out), also at the end of a
// link. A name of the longest length allowed is no refusal.
TEST_F(Rawpeel, PlotNameTooLongIsRefusedBeforeTheOutputChanges) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  write_file(path("out.raw"), text_bytes("PRECIOUS"));
  const std::string too_long = std::string(252, 'b') + ".svg";  // 256 bytes
  std::vector<std::string> refused = {too_long};
  if (!under_emulator()) {
    ASSERT_EQ(symlink(too_long.c_str(), path("long.svg").c_str()), 0);
    refused.emplace_back("long.svg");
  }
  for (const std::string& plot : refused) {
    const RunResult result = run({"--plot", plot, "in.ddf", "out.raw"});
    EXPECT_EQ(result.status, 1) << plot;
    EXPECT_EQ(result.out, lines(report_then("Cannot create " + plot))) << plot;
    EXPECT_TRUE(read_file(path("out.raw")) == text_bytes("PRECIOUS")) << plot;
  }
  std::vector<std::string> names = {"in.ddf", "out.raw"};
  if (!under_emulator()) {
    names.emplace_back("long.svg");
    // Windows' new file beside the plot has a name longer than the plot's.
    const std::string longest = std::string(251, 'c') + ".svg";  // 255 bytes
    EXPECT_EQ(run({"--plot", longest, "in.ddf", "out.raw"}).status, 0);
    EXPECT_EQ(run({"--plot", "short.svg", "in.ddf", "out.raw"}).status, 0);
    EXPECT_TRUE(contains(read_back("svg", "short.svg"), R"("png": true)"));
    EXPECT_TRUE(read_file(path(longest)) == read_file(path("short.svg")));
    names.insert(names.end(), {longest, "short.svg", "short.svg.png"});
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dir_), names);
}

// The command line that runs `argv` as the unprivileged user nobody, for a
// test run as root; empty when it cannot.
std::vector<std::string> as_another_user(const std::vector<std::string>& argv) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return {};
  std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=nobody",
                                      "--regid=nogroup", "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Another user's plot in a folder with the sticky bit (/tmp, say) cannot be
// replaced by a rename, even where its permissions let everyone write it:
// refused before the output is touched, and the picture left as it was.
TEST_F(Rawpeel, PlotTheRenameCannotReplaceIsRefusedBeforeTheOutputChanges) {
  if (under_emulator()) GTEST_SKIP() << "POSIX owners and sticky folders";
  const std::vector<std::string> argv = as_another_user(
      tool_argv({"--plot", "sticky/plot.svg", "in.ddf", "sticky/out.raw"}));
  if (argv.empty()) GTEST_SKIP() << "another user's file needs root to be made";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  ASSERT_EQ(chmod(path("in.ddf").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(path("sticky").c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
  for (const std::string name : {"plot.svg", "out.raw"}) {
    write_file(path("sticky/" + name), text_bytes("ROOT'S " + name));
    ASSERT_EQ(chmod(path("sticky/" + name).c_str(), 0666), 0);
  }
  const RunResult result = run_program(dir_, argv);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, lines(report_then("Cannot create sticky/plot.svg")));
  EXPECT_TRUE(read_file(path("sticky/out.raw")) == text_bytes("ROOT'S out.raw"));
  EXPECT_TRUE(read_file(path("sticky/plot.svg")) == text_bytes("ROOT'S plot.svg"));
  EXPECT_EQ(names_in(path("sticky")), std::vector<std::string>({"out.raw", "plot.svg"}));
}

// A plot that its user may not write (read-only on Windows) is refused
// before the output is touched, as the rename could not replace it.
TEST_F(Rawpeel, PlotThatMayNotBeWrittenIsRefusedBeforeTheOutputChanges) {
  const std::vector<std::string> args = {"--plot", "plot.svg", "in.ddf", "out.raw"};
  // Permissions keep out every user but root; Windows' read-only files keep
  // out everyone.
  const std::vector<std::string> argv = geteuid() == 0 && !under_emulator()
                                            ? as_another_user(tool_argv(args))
                                            : tool_argv(args);
  if (argv.empty()) GTEST_SKIP() << "root, and no other user to run as";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  write_file(path("out.raw"), text_bytes("PRECIOUS"));
  write_file(path("plot.svg"), text_bytes("<svg/>"));
  ASSERT_EQ(chmod(path("in.ddf").c_str(), 0644), 0);
  ASSERT_EQ(chmod(path("out.raw").c_str(), 0666), 0);
  ASSERT_EQ(chmod(path("plot.svg").c_str(), 0444), 0);
  const RunResult result = run_program(dir_, argv);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, lines(report_then("Cannot create plot.svg")));
  EXPECT_TRUE(read_file(path("out.raw")) == text_bytes("PRECIOUS"));
  EXPECT_TRUE(read_file(path("plot.svg")) == text_bytes("<svg/>"));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>({"in.ddf", "out.raw", "plot.svg"}));
}

// 2 channels at 500 Hz: 8 MiB of frames, enough for a slow pipe to take
// some seconds.
Bytes long_recording() {
  return ddf_file_bytes(example_recording(), sample_bytes(std::size_t{8} << 20));
}

// Runs the tool with `args` in `dir` while a recorder that went quiet holds
// its FIFO `fifo` open after sending `bytes`; a second later, sends the run
// `signal_number`, then waits for it and ends the recorder.
RunResult interrupt_a_second_later(const std::string& dir, const std::string& fifo,
                                   const Bytes& bytes,
                                   const std::vector<std::string>& argv,
                                   int signal_number) {
  const pid_t writer = send_then_go_quiet(fifo, bytes);
  const pid_t tool = start_program(dir, argv);
  sleep(1);
  kill(tool, signal_number);
  RunResult result = finish_program(dir, tool);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  return result;
}

struct SignalCase {
  int signal_number;
  const char* name;
  int status;
};

TEST_F(Rawpeel, InterruptedConversionLeavesAnOutputThatTellsTheTruth) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording = long_recording();
  const std::size_t header = ddf_header_bytes(example_recording()).size();
  write_file(path("all.ddf"), recording);
  ASSERT_EQ(run({"--format=npy", "all.ddf", "full.npy"}).status, 0);
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const SignalCase cases[] = {
      {SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
  for (const SignalCase& c : cases) {
    for (const std::string format : {"npy", "wav"}) {
      const std::string out = "out." + format;
      std::remove(path(out).c_str());
      const pid_t writer = feed_slowly(path("in.fifo"), recording);
      const pid_t tool = start_program(
          dir_, tool_argv({"--json", "--format=" + format, "in.fifo", out}));
      // Once some frames are in the output, and long before the end.
      for (int wait = 0; wait < 500; ++wait) {
        struct stat status {};
        if (stat(path(out).c_str(), &status) == 0 && status.st_size > (1 << 20)) break;
        usleep(10000);
      }
      kill(tool, c.signal_number);
      const RunResult result = finish_program(dir_, tool);
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      EXPECT_EQ(result.status, c.status) << c.name;
      EXPECT_EQ(result.err, "") << c.name;
      EXPECT_TRUE(
          contains(result.out, std::string(R"("error": "Interrupted by )") + c.name))
          << result.out;
      // The preamble holds the frames in the file, and they are the first
      // frames of the recording.
      const std::size_t preamble = format == "npy" ? 128 : 80;
      const std::size_t frames = (read_file(path(out)).size() - preamble) / 4;
      EXPECT_GT(frames, 0u) << c.name;
      // The report tells the frames in the output, as its preamble does.
      EXPECT_TRUE(contains(result.out, "\"frames\": " + std::to_string(frames) + ","))
          << result.out;
      EXPECT_LT(frames, (recording.size() - header) / 4) << c.name;
      const std::vector<std::string> argv = read_back_argv(
          {"slice", format, out, "full.npy", "0", std::to_string(frames), "all"});
      const std::string facts = run_program(dir_, argv).out;
      EXPECT_TRUE(contains(facts, "\"equal\": true")) << c.name << " " << facts;
    }
  }
}

// A recorder that sent its frames and went quiet: what the run has received
// it writes, even when a signal stops it before the pipe ends. (More than
// the 64 KiB that the header's read-ahead takes, so that the copy has begun.)
TEST_F(Rawpeel, InterruptedRunWritesTheFramesItHasReceived) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording =
      ddf_file_bytes(example_recording(), sample_bytes(std::size_t{4} * 25000));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const RunResult result = interrupt_a_second_later(
      dir_, path("in.fifo"), recording,
      tool_argv({"--json", "--format=npy", "in.fifo", "out.npy"}), SIGINT);
  EXPECT_EQ(result.status, 130);
  EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGINT")")) << result.out;
  EXPECT_TRUE(contains(result.out, R"("frames": 25000, "dropped_bytes": null)"))
      << result.out;
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), R"("shape": [25000, 2])"));
}

// Where a run fails once its report is printed, the text ends with the line
// that the JSON carries as its error: a failed write, a signal.
TEST_F(Rawpeel, FailureAfterTheReportIsToldByItsLine) {
  const Bytes recording =
      ddf_file_bytes(example_recording(), sample_bytes(std::size_t{4} * 25000));
  write_file(path("in.ddf"), recording);
  RunResult result = run({"in.ddf", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot write /dev/full")));
  if (under_emulator()) return;  // POSIX signals
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  result = interrupt_a_second_later(dir_, path("in.fifo"), recording,
                                    tool_argv({"in.fifo", "out.raw"}), SIGINT);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, lines(report_then("Interrupted by SIGINT")));
  EXPECT_EQ(read_file(path("out.raw")).size(), std::size_t{4} * 25000);
}

// A channel map in a FIFO whose writer never comes: a signal ends the wait
// as it ends any, the interruption the failure, not the map.
TEST_F(Rawpeel, InterruptedWaitForAChannelMapIsAnInterruption) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals and FIFOs";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  ASSERT_EQ(mkfifo(path("map.fifo").c_str(), 0644), 0);
  for (const bool json : {true, false}) {
    std::vector<std::string> args = {"--channel-info=map.fifo", "in.ddf", "out.raw"};
    if (json) args.insert(args.begin(), "--json");
    const pid_t tool = start_program(dir_, tool_argv(args));
    sleep(1);
    kill(tool, SIGINT);
    const RunResult result = finish_program(dir_, tool);
    EXPECT_EQ(result.status, 130) << json;
    EXPECT_EQ(result.out, json ? "{\"rawpeel_version\": \"" RAWPEEL_VERSION
                                 "\", \"error\": \"Interrupted by SIGINT\"}\n"
                               : lines({"Interrupted by SIGINT"}))
        << result.out;
    EXPECT_FALSE(file_exists(path("out.raw"))) << json;
  }
}

// A signal that stops a range before the end of what the recorder sent is
// no range cut short by the data part: the run says nothing of one.
TEST_F(Rawpeel, InterruptedRangeTellsNoRangeCutShort) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording =
      ddf_file_bytes(example_recording(), sample_bytes(std::size_t{4} * 25000));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const RunResult result = interrupt_a_second_later(
      dir_, path("in.fifo"), recording,
      tool_argv({"--end", "30000f", "in.fifo", "out.raw"}), SIGINT);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.out, lines(report_then("Interrupted by SIGINT")));
  EXPECT_EQ(read_file(path("out.raw")).size(), std::size_t{4} * 25000);
}

TEST_F(Rawpeel, FailedWriteLeavesWholeFramesAndATruePreamble) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  write_file(path("in.ddf"), long_recording());
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  for (const std::string format : {"npy", "wav", "raw"}) {
    Redirection limited;
    limited.file_size_limit = 300001;  // as `ulimit -f` sets it: no whole frame
    const std::string out = "out." + format;
    const RunResult result =
        run({"--json", "--format=" + format, "in.ddf", out}, limited);
    // Not killed by SIGXFSZ: a failed write, reported.
    EXPECT_EQ(result.status, 1) << format;
    EXPECT_TRUE(contains(result.out, "\"error\": \"Cannot write " + out + "\"}"))
        << result.out;
    const std::size_t preamble = format == "npy" ? 128 : format == "wav" ? 80 : 0;
    const std::size_t size = read_file(path(out)).size();
    EXPECT_EQ((size - preamble) % 4, 0u) << format << " " << size;
    EXPECT_GT(size, 290000u) << format;
    const std::vector<std::string> argv =
        read_back_argv({"slice", format, out, "full.npy", "0",
                        std::to_string((size - preamble) / 4), "all"});
    const std::string facts = run_program(dir_, argv).out;
    EXPECT_TRUE(contains(facts, "\"equal\": true")) << format << " " << facts;
  }
}

// A failed run whose output was made true for the frames it holds tells
// them, and what they were selected from; one whose output could not be made
// true tells no frames.
TEST_F(Rawpeel, FailedRunTellsTheFramesOfAnOutputMadeTrue) {
  write_file(path("in.ddf"), long_recording());
  const std::uint64_t all_frames = (std::uint64_t{8} << 20) / 4;

  // A full disk, a device: it may hold part of a frame.
  RunResult result = run({"--json", "in.ddf", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("data_offset": )")) << result.out;
  EXPECT_FALSE(contains(result.out, R"("frames")")) << result.out;
  EXPECT_FALSE(contains(result.out, R"("first_frame")")) << result.out;

  // The plot alone failed: the output is whole.
  result = run({"--json", "--plot", "/dev/full", "in.ddf", "out.raw"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "\"frames\": " + std::to_string(all_frames) +
                                       ", \"dropped_bytes\": 0, "))
      << result.out;
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write /dev/full"})"))
      << result.out;

  if (under_emulator()) return;  // POSIX file-size limit
  Redirection limited;
  limited.file_size_limit = 300001;
  result = run({"--json", "--format=npy", "--channels", "2,1", "--start", "5f", "in.ddf",
                "part.npy"},
               limited);
  EXPECT_EQ(result.status, 1);
  const std::size_t frames = (read_file(path("part.npy")).size() - 128) / 4;
  EXPECT_GT(frames, 0u);
  EXPECT_TRUE(contains(result.out, R"("first_frame": 5, "selected_channels": [2, 1], )"
                                   R"("sample_type": "int16", "frames_asked": null, )"
                                   R"("frames": )" +
                                       std::to_string(frames) + ", "))
      << result.out;
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write part.npy"})")) << result.out;
  EXPECT_TRUE(contains(read_back("npy", "part.npy"),
                       "\"shape\": [" + std::to_string(frames) + ", 2]"));
}

TEST_F(Rawpeel, LostReportIsAFailure) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(40)));
  Redirection full;
  full.stdout_path = "/dev/full";
  EXPECT_EQ(run({"in.ddf", "out.raw"}, full).status, 1);
  EXPECT_EQ(run({"--json", "in.ddf", "out.raw"}, full).status, 1);
  EXPECT_EQ(run({"--json", "--info", "in.ddf"}, full).status, 1);
}

TEST_F(Rawpeel, OptionsAfterTheNamesAreOptions) {
  const Bytes data = sample_bytes(400);
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), data));
  EXPECT_EQ(run({"in.ddf", "out.npy", "--format=npy"}).status, 0);
  EXPECT_TRUE(contains(read_back("npy", "out.npy"), "\"shape\": [100, 2]"));
  EXPECT_EQ(run({"in.ddf", "--format=npy", "second.npy"}).status, 0);
  EXPECT_TRUE(contains(read_back("npy", "second.npy"), "\"shape\": [100, 2]"));
  EXPECT_FALSE(file_exists(path("--format=npy")));
}

TEST_F(Rawpeel, NoChannelsDropTheWholeDataPart) {
  DdfRecording recording = example_recording();
  recording.channel_count = 0;
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(99)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "in.ddf", "out.raw"},
        std::vector<std::string>{"--json", "--info", "in.ddf"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.out, "\"frames\": 0, \"dropped_bytes\": 99"))
        << result.out;
  }
}

}  // namespace

namespace {

// Under `ulimit -v`, wherever memory runs out, the run ends with its
// failure line or its JSON error and status 1, never an abort. The limits
// step from too little to start the program at all to enough for the run.
TEST_F(Rawpeel, OutOfMemoryIsAFailureLine) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  DdfRecording recording = example_recording();
  recording.header_text = std::string(std::size_t{3} << 20, '\x01');
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(400)));
  int out_of_memory = 0;
  int succeeded = 0;
  under_rising_memory_limits(
      4 << 20, 32 << 20, 512 << 10, [&](std::uint64_t limit, const Redirection& limited) {
        const RunResult result = run({"--json", "in.ddf", "out.raw"}, limited);
        EXPECT_EQ(result.err, "") << limit;
        if (result.status == 1) {
          EXPECT_TRUE(contains(result.out, "\"error\": \"Out of memory\"}\n"))
              << result.out;
          ++out_of_memory;
        } else {
          EXPECT_EQ(result.status, 0) << limit;
          EXPECT_TRUE(contains(result.out, "\"frames\": 100")) << limit;
          ++succeeded;
        }
        return true;
      });
  EXPECT_GT(out_of_memory, 0);
  EXPECT_GT(succeeded, 0);
}

// Many channels selected one by one need memory of their own for the copy:
// where it runs out, it does so before the output is touched, which keeps
// what it held; never a preamble that claims frames the file lacks.
TEST_F(Rawpeel, OutOfMemoryLeavesTheOutputAsItWas) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  DdfRecording recording = example_recording();
  recording.channel_count = 4;
  write_file(path("in.ddf"),
             ddf_file_bytes(recording, sample_bytes(std::size_t{4} * 2 * 20)));
  std::string channels = "2";
  for (int i = 1; i < 65535; ++i) channels += ",2";
  const std::uint64_t whole_size = 128 + std::uint64_t{20} * 65535 * 2;
  int out_of_memory = 0;
  int succeeded = 0;
  under_rising_memory_limits(
      4 << 20, 24 << 20, 256 << 10, [&](std::uint64_t limit, const Redirection& limited) {
        write_file(path("keep.npy"), text_bytes("PRECIOUS"));
        const RunResult result =
            run({"--format=npy", "--channels", channels, "in.ddf", "keep.npy"}, limited);
        const Bytes kept = read_file(path("keep.npy"));
        if (result.status == 0) {
          EXPECT_EQ(kept.size(), whole_size) << limit;
          ++succeeded;
        } else {
          EXPECT_EQ(result.status, 1) << limit;
          EXPECT_TRUE(contains(result.out, "Out of memory\n")) << limit << result.out;
          EXPECT_TRUE(kept == text_bytes("PRECIOUS"))
              << limit << ": " << kept.size() << " bytes";
          ++out_of_memory;
        }
        return true;
      });
  EXPECT_GT(out_of_memory, 0);
  EXPECT_GT(succeeded, 0);
  // The last success is a true .npy file, read back as numpy reads it.
  EXPECT_TRUE(contains(read_back("npy", "keep.npy"), "\"shape\": [20, 65535]"));
}

// Memory that runs out while the command line is read (a list of 65535
// items, as long as one argument may be) is told in JSON all the same when
// --json asks for it.
TEST_F(Rawpeel, OutOfMemoryWhileReadingTheCommandLineIsToldInJson) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  // Channel 3, which the recording lacks: the run that does not run out of
  // memory refuses it, and writes nothing either.
  std::string every_channel = "3";
  for (int item = 2; item <= 65535; ++item) every_channel += ",3";
  int out_of_memory = 0;
  under_rising_memory_limits(
      3 << 20, 16 << 20, 256 << 10, [&](std::uint64_t limit, const Redirection& limited) {
        const RunResult result =
            run({"--json", "--channels", every_channel, "in.ddf", "x.raw"}, limited);
        EXPECT_EQ(result.status, 1) << limit;
        EXPECT_EQ(result.out.rfind("{\"rawpeel_version\": ", 0), 0u)
            << limit << result.out;
        if (contains(result.out, R"("error": "Out of memory")")) ++out_of_memory;
        return true;
      });
  EXPECT_GT(out_of_memory, 0);
  EXPECT_FALSE(file_exists(path("x.raw")));
}

TEST_F(Rawpeel, JsonAnswersEveryCommandLine) {
  const std::string usage =
      R"("usage": "Strips header from .DDF file\nusage: Rawpeel infile outfile\n")";
  const std::string version =
      std::string(R"({"rawpeel_version": ")") + RAWPEEL_VERSION + "\"";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string object;
  };
  const Case cases[] = {
      {{"--json"}, 0, version + ", " + usage + "}"},
      {{"one.ddf", "--json"}, 0, version + ", " + usage + "}"},
      {{"--json", "--version"}, 0, version + "}"},
      {{"--frmat", "--json", "in.ddf", "out.raw"},
       2,
       version + R"(, "error": "Unknown option --frmat", )" + usage + "}"},
      {{"--json", "--start=-1", "in.ddf", "out.raw"},
       2,
       version + R"(, "error": "Invalid time)"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.object;
    EXPECT_EQ(result.out.rfind(c.object, 0), 0u) << result.out;
    write_file(path("answer.json"), Bytes(result.out.begin(), result.out.end()));
    EXPECT_TRUE(contains(read_back("json", "answer.json"), "\"rawpeel_version\""));
  }
  const RunResult help = run({"--help", "--json"});
  EXPECT_EQ(help.status, 0);
  write_file(path("help.json"), Bytes(help.out.begin(), help.out.end()));
  EXPECT_TRUE(contains(read_back("json", "help.json"), "--channels=LIST"));
}

}  // namespace

namespace {

// Where not even the preamble fits, the output is left empty: it claims
// nothing, where a cut preamble would be a file that no reader opens. (The
// limit holds for the console's file too: the report's 117 bytes fit it,
// the 128 bytes of a .npy preamble do not.)
TEST_F(Rawpeel, OutputWhosePreambleDoesNotFitIsLeftEmpty) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  write_file(path("out.npy"), text_bytes("an older output"));
  Redirection limited;
  limited.file_size_limit = 120;
  const RunResult result = run({"--format=npy", "in.ddf", "out.npy"}, limited);
  EXPECT_EQ(result.status, 1);
  // The report fits; its failure line, cut by the same limit, does not.
  EXPECT_EQ(result.out.rfind(lines(kExampleReport), 0), 0u) << result.out;
  EXPECT_TRUE(read_file(path("out.npy")).empty());
}

// The console in the output file would mix the report into the samples.
TEST_F(Rawpeel, OutputThatIsTheConsoleIsRefused) {
  // Wine hands a program its standard output under an identity of its own.
  if (under_emulator()) GTEST_SKIP() << "the console's file under an emulator";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(400)));
  Redirection into_output;
  into_output.stdout_path = path("out.npy");
  RunResult result = run({"--json", "--format=npy", "in.ddf", "out.npy"}, into_output);
  EXPECT_EQ(result.status, 1);
  const Bytes console = read_file(path("out.npy"));
  EXPECT_TRUE(contains(std::string(console.begin(), console.end()),
                       R"("error": "Cannot create out.npy"})"));

  into_output.stdout_path = path("log.txt");
  result = run({"--plot", "log.txt", "in.ddf", "out.raw"}, into_output);
  EXPECT_EQ(result.status, 1);
  const Bytes log = read_file(path("log.txt"));
  EXPECT_EQ(std::string(log.begin(), log.end()),
            lines(report_then("Cannot create log.txt")));
}

// A signal while the run waits for its header on a pipe stops it there,
// before any output is touched.
TEST_F(Rawpeel, SignalWhileWaitingForTheHeaderLeavesTheOutputAsItWas) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes header = ddf_header_bytes(example_recording());
  write_file(path("out.raw"), text_bytes("PRECIOUS"));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const RunResult result = interrupt_a_second_later(
      dir_, path("in.fifo"), Bytes(header.begin(), header.begin() + 10),
      tool_argv({"--json", "in.fifo", "out.raw"}), SIGTERM);
  EXPECT_EQ(result.status, 143);
  EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGTERM"})"))
      << result.out;
  EXPECT_TRUE(read_file(path("out.raw")) == text_bytes("PRECIOUS"));
}

// True once `pid` sleeps: the kernel shows it waiting, not running.
bool asleep(pid_t pid) {
  const Bytes stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text(stat.begin(), stat.end());
  const std::size_t name_end = text.rfind(") ");
  return name_end != std::string::npos && name_end + 2 < text.size() &&
         text[name_end + 2] == 'S';
}

// A signal while the report waits for room in a full standard-output pipe:
// the whole report still reaches the reader, byte for byte, and the run
// ends with the signal's status.
TEST_F(Rawpeel, ASignalWhileTheReportWaitsForAPipeLosesNoByteOfIt) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals and pipes";
  DdfRecording recording = example_recording();
  // The report holds the header's text: more than a pipe holds.
  recording.header_text = std::string(300000, 'x');
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(400)));
  const RunResult unhurried = run({"--json", "in.ddf", "out.raw"});
  ASSERT_EQ(unhurried.status, 0);
  ASSERT_GT(unhurried.out.size(), std::size_t{300000});

  ASSERT_EQ(mkfifo(path("console.fifo").c_str(), 0644), 0);
  // Its reader first, which takes nothing until the signal is sent.
  const int reader =
      open(path("console.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Redirection console;
  console.stdout_path = path("console.fifo");
  const pid_t tool =
      start_program(dir_, tool_argv({"--json", "in.ddf", "out.raw"}), console);
  const int room = fcntl(reader, F_GETPIPE_SZ);
  int held = 0;
  for (int wait = 0; wait < 5000 && !(held == room && asleep(tool)); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
  }
  ASSERT_EQ(held, room);
  kill(tool, SIGTERM);
  // The signal is taken while the write waits; then the reader reads all.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::string received;
  char chunk[65536];
  ssize_t count = 0;
  while ((count = read(reader, chunk, sizeof chunk)) > 0)
    received.append(chunk, static_cast<std::size_t>(count));
  close(reader);
  const RunResult result = finish_program(dir_, tool, console);
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received.size(), unhurried.out.size());
  EXPECT_TRUE(received == unhurried.out);
}

// An output pipe whose reader has gone is a failed write, reported; only
// the console's own pipe ends the run by SIGPIPE, as other tools end.
TEST_F(Rawpeel, ClosedPipesAreAFailedWriteOrSigpipe) {
  if (under_emulator()) GTEST_SKIP() << "POSIX pipes";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4 << 20)));
  ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0644), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    alarm(kProgramTimeoutSeconds);
    const int fifo = open(path("out.fifo").c_str(), O_RDONLY);
    char some[10];
    _exit(fifo >= 0 && read(fifo, some, sizeof some) > 0 ? 0 : 1);
  }
  RunResult result = run({"--json", "--format=npy", "in.ddf", "out.fifo"});
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write out.fifo"})")) << result.out;

  // The console's reader gone before the run starts, so before the report
  // comes: a reader that leaves later may find the report in its pipe.
  Redirection closed_console;
  closed_console.stdout_reader_gone = true;
  result = run({"in.ddf", "out.raw"}, closed_console);
  EXPECT_EQ(result.status, 141);
  EXPECT_EQ(result.err, "");
}

}  // namespace
