// --format=zarr --zarr-format=3 as a user runs it: each store read back two
// ways, byte by byte by the tests' own reader of the format (read_back.py
// "zarr3": the shards' indexes, every checksum, the empty entries) and by
// zarrita, a reader of the Zarr community's (read_zarr3.mjs), each against
// the raw output of the same frames; the refusals of its options; and what a
// damaged chunk, a signal or a failed write leaves.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool under_emulator() { return std::getenv("RAWPEEL_RUNNER") != nullptr; }

// Where scripts/install-deps installed zarrita: RAWPEEL_NODE_MODULES, or
// the user's cache.
std::string zarrita_modules() {
  if (const char* modules = std::getenv("RAWPEEL_NODE_MODULES"))
    if (*modules != '\0') return modules;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string base = cache != nullptr && *cache != '\0' ? std::string(cache)
                           : home != nullptr ? std::string(home) + "/.cache"
                                             : std::string();
  return base + "/rawpeel/zarrita/node_modules";
}

// 5 channels at 500 Hz.
DdfRecording five_channels() {
  DdfRecording recording = example_recording();
  recording.channel_count = 5;
  return recording;
}

class Zarr3 : public Rawpeel {
 protected:
  // The facts that the tests' own reader finds in `store`, against the raw
  // words `raw`.
  std::string read_own(const std::string& store, const std::string& raw) const {
    const RunResult result = run_program(dir_, read_back_argv({"zarr3", store, raw}));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // What zarrita finds in `store`; the words it read are compared with
  // `raw`, byte for byte.
  std::string read_with_zarrita(const std::string& store, const std::string& raw) const {
    const std::string modules = zarrita_modules();
    // Without zarrita the test fails, saying how to get it.
    EXPECT_TRUE(std::filesystem::exists(modules + "/zarrita/package.json"))
        << "zarrita is not installed in " << modules
        << ": run scripts/install-deps, or set RAWPEEL_NODE_MODULES";
    const std::string words = store + ".zarrita";
    const std::string script = RAWPEEL_E2E_DIR "/read_zarr3.mjs";
    const RunResult result =
        run_program(dir_, {"/usr/bin/node", script, modules, store, words});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(path(words)) == read_file(path(raw))) << store;
    return result.out;
  }
};

struct StoreCase {
  std::vector<std::string> options;
  std::string shard;  // "[FRAMES, CHANNELS]", as the reader prints it
  std::string chunk;
  bool channel_major;
};

// The codecs of a chunk as the readers list them.
std::string codecs_of(bool channel_major, bool delta) {
  std::string codecs = channel_major ? R"(["transpose", )" : "[";
  if (delta) codecs += R"("numcodecs.delta", )";
  return codecs + R"("bytes", "blosc", "crc32c"])";
}

