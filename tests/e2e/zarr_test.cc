// --format=zarr as a user runs it: the store read back by zarr-python, dask
// and xarray for each option and selection, from a file and from a pipe;
// and what a refusal, a signal or a failed write leaves of the store and of
// whatever stood at its name.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every file under `folder`, by its path from there, with its bytes, but
// the harness's own; a folder or a link is listed with a mark instead.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (name == ".stdout" || name == ".stderr") continue;
    if (entry.is_symlink()) {
      files[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "folder";
    } else if (entry.is_regular_file()) {
      const Bytes bytes = read_file(entry.path().string());
      files[name] = std::string(bytes.begin(), bytes.end());
    } else {
      files[name] = "other";
    }
  }
  return files;
}

// The names in `folder`, hidden ones too, but the harness's own.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdout" && name != ".stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Zarr : public Rawpeel {
 protected:
  // Reads back each store (its name, then the options of read_back.py's
  // "zarr") in one run of the readers; one line of facts each.
  std::vector<std::string> read_stores(
      const std::vector<std::vector<std::string>>& stores) const {
    std::vector<std::string> args = {"zarr"};
    for (const std::vector<std::string>& store : stores) {
      if (args.size() > 1) args.emplace_back("--");
      args.insert(args.end(), store.begin(), store.end());
    }
    const RunResult result = run_program(dir_, read_back_argv(args));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> facts = split_lines(result.out);
    EXPECT_EQ(facts.size(), stores.size()) << result.out << result.err;
    facts.resize(stores.size());
    return facts;
  }

  // Runs the tool with --json and `args`, keeping the report in `report`.
  RunResult run_keeping_report(const std::vector<std::string>& args,
                               const std::string& report,
                               const Redirection& redirection = {}) const {
    std::vector<std::string> with_json = {"--json"};
    with_json.insert(with_json.end(), args.begin(), args.end());
    RunResult result = run(with_json, redirection);
    write_file(path(report), text_bytes(result.out));
    return result;
  }
};

// 5 channels at 500 Hz, 3000 frames, and its full .npy to compare with.
DdfRecording five_channels() {
  DdfRecording recording = example_recording();
  recording.channel_count = 5;
  return recording;
}

struct StoreCase {
  std::vector<std::string> options;
  std::string slice;  // FULL.npy,START,STOP,CHANNELS for read_back.py
  std::string chunks;
  std::string dask_chunks;
  bool unsigned_words;
};

TEST_F(Zarr, StoreHoldsEveryWordForEachOptionAndSelection) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(3000 * 10 + 7)));
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  const StoreCase cases[] = {
      {{}, "full.npy,0,end,all", "[419430, 5]", "[1, 1]", false},
      // Chunks of whole frames, the last row short; and cut over channels,
      // the last column narrower.
      {{"--chunk=1000"}, "full.npy,0,end,all", "[1000, 5]", "[3, 1]", false},
      {{"--chunk", "700,2"}, "full.npy,0,end,all", "[700, 2]", "[5, 3]", false},
      // Parts of the recording.
      {{"--channels", "4,1,2", "--start", "100f", "--end", "2500f", "--chunk=1000"},
       "full.npy,100,2500,4+1+2",
       "[1000, 3]",
       "[3, 1]",
       false},
      {{"--start=5", "--chunk=64,1"},
       "full.npy,2500,end,all",
       "[64, 1]",
       "[8, 5]",
       false},
      {{"--unsigned", "--channels=5"},
       "full.npy,0,end,5",
       "[2097152, 1]",
       "[1, 1]",
       true},
      // Every level and thread count gives the same words.
      {{"--compression-level=0", "--chunk=999"},
       "full.npy,0,end,all",
       "[999, 5]",
       "[4, 1]",
       false},
      {{"--compression-level=9", "--threads=1", "--chunk=999"},
       "full.npy,0,end,all",
       "[999, 5]",
       "[4, 1]",
       false},
      {{"--threads=7", "--chunk=10"}, "full.npy,0,end,all", "[10, 5]", "[300, 1]", false},
      // A range past the end: an empty array.
      {{"--start=3000f"}, "full.npy,3000,end,all", "[419430, 5]", "[1, 1]", false},
      // The channels described, in the report and the store alike.
      {{"--channels=4,1", "--unit=uV", "--gain=0.195"},
       "full.npy,0,end,4+1",
       "[1048576, 2]",
       "[1, 1]",
       false},
  };
  std::vector<std::vector<std::string>> stores;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string store = "store" + std::to_string(i) + ".zarr";
    const std::string report = "report" + std::to_string(i) + ".json";
    std::vector<std::string> args = {"--format=zarr"};
    args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
    args.insert(args.end(), {"in.ddf", store});
    const RunResult result = run_keeping_report(args, report);
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::string> read = {store, "--report=" + report,
                                     "--slice=" + cases[i].slice};
    if (cases[i].unsigned_words) read.emplace_back("--unsigned");
    stores.push_back(read);
  }
  const std::vector<std::string> facts = read_stores(stores);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const StoreCase& c = cases[i];
    SCOPED_TRACE(stores[i][0] + " " + facts[i]);
    EXPECT_TRUE(contains(facts[i], "\"equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"attributes_are_report\": true"));
    EXPECT_TRUE(contains(facts[i], "\"channels_described\": true"));
    EXPECT_TRUE(contains(facts[i], "\"consolidated_attributes\": true"));
    EXPECT_TRUE(contains(facts[i], "\"dask_sum_equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"chunks\": " + c.chunks));
    EXPECT_TRUE(contains(facts[i], "\"dask_chunks\": " + c.dask_chunks));
    EXPECT_TRUE(contains(facts[i], std::string("\"dtype\": \"") +
                                       (c.unsigned_words ? "<u2" : "<i2") + "\""));
    EXPECT_TRUE(contains(facts[i], "\"dims\": [\"frame\", \"channel\"]"));
    EXPECT_TRUE(contains(facts[i], "\"format\": \"zarr\""));
    EXPECT_TRUE(contains(facts[i], "\"cname\": \"zstd\""));
    EXPECT_TRUE(contains(facts[i], "\"shuffle\": 2"));
  }
  EXPECT_TRUE(contains(facts[6], "\"clevel\": 0"));
  EXPECT_TRUE(contains(facts[7], "\"clevel\": 9"));
  // The default store: these words compress smaller with the delta filter
  // at level 3, which the first row of chunks finds; a store of no frames
  // keeps 1.4.0's settings.
  EXPECT_TRUE(contains(facts[0], "\"clevel\": 3"));
  EXPECT_TRUE(contains(facts[0], "\"filter\": \"delta\""));
  EXPECT_TRUE(contains(facts[9], "\"clevel\": 1"));
  EXPECT_TRUE(contains(facts[9], "\"filters\": null"));
  EXPECT_TRUE(contains(facts[9], "\"shape\": [0, 5]"));
  EXPECT_TRUE(contains(facts[9], "\"frames\": 0"));
  // Undescribed channels have their defaults (the reader sorts the keys).
  EXPECT_TRUE(contains(facts[0],
                       "{\"channel\": 2, \"gain\": 1, \"label\": \"ch 2\", "
                       "\"offset\": 0, \"unit\": \"\"}"));
  EXPECT_TRUE(contains(facts[10],
                       "{\"channel\": 4, \"gain\": 0.195, \"label\": \"ch 4\", "
                       "\"offset\": 0, \"unit\": \"uV\"}"));
}

struct LayoutCase {
  std::vector<std::string> options;
  std::string slice;  // FULL.npy,START,STOP,CHANNELS for read_back.py
  std::string chunks;
  bool unsigned_words;
};

// Each chunk order, codec and filter: zarr-python, dask and xarray read
// every word back, whatever the chunks' edges (a short last row, a narrow
// last column, a selection of channels, unsigned words); and zarr-python,
// writing those words with the store's metadata, makes the very same chunk
// files, padding and filter included.
TEST_F(Zarr, EveryOrderCodecAndFilterReadsBackExactly) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(3000 * 10 + 7)));
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  const LayoutCase layouts[] = {
      {{}, "full.npy,0,end,all", "[419430, 5]", false},
      {{"--chunk=700,2"}, "full.npy,0,end,all", "[700, 2]", false},
      {{"--chunk=64,1", "--start=101f"}, "full.npy,101,end,all", "[64, 1]", false},
      {{"--chunk=333,2", "--channels=4,1,5", "--unsigned"},
       "full.npy,0,end,4+1+5",
       "[333, 2]",
       true},
      {{"--chunk=5000", "--threads=3"}, "full.npy,0,end,all", "[5000, 5]", false},
  };
  const std::string orders[] = {"C", "F"};
  const std::string codecs[] = {"zstd", "lz4", "blosclz"};
  const std::string filters[] = {"none", "delta"};
  struct Run {
    std::string order;
    std::string codec;
    std::string filter;
    const LayoutCase* layout;
  };
  std::vector<Run> runs;
  std::vector<std::vector<std::string>> stores;
  for (const std::string& order : orders)
    for (const std::string& codec : codecs)
      for (const std::string& filter : filters)
        for (const LayoutCase& layout : layouts) {
          const std::string store = "store" + std::to_string(runs.size()) + ".zarr";
          std::vector<std::string> args = {"--format=zarr", "--chunk-order=" + order,
                                           "--compressor=" + codec, "--filter=" + filter,
                                           "--compression-level=3"};
          args.insert(args.end(), layout.options.begin(), layout.options.end());
          args.insert(args.end(), {"in.ddf", store});
          const RunResult result = run(args);
          EXPECT_EQ(result.status, 0) << result.out;
          std::vector<std::string> read = {store, "--slice=" + layout.slice, "--rewrite"};
          if (layout.unsigned_words) read.emplace_back("--unsigned");
          stores.push_back(read);
          runs.push_back({order, codec, filter, &layout});
        }
  const std::vector<std::string> facts = read_stores(stores);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE(stores[i][0] + " " + facts[i]);
    EXPECT_TRUE(contains(facts[i], "\"equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"dask_equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"xarray_equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"order\": \"" + runs[i].order + "\""));
    EXPECT_TRUE(contains(facts[i], "\"cname\": \"" + runs[i].codec + "\""));
    EXPECT_TRUE(contains(facts[i], "\"clevel\": 3"));
    EXPECT_TRUE(contains(facts[i], "\"shuffle\": 2"));
    EXPECT_TRUE(contains(facts[i], "\"chunks\": " + runs[i].layout->chunks));
    EXPECT_TRUE(contains(facts[i], "\"chunks_as_zarr_python\": true"));
    const std::string dtype = runs[i].layout->unsigned_words ? "<u2" : "<i2";
    std::string filters_field = R"("filters": null)";
    if (runs[i].filter == "delta") {
      filters_field = R"("filters": [{"astype": ")";
      filters_field += dtype;
      filters_field += R"(", "dtype": ")";
      filters_field += dtype;
      filters_field += R"(", "id": "delta"}])";
    }
    EXPECT_TRUE(contains(facts[i], filters_field));
  }
}

// Words that change slowly from frame to frame on each channel, as field
// potentials do.
Bytes slow_waves(std::size_t frames, std::uint32_t channels) {
  Bytes bytes;
  for (std::size_t frame = 0; frame < frames; ++frame)
    for (std::uint32_t channel = 0; channel < channels; ++channel)
      append_u16(
          &bytes,
          static_cast<std::uint16_t>(static_cast<std::int16_t>(
              3000.0 * std::sin(static_cast<double>(frame) / (150.0 + 20.0 * channel)))));
  return bytes;
}