// Every order, codec and filter, and shards and chunks cut at both edges,
// read back exactly by both readers, with the empty entries where no chunk
// lies.
TEST_F(Zarr3, EveryOrderCodecFilterAndEdgeReadsBackExactly) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  const StoreCase cases[] = {
      // The default: one shard of about 1 GiB holds the whole recording.
      {{}, "[107374080, 5]", "[419430, 5]", true},
      {{"--chunk=100,2", "--shard=300,4"}, "[300, 4]", "[100, 2]", true},
      {{"--chunk=100,2", "--shard=300,4", "--chunk-order=C"},
       "[300, 4]",
       "[100, 2]",
       false},
      {{"--chunk=64", "--shard=640", "--compressor=lz4", "--threads=3"},
       "[640, 5]",
       "[64, 5]",
       true},
      {{"--chunk=1000,1", "--compressor=blosclz", "--compression-level=9", "--unsigned"},
       "[13107000, 5]",  // 65536 chunks of 2000 bytes: 5 across
       "[1000, 1]",
       true},
      {{"--channels=4,1,2", "--start=101f", "--end=2500f", "--chunk=500,2",
        "--shard=1000,2", "--compression-level=0"},
       "[1000, 2]",
       "[500, 2]",
       true},
  };
  struct Run {
    const StoreCase* store;
    std::string filter;  // the option, or none: the first row's choice
    bool delta;
  };
  // Each case with either filter; the default as the first row chooses it,
  // the delta filter, which these counting words favour.
  std::vector<Run> runs = {{&cases[0], "", true}};
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    runs.push_back({&cases[i], "--filter=none", false});
    runs.push_back({&cases[i], "--filter=delta", true});
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const StoreCase& c = *runs[i].store;
    const std::string store = "store" + std::to_string(i) + ".zarr";
    const std::string raw = "words" + std::to_string(i) + ".raw";
    std::vector<std::string> args = {"--format=zarr", "--zarr-format=3"};
    if (!runs[i].filter.empty()) args.push_back(runs[i].filter);
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> raw_args = {"--format=raw", "--zarr-format=3"};
    raw_args.insert(raw_args.end(), c.options.begin(), c.options.end());
    raw_args.insert(raw_args.end(), {"in.ddf", raw});
    args.insert(args.end(), {"in.ddf", store});
    ASSERT_EQ(run(raw_args).status, 0);
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string own = read_own(store, raw);
    SCOPED_TRACE(std::string(store).append(": ").append(own));
    EXPECT_TRUE(contains(own, "\"equal_raw\": true"));
    EXPECT_TRUE(contains(own, "\"index_crc_ok\": true"));
    EXPECT_TRUE(contains(own, "\"damaged\": []"));
    EXPECT_TRUE(contains(own, "\"empty_where_expected\": true"));
    EXPECT_TRUE(contains(own, "\"all_words_held\": true"));
    EXPECT_TRUE(contains(own, "\"shard\": " + c.shard));
    EXPECT_TRUE(contains(own, "\"chunk\": " + c.chunk));
    EXPECT_TRUE(
        contains(own, "\"codecs\": " + codecs_of(c.channel_major, runs[i].delta)));
    const bool unsigned_words =
        std::find(c.options.begin(), c.options.end(), "--unsigned") != c.options.end();
    EXPECT_TRUE(contains(
        own, runs[i].delta ? std::string(R"("delta_configurations": [{"dtype": ")") +
                                 (unsigned_words ? "<u2" : "<i2") + "\"}]"
                           : R"("delta_configurations": [])"));
    EXPECT_TRUE(contains(own, "\"index_location\": \"end\""));
    const std::string zarrita = read_with_zarrita(store, raw);
    EXPECT_TRUE(contains(zarrita, "\"pieces_agree\":true")) << zarrita;
    // A store of the whole recording keeps its header and tail, which with
    // the samples are the recording, by its SHA-256; one of a part, none.
    const bool whole = c.options.empty() || c.options[0] != "--channels=4,1,2";
    EXPECT_EQ(contains(zarrita, R"("kept":{"header_bytes":)"), whole) << zarrita;
    EXPECT_EQ(contains(zarrita, R"("sha256_matches":true})"), whole) << zarrita;
    std::string chunk = c.chunk;
    chunk.erase(std::remove(chunk.begin(), chunk.end(), ' '), chunk.end());
    EXPECT_TRUE(contains(zarrita, "\"chunks\":" + chunk)) << zarrita;
  }
}

// Shards of 300 by 4 over 3007 frames of 5 channels: 11 shards down, 2
// across; the second across holds one column of chunks of two, and the
// last down one row of chunks of three: the rest of their entries are
// empty.
TEST_F(Zarr3, EdgeShardsHoldOnlyTheChunksThatExist) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  ASSERT_EQ(run({"--format=raw", "in.ddf", "all.raw"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--zarr-format=3", "--chunk=100,2", "--shard=300,4",
                 "in.ddf", "out.zarr"})
                .status,
            0);
  const std::string own = read_own("out.zarr", "all.raw");
  // 31 rows of 3 columns of chunks; 11 by 2 shards of 6 entries each.
  EXPECT_TRUE(contains(own, "\"shards\": 22,")) << own;
  EXPECT_TRUE(contains(own, "\"chunks\": 93,")) << own;
  EXPECT_TRUE(contains(own, "\"empty\": 39,")) << own;
  EXPECT_TRUE(contains(own, "\"all_words_held\": true")) << own;
}

// One byte flipped in a chunk is found by that chunk's checksum, and one in
// the index by the index's.
TEST_F(Zarr3, ADamagedChunkOrIndexIsFoundByItsChecksum) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  ASSERT_EQ(run({"--format=raw", "in.ddf", "all.raw"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--zarr-format=3", "--chunk=100", "--shard=1000",
                 "in.ddf", "out.zarr"})
                .status,
            0);
  const std::string shard = path("out.zarr/samples/c/1/0");
  const Bytes whole = read_file(shard);
  Bytes damaged = whole;
  damaged[20] ^= 0x10;  // inside the shard's first chunk
  write_file(shard, damaged);
  std::string own = read_own("out.zarr", "all.raw");
  EXPECT_TRUE(contains(own, "\"damaged\": [[1, 0, 0]]")) << own;
  EXPECT_TRUE(contains(own, "\"index_crc_ok\": true")) << own;
  damaged = whole;
  damaged[damaged.size() - 30] ^= 0x01;  // inside the index
  write_file(shard, damaged);
  own = read_own("out.zarr", "all.raw");
  EXPECT_TRUE(contains(own, "\"index_crc_ok\": false")) << own;
}