// Words of no pattern, as white noise is.
Bytes noise(std::size_t count) {
  Bytes bytes(count);
  std::uint64_t state = 88172645463325252u;
  for (unsigned char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

// The default store takes the delta filter at level 3 where the first row
// of chunks is smaller so, and 1.4.0's settings otherwise, or in C order;
// the metadata, the attributes and the report say which, and the words
// read back.
TEST_F(Zarr, DefaultStoreTakesTheFilterThatTheFirstRowFavours) {
  DdfRecording recording = five_channels();
  write_file(path("slow.ddf"), ddf_file_bytes(recording, slow_waves(4000, 5)));
  write_file(path("noise.ddf"), ddf_file_bytes(recording, noise(std::size_t{4000} * 10)));
  struct DefaultCase {
    std::string input;
    std::string order;
    std::string filter;
    std::string level;
  };
  const DefaultCase cases[] = {
      {"slow", "F", "delta", "3"},
      {"noise", "F", "none", "1"},
      // Frame by frame, as 1.4.0 wrote it.
      {"slow", "C", "none", "1"},
  };
  std::vector<std::vector<std::string>> stores;
  for (const DefaultCase& c : cases) {
    ASSERT_EQ(run({"--format=npy", c.input + ".ddf", c.input + ".npy"}).status, 0);
    const std::string store = c.input + c.order + ".zarr";
    const std::string report = store + ".json";
    const RunResult result =
        run_keeping_report({"--format=zarr", "--chunk=1500", "--chunk-order=" + c.order,
                            c.input + ".ddf", store},
                           report);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(contains(result.out, "\"filter\": \"" + c.filter +
                                         "\", \"compression_level\": " + c.level))
        << result.out;
    stores.push_back({store, "--report=" + report,
                      "--slice=" + c.input + ".npy,0,end,all", "--rewrite"});
  }
  const std::vector<std::string> facts = read_stores(stores);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE(stores[i][0] + " " + facts[i]);
    EXPECT_TRUE(contains(facts[i], "\"equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"dask_equal\": true"));
    EXPECT_TRUE(contains(facts[i], "\"chunks_as_zarr_python\": true"));
    EXPECT_TRUE(contains(facts[i], "\"attributes_are_report\": true"));
    EXPECT_TRUE(contains(facts[i], "\"clevel\": " + cases[i].level));
    EXPECT_TRUE(contains(facts[i], cases[i].filter == "delta" ? "\"id\": \"delta\"}]"
                                                              : "\"filters\": null"));
  }
}

// A recording too wide for a chunk of all its channels is cut over them.
TEST_F(Zarr, WideRecordingIsChunkedOverChannelsToo) {
  DdfRecording recording = example_recording();
  recording.channel_count = 9000;
  write_file(path("in.ddf"),
             ddf_file_bytes(recording, sample_bytes(std::size_t{600} * 18000)));
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  ASSERT_EQ(
      run_keeping_report({"--format=zarr", "in.ddf", "wide.zarr"}, "wide.json").status,
      0);
  const std::string facts =
      read_stores({{"wide.zarr", "--report=wide.json", "--slice=full.npy,0,end,all"}})[0];
  EXPECT_TRUE(contains(facts, "\"equal\": true")) << facts;
  EXPECT_TRUE(contains(facts, "\"chunks\": [256, 8192]")) << facts;
  EXPECT_TRUE(contains(facts, "\"dask_chunks\": [3, 2]")) << facts;
  EXPECT_TRUE(contains(facts, "\"attributes_are_report\": true")) << facts;
}

// From a pipe the shape is known only at the end.
TEST_F(Zarr, StoreFromAPipe) {
  if (under_emulator()) GTEST_SKIP() << "POSIX pipes";
  // More than a pipe holds, so that the recorder is still there when the
  // run opens /dev/stdin anew.
  const Bytes recording = ddf_file_bytes(five_channels(), sample_bytes(20000 * 10 + 3));
  write_file(path("in.ddf"), recording);
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  pid_t writer = feed_fifo(path("in.fifo"), recording);
  const RunResult fifo_run =
      run_keeping_report({"--format=zarr", "--chunk=1000", "--start=200f",
                          "--channels=2-4", "in.fifo", "fifo.zarr"},
                         "fifo.json");
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(fifo_run.status, 0) << fifo_run.out;
  // As the shell hands a pipe to standard input.
  Redirection from_pipe;
  from_pipe.stdin_path = path("in.fifo");
  writer = feed_fifo(path("in.fifo"), recording);
  const RunResult stdin_run =
      run_keeping_report({"--format=zarr", "--chunk=512", "/dev/stdin", "stdin.zarr"},
                         "stdin.json", from_pipe);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(stdin_run.status, 0) << stdin_run.out;
  const std::vector<std::string> facts =
      read_stores({{"fifo.zarr", "--report=fifo.json", "--slice=full.npy,200,end,2+3+4"},
                   {"stdin.zarr", "--report=stdin.json", "--slice=full.npy,0,end,all"}});
  for (const std::string& fact : facts) {
    EXPECT_TRUE(contains(fact, "\"equal\": true")) << fact;
    EXPECT_TRUE(contains(fact, "\"attributes_are_report\": true")) << fact;
    EXPECT_TRUE(contains(fact, "\"dropped_bytes\": 3")) << fact;
  }
  EXPECT_TRUE(contains(facts[0], "\"shape\": [19800, 3]")) << facts[0];
  EXPECT_TRUE(contains(facts[1], "\"shape\": [20000, 5]")) << facts[1];
}

TEST_F(Zarr, PlotIsDrawnInTheSamePass) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3000} * 10)));
  const RunResult result =
      run({"--format=zarr", "--plot", "plot.svg", "--channels=3", "in.ddf", "out.zarr"});
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string picture = read_back("svg", "plot.svg");
  EXPECT_TRUE(contains(picture, "\"png\": true")) << picture;
  EXPECT_TRUE(contains(picture, "\"label\": [\"ch 3\"]")) << picture;
  EXPECT_TRUE(contains(read_stores({{"out.zarr"}})[0], "\"shape\": [3000, 1]"));
}

// A new store takes the place of an old one whole: no chunk of the old is
// left, nor any hidden folder; an empty folder is taken as well.
TEST_F(Zarr, ExistingStoreIsReplacedWithNothingOfTheOldLeft) {
  write_file(path("long.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3000} * 10)));
  write_file(path("short.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{500} * 10)));
  ASSERT_EQ(run({"--format=zarr", "--chunk=100,2", "long.ddf", "out.zarr"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--chunk=100,2", "short.ddf", "fresh.zarr"}).status, 0);
  // The group's 3 files, the array's 2 and its chunks, and the recording's
  // header (2 files and a chunk) and tail (2 files, no chunk: no bytes
  // follow the last frame), each array in its folder.
  const std::size_t kept_arrays = 2 + 3 + 2;
  EXPECT_EQ(snapshot(path("out.zarr")).size(), 6u + 30 * 3 + kept_arrays);
  const RunResult result =
      run({"--format=zarr", "--chunk=100,2", "short.ddf", "out.zarr/"});
  EXPECT_EQ(result.status, 0) << result.out;
  std::map<std::string, std::string> replaced = snapshot(path("out.zarr"));
  std::map<std::string, std::string> fresh = snapshot(path("fresh.zarr"));
  // The reports name their own outputs.
  replaced.erase(".zattrs");
  replaced.erase(".zmetadata");
  fresh.erase(".zattrs");
  fresh.erase(".zmetadata");
  EXPECT_TRUE(replaced == fresh);
  EXPECT_EQ(snapshot(path("out.zarr")).size(), 6u + 5 * 3 + kept_arrays);

  std::filesystem::create_directory(path("empty.zarr"));
  EXPECT_EQ(run({"--format=zarr", "short.ddf", "empty.zarr"}).status, 0);
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>(
                {"empty.zarr", "fresh.zarr", "long.ddf", "out.zarr", "short.ddf"}));
  EXPECT_TRUE(
      contains(read_stores({{"out.zarr"}, {"empty.zarr"}})[1], "\"shape\": [500, 5]"));
}

// A new store has the permissions of a new folder, by the umask; a store
// that replaces another keeps the permissions of the one it replaces.
TEST_F(Zarr, StoreHasTheModeOfANewFolderOrOfTheStoreItReplaces) {
  if (under_emulator()) GTEST_SKIP() << "POSIX permissions";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  const auto mode_of = [this](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(stat(path(name).c_str(), &status), 0) << name;
    return status.st_mode & 07777;
  };
  // The tool inherits the umask of the test.
  const mode_t mask = umask(022);
  EXPECT_EQ(run({"--format=zarr", "in.ddf", "out.zarr"}).status, 0);
  EXPECT_EQ(mode_of("out.zarr"), 0755U);
  EXPECT_EQ(chmod(path("out.zarr").c_str(), 0750), 0);
  EXPECT_EQ(run({"--format=zarr", "in.ddf", "out.zarr"}).status, 0);
  umask(mask);
  EXPECT_EQ(mode_of("out.zarr"), 0750U);
}

struct RefusalCase {
  std::vector<std::string> args;
  std::string line;
};

// A refused run changes nothing: not a file, a link, a folder of the
// user's, nor an existing store, file for file; and it leaves no hidden
// folder.
TEST_F(Zarr, RefusedRunLeavesEverythingAsItWas) {
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  ASSERT_EQ(run({"--format=zarr", "--chunk=100", "in.ddf", "store.zarr"}).status, 0);
  write_file(path("file.zarr"), text_bytes("PRECIOUS"));
  std::filesystem::create_directories(path("home/documents"));
  write_file(path("home/documents/thesis.txt"), text_bytes("years of work"));
  ASSERT_EQ(run({"--format=zarr", "in.ddf", "mixed.zarr"}).status, 0);
  write_file(path("mixed.zarr/notes.txt"), text_bytes("mine"));
  // A file of the user's among the chunks, named almost as one.
  ASSERT_EQ(run({"--format=zarr", "in.ddf", "noted.zarr"}).status, 0);
  write_file(path("noted.zarr/samples/0.notes"), text_bytes("mine too"));
  const bool links = !under_emulator();  // Windows follows no POSIX link
  if (links) {
    ASSERT_EQ(symlink("store.zarr", path("link.zarr").c_str()), 0);
  }
  const auto before = snapshot(dir_);
  std::vector<RefusalCase> cases = {
      {{"in.ddf", "file.zarr"},
       "Cannot replace file.zarr with a Zarr store: it is a file"},
      {{"in.ddf", "home"},
       "Cannot replace home with a Zarr store: it is a folder that holds more than a "
       "Zarr store"},
      {{"in.ddf", "mixed.zarr"},
       "Cannot replace mixed.zarr with a Zarr store: it is a folder that holds more than "
       "a Zarr store"},
      {{"in.ddf", "noted.zarr"},
       "Cannot replace noted.zarr with a Zarr store: it is a folder that holds more than "
       "a Zarr store"},
      {{"in.ddf", "."}, "Cannot create ."},
      {{"in.ddf", "home/.."}, "Cannot create home/.."},
      // The store is fine, but the run is refused for another reason.
      {{"--channels=3", "in.ddf", "store.zarr"},
       "Channel 3 is not in the recording (2 channels)"},
      {{"--chunk=20000000", "in.ddf", "store.zarr"},
       "Cannot write Zarr chunks of 20000000 frames and 2 channels (at most 67108864 "
       "bytes)"},
      {{"--plot=no-folder/p.svg", "in.ddf", "store.zarr"},
       "Cannot create no-folder/p.svg"},
      {{"--plot=store.zarr/p.svg", "in.ddf", "store.zarr"},
       "Cannot create store.zarr/p.svg"},
      {{"--plot=store.zarr/samples/.zarray", "in.ddf", "store.zarr"},
       "Cannot create store.zarr/samples/.zarray"},
      {{"--plot=new.zarr", "in.ddf", "new.zarr"}, "Cannot create new.zarr"},
      // The input in the store it would replace.
      {{"store.zarr/samples/0.0", "store.zarr"},
       "File store.zarr/samples/0.0 is not a valid DDF file"},
  };
  if (links) {
    cases.push_back({{"in.ddf", "link.zarr"},
                     "Cannot replace link.zarr with a Zarr store: it is a link"});
    cases.push_back({{"in.ddf", "/dev/null"},
                     "Cannot replace /dev/null with a Zarr store: it is not a folder"});
  }
  for (const RefusalCase& c : cases) {
    std::vector<std::string> args = {"--format=zarr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1) << c.line;
    EXPECT_TRUE(contains(result.out, lines({c.line}))) << result.out;
    EXPECT_TRUE(snapshot(dir_) == before) << c.line;
  }
}

// The report's console, in a file of the store, would be lost with it.
TEST_F(Zarr, ConsoleOrInputInTheStoreIsRefused) {
  if (under_emulator()) GTEST_SKIP() << "the console's file under an emulator";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  ASSERT_EQ(run({"--format=zarr", "in.ddf", "store.zarr"}).status, 0);
  write_file(path("store.zarr/samples/1.0"), ddf_file_bytes(example_recording(), {}));
  const auto before = snapshot(path("store.zarr"));
  RunResult result = run({"--format=zarr", "store.zarr/samples/1.0", "store.zarr"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "Cannot create store.zarr")) << result.out;
  EXPECT_TRUE(snapshot(path("store.zarr")) == before);
  Redirection into_store;
  into_store.stdout_path = path("store.zarr/samples/.zattrs");
  result = run({"--format=zarr", "in.ddf", "store.zarr"}, into_store);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(std::filesystem::exists(path("store.zarr/samples/0.0")));
}

TEST_F(Zarr, UnwritableFolderIsRefusedBeforeAnyChange) {
  if (under_emulator()) GTEST_SKIP() << "POSIX folders";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  // A file system that no one may write, root included.
  RunResult result = run({"--format=zarr", "in.ddf", "/proc/rawpeel-test.zarr"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create /proc/rawpeel-test.zarr")));
  result = run({"--format=zarr", "in.ddf", "no-folder/out.zarr"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create no-folder/out.zarr")));
  if (geteuid() == 0) return;  // permissions do not keep root out
  ASSERT_EQ(run({"--format=zarr", "in.ddf", "locked/old.zarr"}).status, 1);
  std::filesystem::create_directory(path("locked"));
  ASSERT_EQ(run({"--format=zarr", "in.ddf", "locked/old.zarr"}).status, 0);
  ASSERT_EQ(chmod(path("locked").c_str(), 0555), 0);
  const auto before = snapshot(path("locked"));
  result = run({"--format=zarr", "in.ddf", "locked/old.zarr"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, lines(report_then("Cannot create locked/old.zarr")));
  EXPECT_TRUE(snapshot(path("locked")) == before);
  chmod(path("locked").c_str(), 0755);
}

// An empty folder that is a mount point cannot be replaced by a store
// built beside it, on the file system of the folder that holds it: the run
// is refused before the copy, rather than after it, and changes nothing.
TEST_F(Zarr, MountPointIsRefusedBeforeTheCopy) {
  if (under_emulator()) GTEST_SKIP() << "POSIX mounts";
  std::filesystem::create_directory(path("mounted"));
  if (mount("none", path("mounted").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "no right to mount a file system here";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(4000)));
  const RunResult result = run({"--json", "--format=zarr", "in.ddf", "mounted"});
  const std::vector<std::string> names = names_in(dir_);
  const bool empty = std::filesystem::is_empty(path("mounted"));
  umount(path("mounted").c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(
      result.out, R"("error": "Cannot replace mounted with a Zarr store: it is a mount )"
                  R"(point, on another file system than its folder"})"))
      << result.out;
  EXPECT_EQ(names, std::vector<std::string>({"in.ddf", "mounted"}));
  EXPECT_TRUE(empty);
}

// The report kept in the store's attributes escapes a header text as long
// as the report keeps, of letters of several bytes, quotes and backslashes,
// as --json prints it.
TEST_F(Zarr, LongHeaderTextOfManyByteLettersIsKeptInTheAttributes) {
  DdfRecording recording = example_recording();
  recording.header_text.clear();
  while (recording.header_text.size() < 300000)
    recording.header_text += "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\"\\ \xf0\x9f\x8e\xb5 ";
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(4000)));
  const RunResult result =
      run_keeping_report({"--format=zarr", "in.ddf", "out.zarr"}, "report.json");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string facts = read_stores({{"out.zarr", "--report=report.json"}})[0];
  EXPECT_TRUE(contains(facts, "\"attributes_are_report\": true"));
  EXPECT_TRUE(contains(facts, "\"shape\": [1000, 2]"));
}

TEST_F(Zarr, NamesWithSpacesAndNonAsciiLetters) {
  const std::string input = "rec d\xc3\xa9j\xc3\xa0 vu.ddf";
  const std::string store =
      "mes donn\xc3\xa9"
      "es \xe2\x84\x96 1.zarr";
  write_file(path(input),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3000} * 10)));
  ASSERT_EQ(run({"--format=npy", input, "full.npy"}).status, 0);
  const RunResult result = run_keeping_report({"--format=zarr", input, store}, "r.json");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(contains(result.out, "\"output\": \"" + store + "\"")) << result.out;
  const std::string facts =
      read_stores({{store, "--report=r.json", "--slice=full.npy,0,end,all"}})[0];
  EXPECT_TRUE(contains(facts, "\"equal\": true")) << facts;
  EXPECT_TRUE(contains(facts, "\"attributes_are_report\": true")) << facts;
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"full.npy", store, "r.json", input}));
}

TEST_F(Zarr, RecordingWithoutChannelsGivesAnEmptyArray) {
  DdfRecording recording = example_recording();
  recording.channel_count = 0;
  write_file(path("in.ddf"), ddf_file_bytes(recording, sample_bytes(99)));
  const RunResult result =
      run_keeping_report({"--format=zarr", "in.ddf", "out.zarr"}, "report.json");
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string facts = read_stores({{"out.zarr", "--report=report.json"}})[0];
  EXPECT_TRUE(contains(facts, "\"shape\": [0, 0]")) << facts;
  EXPECT_TRUE(contains(facts, "\"attributes_are_report\": true")) << facts;
}

// Under `ulimit -v`, wherever memory runs out (the chunks, a thread's
// stack), the run ends with its failure line and status 1, before anything
// is created; with enough, it succeeds.
TEST_F(Zarr, OutOfMemoryIsAFailureLineAndChangesNothing) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), sample_bytes(40000)));
  int out_of_memory = 0;
  int succeeded = 0;
  under_rising_memory_limits(
      8 << 20, 256 << 20, 8 << 20, [&](std::uint64_t limit, const Redirection& limited) {
        const RunResult result =
            run({"--format=zarr", "--threads=2", "in.ddf", "out.zarr"}, limited);
        EXPECT_EQ(result.err, "") << limit;
        if (result.status == 1) {
          // Threads that cannot start for want of memory are told so too.
          EXPECT_EQ(result.out, lines(report_then("Out of memory"))) << limit;
          EXPECT_EQ(names_in(dir_), std::vector<std::string>({"in.ddf"})) << limit;
          ++out_of_memory;
        } else {
          EXPECT_EQ(result.status, 0) << limit;
          EXPECT_TRUE(std::filesystem::exists(path("out.zarr/samples/0.0"))) << limit;
          ++succeeded;
        }
        return result.status == 1;  // on, until the run succeeds
      });
  EXPECT_GT(out_of_memory, 0);
  EXPECT_GT(succeeded, 0);
}