struct RefusalCase {
  std::vector<std::string> args;
  int status;
  std::string line;
};

// A wrong version or shard is refused with its one line, and nothing is
// created.
TEST_F(Zarr3, WrongVersionOrShardIsRefused) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  const RefusalCase cases[] = {
      {{"--zarr-format=4"}, 2, "Invalid version for --zarr-format: 4 (2 or 3)"},
      {{"--shard=1000"}, 2, "Option --shard needs --zarr-format=3"},
      {{"--zarr-format=2", "--shard=1000"}, 2, "Option --shard needs --zarr-format=3"},
      {{"--zarr-format=3", "--shard=1000,x"},
       2,
       "Invalid shard for --shard: 1000,x (frames, or frames and channels, such as "
       "8388608 or 8388608,64)"},
      {{"--zarr-format=3", "--chunk=100", "--shard=150"},
       2,
       "Invalid shard for --shard: 150 (whole chunks of --chunk)"},
      {{"--zarr-format=3", "--chunk=100,2", "--shard=200,3"},
       2,
       "Invalid shard for --shard: 200,3 (whole chunks of --chunk)"},
      // Against the default chunk, known once the recording's width is.
      {{"--zarr-format=3", "--shard=1000"},
       1,
       "Invalid shard for --shard: 1000,5 (whole chunks of 419430 frames and 5 "
       "channels)"},
  };
  for (const RefusalCase& c : cases) {
    std::vector<std::string> args = {"--format=zarr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.ddf", "out.zarr"});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, c.status) << c.line;
    EXPECT_TRUE(contains(result.out, c.line)) << result.out;
    EXPECT_FALSE(std::filesystem::exists(path("out.zarr"))) << c.line;
  }
}