// Blosc crashes where an allocation fails inside it: under any limit, a run
// of many threads, each compressing chunks, ends with its failure line
// before anything is created, or succeeds, and never with a signal.
TEST_F(Zarr, UnderAnyMemoryLimitBloscNeverCrashes) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  DdfRecording recording = example_recording();
  recording.channel_count = 8;
  write_file(path("in.ddf"), ddf_file_bytes(recording, noise(std::size_t{30} << 20)));
  under_rising_memory_limits(
      150 << 20, 210 << 20, 2 << 20,
      [&](std::uint64_t limit, const Redirection& limited) {
        const RunResult result =
            run({"--format=zarr", "--threads=8", "in.ddf", "out.zarr"}, limited);
        EXPECT_TRUE(result.status == 0 || result.status == 1)
            << limit << ": status " << result.status;
        if (result.status == 1) {
          EXPECT_EQ(names_in(dir_), std::vector<std::string>({"in.ddf"})) << limit;
        }
        std::filesystem::remove_all(path("out.zarr"));
        return true;
      });
}

// A short recording of many channels in chunks of many frames and one
// channel: a row of chunks holds only the recording's frames, and an edge
// chunk's padding is not compressed, so that the run fits in little memory
// and keeps every word; from a pipe, whose length is unknown, a row of such
// chunks would pass the budget, and the run is refused before anything is
// created.
TEST_F(Zarr, LongNarrowChunksOfAWideRecordingStayWithinTheBudget) {
#ifdef RAWPEEL_TOOL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  if (under_emulator()) GTEST_SKIP() << "POSIX memory limit";
  DdfRecording recording = example_recording();
  recording.channel_count = 4096;
  const Bytes wide = ddf_file_bytes(recording, sample_bytes(std::size_t{10} * 2 * 4096));
  write_file(path("wide.ddf"), wide);
  ASSERT_EQ(run({"--format=npy", "wide.ddf", "full.npy"}).status, 0);
  Redirection limited;
  limited.memory_limit = std::uint64_t{512} << 20;
  const RunResult result =
      run({"--format=zarr", "--chunk=65536,1", "--threads=2", "wide.ddf", "out.zarr"},
          limited);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(names_in(path("out.zarr/samples")).size(), 4096u + 2);
  const std::string facts = read_stores({{"out.zarr", "--slice=full.npy,0,10,all"}})[0];
  // Not the facts themselves: the attributes describe every channel.
  EXPECT_TRUE(contains(facts, "\"equal\": true"));
  EXPECT_TRUE(contains(facts, "\"shape\": [10, 4096]"));
  EXPECT_TRUE(contains(facts, "\"chunks\": [65536, 1]"));

  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const pid_t writer = feed_slowly(path("in.fifo"), wide);
  const RunResult refused =
      run({"--format=zarr", "--chunk=65536,1", "in.fifo", "piped.zarr"}, limited);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.out,
                       "Cannot write Zarr chunks of 65536 frames: a row of them holds "
                       "65536 frames of 4096 channels, 536870912 bytes (at most "
                       "268435456)\n"))
      << refused.out;
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"full.npy", "in.fifo", "out.zarr", "wide.ddf"}));
}