// A store of either version replaces one of the other, nothing of it left.
TEST_F(Zarr3, ReplacesAStoreOfEitherVersion) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  ASSERT_EQ(run({"--format=raw", "in.ddf", "all.raw"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--chunk=100", "in.ddf", "out.zarr"}).status, 0);
  ASSERT_EQ(run({"--format=zarr", "--zarr-format=3", "--chunk=100,2", "--shard=300,4",
                 "in.ddf", "out.zarr"})
                .status,
            0);
  std::string own = read_own("out.zarr", "all.raw");
  // Beside the samples, the recording's header and its tail, here empty.
  EXPECT_TRUE(
      contains(own, R"("files": ["header/c/0", "header/zarr.json", "samples/c/0/0",)"))
      << own;
  EXPECT_FALSE(contains(own, ".zarray")) << own;
  ASSERT_EQ(
      run({"--format=zarr", "--zarr-format=3", "--chunk=1000", "in.ddf", "out.zarr"})
          .status,
      0);
  own = read_own("out.zarr", "all.raw");
  EXPECT_TRUE(contains(own,
                       R"("files": ["header/c/0", "header/zarr.json", "samples/c/0/0", )"
                       R"("samples/zarr.json", "tail/zarr.json", "zarr.json"])"))
      << own;
  ASSERT_EQ(run({"--format=zarr", "--chunk=1000", "in.ddf", "out.zarr"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(path("out.zarr/samples/c")));
  EXPECT_FALSE(std::filesystem::exists(path("out.zarr/zarr.json")));
  EXPECT_TRUE(std::filesystem::exists(path("out.zarr/samples/.zarray")));
}

// The shards are the same bytes whatever the threads, and on Windows the
// same as Linux's: the tool under test, which scripts/test-windows makes
// the Windows build, against the Linux build on one thread.
TEST_F(Zarr3, ShardsAreTheSameBytesOnEveryThreadCountAndSystem) {
  write_file(path("in.ddf"),
             ddf_file_bytes(five_channels(), sample_bytes(std::size_t{3007} * 10)));
  for (const char* order : {"--chunk-order=F", "--chunk-order=C"}) {
    SCOPED_TRACE(order);
    const std::vector<std::string> options = {"--format=zarr", "--zarr-format=3", order,
                                              "--chunk=100,2", "--shard=300,4"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--threads=3", "in.ddf", "tested.zarr"});
    ASSERT_EQ(run(args).status, 0);
    std::vector<std::string> linux_argv = {RAWPEEL_EXE_PATH};
    linux_argv.insert(linux_argv.end(), options.begin(), options.end());
    linux_argv.insert(linux_argv.end(), {"--threads=1", "in.ddf", "linux.zarr"});
    ASSERT_EQ(run_program(dir_, linux_argv).status, 0);
    std::size_t shards = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path("linux.zarr/samples/c"))) {
      if (!entry.is_regular_file()) continue;
      const std::string name =
          std::filesystem::relative(entry.path(), path("linux.zarr")).string();
      EXPECT_TRUE(read_file(entry.path().string()) ==
                  read_file(path("tested.zarr/" + name)))
          << name;
      ++shards;
    }
    EXPECT_EQ(shards, 22U);
    std::filesystem::remove_all(path("tested.zarr"));
    std::filesystem::remove_all(path("linux.zarr"));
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

// A write that fails inside a shard (a full disk, here a file-size limit
// that the shard passes at its fourth chunk) leaves it with an index true
// for the chunks before, the rest empty; the store's shape and attributes
// say so.
TEST_F(Zarr3, FailedWriteLeavesShardsWithTrueIndexes) {
  if (under_emulator()) GTEST_SKIP() << "POSIX file-size limit";
  write_file(path("in.ddf"),
             ddf_file_bytes(example_recording(), partly_random_frames(3, 6)));
  ASSERT_EQ(run({"--format=raw", "in.ddf", "all.raw"}).status, 0);
  Redirection limited;
  limited.file_size_limit = 3000;  // a random chunk takes 4000 bytes
  const RunResult result =
      run({"--json", "--format=zarr", "--zarr-format=3", "--chunk=1000", "--shard=4000",
           "--threads=2", "in.ddf", "out.zarr"},
          limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, R"("error": "Cannot write out.zarr"})")) << result.out;
  const std::string own = read_own("out.zarr", "all.raw");
  EXPECT_TRUE(contains(own, "\"shape\": [3000, 2]")) << own;
  EXPECT_TRUE(contains(own, "\"frames\": 3000,")) << own;
  EXPECT_TRUE(contains(own, "\"chunks\": 3,")) << own;
  EXPECT_TRUE(contains(own, "\"empty\": 1,")) << own;
  EXPECT_TRUE(contains(own, "\"index_crc_ok\": true")) << own;
  EXPECT_TRUE(contains(own, "\"equal_raw\": true")) << own;
  EXPECT_TRUE(contains(own, "\"all_words_held\": true")) << own;
}

// True once the hidden folder that the store `name` is built in holds the
// shard file `key`.
bool building_has(const std::string& dir, const std::string& name,
                  const std::string& key) {
  const std::filesystem::directory_iterator entries(dir);
  return std::any_of(begin(entries), end(entries), [&](const auto& entry) {
    return entry.path().filename().string().rfind("." + name + ".", 0) == 0 &&
           std::filesystem::exists(entry.path() / "samples" / key);
  });
}

// A signal stops the run: every shard it leaves has a true index for the
// chunks it holds, and the store's shape says how many frames it holds.
TEST_F(Zarr3, InterruptedRunLeavesShardsWithTrueIndexes) {
  if (under_emulator()) GTEST_SKIP() << "POSIX signals";
  const Bytes recording =
      ddf_file_bytes(example_recording(), sample_bytes(std::size_t{8} << 20));
  write_file(path("all.ddf"), recording);
  ASSERT_EQ(run({"--format=raw", "all.ddf", "all.raw"}).status, 0);
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  const pid_t writer = feed_slowly(path("in.fifo"), recording);
  const pid_t tool = start_program(
      dir_, tool_argv({"--json", "--format=zarr", "--zarr-format=3", "--chunk=20000",
                       "--shard=100000", "in.fifo", "out.zarr"}));
  // Once a shard is whole and the next begun, long before the end.
  for (int wait = 0; wait < 500 && !building_has(dir_, "out.zarr", "c/1/0"); ++wait)
    usleep(10000);
  kill(tool, SIGTERM);
  const RunResult result = finish_program(dir_, tool);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(result.status, 143);
  EXPECT_TRUE(contains(result.out, R"("error": "Interrupted by SIGTERM")")) << result.out;
  const std::string own = read_own("out.zarr", "all.raw");
  const std::size_t at = own.find("\"shape\": [");
  ASSERT_NE(at, std::string::npos) << own;
  const std::uint64_t frames = std::stoull(own.substr(at + 10));
  EXPECT_GT(frames, 100000u) << own;
  EXPECT_LT(frames, (std::uint64_t{8} << 20) / 4) << own;
  EXPECT_TRUE(contains(own, "\"frames\": " + std::to_string(frames) + ",")) << own;
  EXPECT_TRUE(contains(own, "\"index_crc_ok\": true")) << own;
  EXPECT_TRUE(contains(own, "\"equal_raw\": true")) << own;
  EXPECT_TRUE(contains(own, "\"all_words_held\": true")) << own;
}

}  // namespace