// 2 channels at 500 Hz: 8 MiB of frames, enough for a slow pipe to take
// some seconds.
Bytes long_recording() {
  return ddf_file_bytes(example_recording(), sample_bytes(std::size_t{8} << 20));
}

// True once the hidden folder that the store `name` is built in holds the
// chunk `key`.
bool building_has_chunk(const std::string& dir, const std::string& name,
                        const std::string& key) {
  const std::filesystem::directory_iterator entries(dir);
  return std::any_of(begin(entries), end(entries), [&](const auto& entry) {
    return entry.path().filename().string().rfind("." + name + ".", 0) == 0 &&
           std::filesystem::exists(entry.path() / "samples" / key);
  });
}

struct SignalCase {
  int signal_number;
  const char* name;
  int status;
};

// A signal stops the run; the store it leaves holds every frame read, and
// its shape, its frames and its error say so.
TEST_F(Zarr, InterruptedRunLeavesAStoreOfTheFramesRead) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording = long_recording();
  write_file(path("all.ddf"), recording);
  ASSERT_EQ(run({"--format=npy", "all.ddf", "full.npy"}).status, 0);
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const SignalCase cases[] = {
      {SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
  std::vector<std::vector<std::string>> stores;
  for (const SignalCase& c : cases) {
    const std::string name = std::string("out-") + c.name + ".zarr";
    const pid_t writer = feed_slowly(path("in.fifo"), recording);
    const pid_t tool = start_program(
        dir_, tool_argv({"--json", "--format=zarr", "--chunk=20000", "in.fifo", name}));
    // Once some chunks are written, and long before the end.
    for (int wait = 0; wait < 500 && !building_has_chunk(dir_, name, "2.0"); ++wait)
      usleep(10000);
    kill(tool, c.signal_number);
    const RunResult result = finish_program(dir_, tool);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_TRUE(
        contains(result.out, std::string(R"("error": "Interrupted by )") + c.name + "\""))
        << result.out;
    // Its words are the first frames of the whole, as many as it holds.
    stores.push_back({name, "--slice=full.npy,0,stored,all"});
  }
  const std::vector<std::string> facts = read_stores(stores);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE(facts[i]);
    // The frames the store holds: a prefix of the recording, as its shape
    // and its attribute say.
    const std::size_t at = facts[i].find("\"shape\": [");
    ASSERT_NE(at, std::string::npos);
    const std::uint64_t frames = std::stoull(facts[i].substr(at + 10));
    EXPECT_GT(frames, 40000u);
    EXPECT_LT(frames, (std::uint64_t{8} << 20) / 4);
    EXPECT_TRUE(contains(facts[i], "\"frames\": " + std::to_string(frames) + ","));
    EXPECT_TRUE(contains(
        facts[i], std::string("\"error\": \"Interrupted by ") + cases[i].name + "\""));
    EXPECT_TRUE(contains(facts[i], "\"equal\": true"));
  }
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"all.ddf", "full.npy", "in.fifo", "out-SIGHUP.zarr",
                                      "out-SIGINT.zarr", "out-SIGTERM.zarr"}));
}

// The chunks in the hidden folder that the store `name` is built in; -1
// when there is none.
int chunks_being_built(const std::string& dir, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("." + name + ".", 0) != 0) continue;
    std::error_code gone;
    const std::filesystem::directory_iterator chunks(entry.path() / "samples", gone);
    if (gone) return -1;
    return static_cast<int>(std::distance(begin(chunks), end(chunks)));
  }
  return -1;
}

// A signal stops a run that would replace a store: the store and the plot
// that stood there stay as they were, file for file, and what was built
// is removed, even where a second signal comes while it is removed.
TEST_F(Zarr, InterruptedRunKeepsTheStoreAndThePlotItWouldReplace) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording = long_recording();
  write_file(path("all.ddf"), recording);
  ASSERT_EQ(run({"--format=zarr", "--plot=plot.svg", "all.ddf", "out.zarr"}).status, 0);
  const auto store = snapshot(path("out.zarr"));
  const Bytes plot = read_file(path("plot.svg"));
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  for (const bool twice : {false, true}) {
    const pid_t writer = feed_slowly(path("in.fifo"), recording);
    const pid_t tool =
        start_program(dir_, tool_argv({"--json", "--format=zarr", "--chunk=100",
                                       "--plot=plot.svg", "in.fifo", "out.zarr"}));
    // Once thousands of chunks are built, so that removing them takes a while.
    for (int wait = 0; wait < 500 && !building_has_chunk(dir_, "out.zarr", "2000.0");
         ++wait)
      usleep(10000);
    kill(tool, SIGINT);
    if (twice) {
      // The second signal once the chunks begin to go.
      int most = 0;
      int now = 0;
      for (int wait = 0;
           wait < 20000 && (now = chunks_being_built(dir_, "out.zarr")) >= most; ++wait) {
        most = now;
        usleep(200);
      }
      kill(tool, SIGINT);
    }
    const RunResult result = finish_program(dir_, tool);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.status, 130) << twice;
    if (!twice) {
      EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGINT")"))
          << result.out;
    }
    EXPECT_TRUE(snapshot(path("out.zarr")) == store) << twice;
    EXPECT_TRUE(read_file(path("plot.svg")) == plot) << twice;
    EXPECT_EQ(names_in(dir_),
              std::vector<std::string>({"all.ddf", "in.fifo", "out.zarr", "plot.svg"}))
        << twice;
  }
}

// Frames of 2 channels: `compressible` rows of 1000 counting words, then
// words that no compression shrinks.
Bytes partly_random_frames(std::size_t compressible, std::size_t rows) {
  Bytes bytes = sample_bytes(compressible * 1000 * 4);
  std::uint64_t state = 88172645463325252u;
  while (bytes.size() < rows * 1000 * 4) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes.push_back(static_cast<unsigned char>(state >> 24));
  }
  return bytes;
}

// A write that fails (a full disk, here a file-size limit that a chunk
// passes) leaves the store with the rows written whole before it, put in
// place and true; where not even the metadata fits, whatever stood at the
// name stays as it was.
TEST_F(Zarr, FailedWriteLeavesTheRowsWrittenWhole) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  write_file(path("in.ddf"),
             ddf_file_bytes(example_recording(), partly_random_frames(3, 6)));
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--chunk=1000", "in.ddf", "out.zarr"}).status, 0);
  const auto whole = snapshot(path("out.zarr"));
  Redirection limited;
  limited.file_size_limit = 3000;  // a random chunk takes 4000 bytes
  for (const std::string name : {"cut.zarr", "out.zarr"}) {
    const RunResult result =
        run({"--json", "--format=zarr", "--chunk=1000", "--threads=2", "in.ddf", name},
            limited);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_TRUE(contains(result.out, "\"error\": \"Cannot write " + name + "\"}"))
        << result.out;
  }
  // Where no store stood, the rows written whole are put in place; a store
  // that stood there stays as it was.
  const std::string facts = read_stores({{"cut.zarr", "--slice=full.npy,0,3000,all"}})[0];
  EXPECT_TRUE(contains(facts, "\"equal\": true")) << facts;
  EXPECT_TRUE(contains(facts, "\"shape\": [3000, 2]")) << facts;
  EXPECT_TRUE(contains(facts, "\"frames\": 3000,")) << facts;
  EXPECT_TRUE(contains(facts, "\"error\": \"Cannot write cut.zarr\"")) << facts;
  EXPECT_FALSE(std::filesystem::exists(path("cut.zarr/samples/3.0")));
  EXPECT_TRUE(snapshot(path("out.zarr")) == whole);

  const auto before = snapshot(path("cut.zarr"));
  limited.file_size_limit = 200;  // not even .zarray fits
  for (const std::string name : {"cut.zarr", "new.zarr"}) {
    const RunResult result = run({"--format=zarr", "in.ddf", name}, limited);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, lines(report_then("Cannot write " + name))) << name;
  }
  EXPECT_TRUE(snapshot(path("cut.zarr")) == before);
  EXPECT_EQ(names_in(dir_),
            std::vector<std::string>({"cut.zarr", "full.npy", "in.ddf", "out.zarr"}));
}

// Frames whose first channel compresses and whose second does not, in
// chunks of one channel: the first chunk of the row that a failed write
// cuts (a file-size limit that only the second passes) is written, then
// removed with the rest of its row, so that the store holds the rows
// before it only, as its shape says.
TEST_F(Zarr, AFailedWriteRemovesTheChunksOfTheRowItCut) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  Bytes frames = sample_bytes(std::size_t{6000} * 4);
  const Bytes noise = partly_random_frames(0, 6);
  for (std::size_t frame = 3000; frame < 6000; ++frame) {
    frames[frame * 4 + 2] = noise[frame * 4];
    frames[frame * 4 + 3] = noise[frame * 4 + 1];
  }
  write_file(path("in.ddf"), ddf_file_bytes(example_recording(), frames));
  ASSERT_EQ(run({"--format=npy", "in.ddf", "full.npy"}).status, 0);
  Redirection limited;
  limited.file_size_limit = 3000;  // a chunk of noise takes 3016 bytes
  const RunResult result = run(
      {"--json", "--format=zarr", "--chunk=1500,1", "--threads=2", "in.ddf", "out.zarr"},
      limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write out.zarr"})")) << result.out;
  EXPECT_EQ(names_in(path("out.zarr/samples")),
            std::vector<std::string>({".zarray", ".zattrs", "0.0", "0.1", "1.0", "1.1"}));
  const std::string facts = read_stores({{"out.zarr", "--slice=full.npy,0,3000,all"}})[0];
  EXPECT_TRUE(contains(facts, "\"equal\": true")) << facts;
  EXPECT_TRUE(contains(facts, "\"shape\": [3000, 2]")) << facts;
}

}  // namespace

namespace {

// A store of a whole recording keeps the recording's own bytes: put back
// together from what zarr-python reads of its arrays "header", "samples"
// and "tail", they are the recording, by the size and SHA-256 that its
// attributes state, whatever the order, filter or word type; and what sha256sum
// says of the recording is what the store says. A store of a part keeps
// none of them, and says it holds a part.
TEST_F(Zarr, StoreOfAWholeRecordingKeepsEveryByteOfIt) {
  // Three bytes after the last whole frame.
  Bytes recording =
      ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3000} * 10 + 3));
  write_file(path("in.ddf"), recording);
  write_file(path("map.csv"), text_bytes("channel,label,unit\n2,probe,uV\n"));
  const std::vector<std::vector<std::string>> runs = {
      {"--chunk=700"},
      {"--chunk=700,2", "--chunk-order=C", "--filter=none"},
      {"--unsigned", "--filter=delta", "--channel-info=map.csv"},
  };
  std::vector<std::vector<std::string>> stores;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> args = runs[i];
    const std::string name = "whole" + std::to_string(i) + ".zarr";
    args.insert(args.end(), {"--format=zarr", "in.ddf", name});
    const RunResult result = run_keeping_report(args, name + ".json");
    ASSERT_EQ(result.status, 0) << result.out;
    stores.push_back({name});
  }
  ASSERT_EQ(run({"--format=zarr", "--channels=2-5", "in.ddf", "part.zarr"}).status, 0);
  stores.push_back({"part.zarr"});
  const std::vector<std::string> facts = read_stores(stores);
  const RunResult digest = run_program(dir_, {"sha256sum", "in.ddf"});
  const std::string sha256 = digest.out.substr(0, 64);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(facts[i]);
    EXPECT_TRUE(contains(facts[i], R"("kept": {"bytes_match": true, "header_bytes": )" +
                                       std::to_string(recording.size() - 30003) +
                                       R"(, "sha256_matches": true, "tail_bytes": 3})"));
    EXPECT_TRUE(
        contains(facts[i], R"("source": {"bytes": )" + std::to_string(recording.size()) +
                               R"(, "name": "in.ddf", "sha256": ")" + sha256 + "\"}"));
  }
  EXPECT_TRUE(contains(facts[3], R"("kept": null)")) << facts[3];
  EXPECT_TRUE(contains(facts[3], R"("source": {"name": "in.ddf", "part": true})"))
      << facts[3];
}

}  // namespace
