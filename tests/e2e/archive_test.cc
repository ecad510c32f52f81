// A store that stands in for its recording, as a user runs it: the store
// taken as the input of every kind of run, the recording given back byte
// for byte by --format=ddf, --verify after a conversion and of a store
// alone, and the line and status of each way a store can be damaged.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 5 channels at 500 Hz, 3001 frames and three bytes after them, its header
// text longer than one read of the header.
Bytes recording_bytes() {
  DdfRecording recording = example_recording();
  recording.channel_count = 5;
  recording.header_text = std::string(70000, 'h');
  return ddf_file_bytes(recording, sample_bytes(std::size_t{3001} * 10 + 3));
}

class Archive : public Rawpeel {
 protected:
  void SetUp() override {
    Rawpeel::SetUp();
    write_file(path("rec.ddf"), recording_bytes());
  }
  // The store `name` of the whole recording, with `options`.
  void write_store(const std::string& name,
                   const std::vector<std::string>& options) const {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--format=zarr", "rec.ddf", name});
    const RunResult result = run(args);
    ASSERT_EQ(result.status, 0) << result.out;
  }
  // a.ddf and b.ddf, the inputs of a join: 2 channels at 500 Hz, 1000
  // frames and a byte, then, 1000 frames later, 777 frames and 3 bytes.
  void write_two_inputs() const {
    DdfRecording first = example_recording();
    DdfRecording second = first;
    second.time_stamp += 2;
    second.header_text = "the second input";
    write_file(path("a.ddf"),
               ddf_file_bytes(first, sample_bytes(std::size_t{1000} * 4 + 1)));
    write_file(path("b.ddf"),
               ddf_file_bytes(second, sample_bytes(std::size_t{777} * 4 + 3)));
  }
  // The console of a run with `args` whose input is `input`.
  std::string console_of(const std::string& input, std::vector<std::string> args) const {
    args.push_back(input);
    return run(args).out;
  }
};

// Of every version, order and filter: the store reports as the recording,
// converts as it, gives it back byte for byte and verifies whole.
TEST_F(Archive, StoreStandsInForTheRecordingInEveryRun) {
  const std::vector<std::vector<std::string>> layouts = {
      {"--chunk=700"},
      {"--chunk=700,2", "--chunk-order=C", "--filter=none"},
      {"--zarr-format=3", "--chunk=300,2", "--shard=900,4"},
      {"--unsigned", "--filter=delta", "--chunk=1000,3"},
      {"--zarr-format=3", "--filter=delta", "--chunk=400,3", "--shard=800,3"},
  };
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const std::string store = "store" + std::to_string(i) + ".zarr";
    write_store(store, layouts[i]);
    SCOPED_TRACE(store);
    // The same report, the same frames, whole or in part.
    EXPECT_EQ(console_of(store, {"--info"}), console_of("rec.ddf", {"--info"}));
    for (const std::vector<std::string>& part :
         {std::vector<std::string>{},
          {"--channels=4,1", "--start=1000f", "--end=2500f"},
          {"--channels=3-5", "--unsigned"}}) {
      std::vector<std::string> from_store = part;
      from_store.insert(from_store.end(), {store, "store.npy"});
      std::vector<std::string> from_recording = part;
      from_recording.insert(from_recording.end(), {"rec.ddf", "rec.npy"});
      const RunResult converted = run(from_store);
      EXPECT_EQ(converted.status, 0) << converted.out;
      EXPECT_EQ(converted.out, run(from_recording).out);
      EXPECT_TRUE(read_file(path("store.npy")) == read_file(path("rec.npy")));
    }
    // The recording itself, checked, and the store checked alone.
    const RunResult restored = run({"--format=ddf", "--verify", store, "back.ddf"});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_TRUE(read_file(path("back.ddf")) == read_file(path("rec.ddf")));
    EXPECT_TRUE(contains(restored.out, "Verified: every frame of back.ddf, read back"));
    std::filesystem::remove(path("back.ddf"));
    const RunResult verified = run({"--verify", store});
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(
        verified.out,
        console_of("rec.ddf", {"--info"}) +
            lines({"Verified: every chunk of " + store +
                   " decoded, and the recording rebuilt from it matches its SHA-256"}));
  }
  // A store written from a store keeps the recording too.
  ASSERT_EQ(run({"--zarr-format=3", "store0.zarr", "again.zarr"}).status, 0);
  EXPECT_EQ(run({"--format=ddf", "again.zarr", "again.ddf"}).status, 0);
  EXPECT_TRUE(read_file(path("again.ddf")) == read_file(path("rec.ddf")));
  // Under the recording's own name, not the first store's.
  std::filesystem::create_directory(path("folder"));
  EXPECT_EQ(run({"--format=ddf", "again.zarr", "folder"}).status, 0);
  EXPECT_TRUE(read_file(path("folder/rec.ddf")) == read_file(path("rec.ddf")));
}

// --format=ddf of a recording is a checked copy; of a part it is refused,
// and nothing is created.
TEST_F(Archive, DdfOfARecordingIsItsCopyAndOfAPartIsRefused) {
  EXPECT_EQ(run({"--format=ddf", "rec.ddf", "copy.ddf"}).status, 0);
  EXPECT_TRUE(read_file(path("copy.ddf")) == read_file(path("rec.ddf")));
  for (const char* part : {"--channels=2", "--start=1", "--duration=10f"}) {
    const RunResult refused = run({"--format=ddf", part, "rec.ddf", "part.ddf"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.out, "Cannot write a part of a recording as DDF"))
        << refused.out;
    EXPECT_FALSE(std::filesystem::exists(path("part.ddf")));
  }
  // A recording at the name is never replaced, and a name's extension
  // never asks for DDF: `in.ddf out.ddf` writes raw frames, as it did.
  EXPECT_EQ(run({"--format=ddf", "rec.ddf", "copy.ddf"}).status, 1);
  ASSERT_EQ(run({"rec.ddf", "frames.ddf"}).status, 0);
  EXPECT_EQ(read_file(path("frames.ddf")).size(), std::size_t{3001} * 10);
}

// Each damage of a store: its line and status 1, by --verify, as an input
// and by --format=ddf, which then leaves no file, and what stood at its
// name as it was.
TEST_F(Archive, EachDamageIsToldAndLeavesNoRecordingBehind) {
  write_store("v2.zarr", {"--chunk=700"});
  write_store("v3.zarr", {"--zarr-format=3", "--chunk=300", "--shard=900"});
  ASSERT_EQ(run({"--channels=1-5", "--format=zarr", "rec.ddf", "part.zarr"}).status, 0);
  std::filesystem::create_directory(path("folder"));
  write_file(path("folder/notes.txt"), text_bytes("not a store"));
  struct Damage {
    std::string store;
    std::function<void()> make;
    std::string line;
  };
  const auto copied = [this](const std::string& from, const std::string& to) {
    std::filesystem::copy(path(from), path(to), std::filesystem::copy_options::recursive);
  };
  const auto flip_byte = [this](const std::string& file, std::size_t from_end) {
    Bytes bytes = read_file(path(file));
    bytes[bytes.size() - from_end] ^= 0x5A;
    write_file(path(file), bytes);
  };
  const auto replace_text = [this](const std::string& file, const std::string& from,
                                   const std::string& to) {
    const Bytes bytes = read_file(path(file));
    std::string text(bytes.begin(), bytes.end());
    text.replace(text.find(from), from.size(), to);
    write_file(path(file), text_bytes(text));
  };
  const std::vector<Damage> damages = {
      {"missing.zarr",
       [&] {
         copied("v2.zarr", "missing.zarr");
         std::filesystem::remove(path("missing.zarr/samples/2.0"));
       },
       "missing.zarr is damaged: chunk samples/2.0 is missing"},
      // A chunk that decodes, but to other words: one row's in another's place.
      {"words.zarr",
       [&] {
         copied("v2.zarr", "words.zarr");
         std::filesystem::copy_file(path("words.zarr/samples/0.0"),
                                    path("words.zarr/samples/1.0"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "words.zarr is damaged: its SHA-256 does not match the recording's"},
      {"packed.zarr",
       [&] {
         copied("v2.zarr", "packed.zarr");
         flip_byte("packed.zarr/samples/1.0", 100);
       },
       "packed.zarr is damaged: chunk samples/1.0 cannot be decoded"},
      {"shard.zarr",
       [&] {
         copied("v3.zarr", "shard.zarr");
         flip_byte("shard.zarr/samples/c/1/0", 400);
       },
       "shard.zarr is damaged: chunk samples/c/1/0 cannot be decoded"},
      {"header.zarr",
       [&] {
         copied("v2.zarr", "header.zarr");
         std::filesystem::remove(path("header.zarr/header/0"));
       },
       "header.zarr is damaged: chunk header/0 is missing"},
      {"digest.zarr",
       [&] {
         copied("v2.zarr", "digest.zarr");
         const Bytes attributes = read_file(path("digest.zarr/.zattrs"));
         const std::string text(attributes.begin(), attributes.end());
         const std::size_t at = text.find(R"("sha256": ")") + 11;
         replace_text("digest.zarr/.zattrs", text.substr(at, 8), "00000000");
       },
       "digest.zarr is damaged: its SHA-256 does not match the recording's"},
      {"frames.zarr",
       [&] {
         copied("v2.zarr", "frames.zarr");
         replace_text("frames.zarr/.zattrs", "\"frames\": 3001", "\"frames\": 3000");
       },
       "frames.zarr is damaged: its metadata does not match its attributes"},
      {"part.zarr", [] {}, "part.zarr holds a part of a recording, not the whole"},
      {"folder", [] {}, "folder is not a Rawpeel store of a recording"},
  };
  write_file(path("kept.ddf.txt"), text_bytes("the user's own file"));
  for (const Damage& damage : damages) {
    damage.make();
    SCOPED_TRACE(damage.store);
    const RunResult verified = run({"--verify", damage.store});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(split_lines(verified.out).back(), damage.line) << verified.out;
    const RunResult restored = run({"--format=ddf", damage.store, "kept.ddf.txt"});
    EXPECT_EQ(restored.status, 1);
    EXPECT_EQ(split_lines(restored.out).back(), damage.line) << restored.out;
    EXPECT_TRUE(read_file(path("kept.ddf.txt")) == text_bytes("the user's own file"));
  }
  EXPECT_EQ(run({"--verify", "rec.ddf"}).status, 1);
  const RunResult missing = run({"--verify", "nothing.zarr"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(split_lines(missing.out).back(), "Cannot open nothing.zarr");
}

// --verify after a conversion into each format: the output read back
// matches, told in one more line and in the JSON; an input that cannot be
// read twice is refused before any output is made.
TEST_F(Archive, VerifyReadsEveryFormatBack) {
  for (const char* format : {"raw", "npy", "wav", "edf", "zarr", "ddf"}) {
    SCOPED_TRACE(format);
    const std::string output = std::string("out.") + format;
    const RunResult result =
        run({"--verify", std::string("--format=") + format, "rec.ddf", output});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(split_lines(result.out).back(), "Verified: every frame of " + output +
                                                  ", read back, matches the recording");
  }
  const RunResult part = run({"--verify", "--json", "--unsigned", "--channels=5,2",
                              "--start=7f", "--format=edf", "rec.ddf", "part.edf"});
  EXPECT_EQ(part.status, 0) << part.out;
  EXPECT_TRUE(contains(part.out, "\"verified\": true")) << part.out;
  ASSERT_EQ(mkfifo(path("rec.fifo").c_str(), 0600), 0);
  const pid_t feeder = feed_fifo(path("rec.fifo"), read_file(path("rec.ddf")));
  const RunResult piped = run({"--verify", "rec.fifo", "piped.raw"});
  waitpid(feeder, nullptr, 0);
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(contains(piped.out,
                       "Cannot verify piped.raw: rec.fifo cannot be read a "
                       "second time"))
      << piped.out;
  EXPECT_FALSE(std::filesystem::exists(path("piped.raw")));
}

// A store of a join keeps each input: given back into a folder, each under
// its own name, byte for byte, in either version; a join given back at once
// likewise. No file of the folder is replaced, a file cannot take two
// recordings, and a name from the store's attributes never leads out of
// the folder.
TEST_F(Archive, StoreOfAJoinGivesEachInputBack) {
  write_two_inputs();
  for (const char* version : {"--zarr-format=2", "--zarr-format=3"}) {
    SCOPED_TRACE(version);
    std::filesystem::remove_all(path("join.zarr"));
    std::filesystem::remove_all(path("back"));
    ASSERT_EQ(
        run({"--join", version, "--chunk=300", "a.ddf", "b.ddf", "join.zarr"}).status, 0);
    EXPECT_EQ(run({"--verify", "join.zarr"}).status, 0);
    std::filesystem::create_directory(path("back"));
    const RunResult restored = run({"--format=ddf", "join.zarr", "back"});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_TRUE(read_file(path("back/a.ddf")) == read_file(path("a.ddf")));
    EXPECT_TRUE(read_file(path("back/b.ddf")) == read_file(path("b.ddf")));
    // Again: the files stand there now, and none is replaced.
    write_file(path("back/b.ddf"), text_bytes("changed"));
    std::filesystem::remove(path("back/a.ddf"));
    const RunResult again = run({"--format=ddf", "join.zarr", "back"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(split_lines(again.out).back(), "Cannot replace back/b.ddf: it exists");
    EXPECT_FALSE(std::filesystem::exists(path("back/a.ddf")));
    EXPECT_TRUE(read_file(path("back/b.ddf")) == text_bytes("changed"));
  }
  const RunResult into_file = run({"--format=ddf", "join.zarr", "one.ddf"});
  EXPECT_EQ(into_file.status, 1);
  EXPECT_EQ(split_lines(into_file.out).back(),
            "Cannot write 2 recordings into the file one.ddf: name a folder");
  EXPECT_FALSE(std::filesystem::exists(path("one.ddf")));
  std::filesystem::create_directory(path("joined"));
  ASSERT_EQ(run({"--join", "--format=ddf", "a.ddf", "b.ddf", "joined"}).status, 0);
  EXPECT_TRUE(read_file(path("joined/a.ddf")) == read_file(path("a.ddf")));
  EXPECT_TRUE(read_file(path("joined/b.ddf")) == read_file(path("b.ddf")));

  // A hostile name in the attributes: refused, nothing made anywhere.
  ASSERT_EQ(run({"--join", "a.ddf", "b.ddf", "hostile.zarr"}).status, 0);
  const Bytes attributes = read_file(path("hostile.zarr/.zattrs"));
  std::string text(attributes.begin(), attributes.end());
  const std::string named = R"("source": {"name": "b.ddf")";
  text.replace(text.find(named), named.size(), R"("source": {"name": "../b.ddf")");
  write_file(path("hostile.zarr/.zattrs"), text_bytes(text));
  std::filesystem::create_directory(path("inside"));
  const RunResult hostile = run({"--format=ddf", "hostile.zarr", "inside"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(split_lines(hostile.out).back(), "Cannot create inside/../b.ddf");
  EXPECT_TRUE(std::filesystem::is_empty(path("inside")));
}

// Stores of the inputs of a join stand in for them: the same frames, the
// recordings given back from a store of the join, --verify of a join, and
// what a join refuses of stores.
TEST_F(Archive, StoresJoinAsTheirRecordings) {
  write_two_inputs();
  ASSERT_EQ(run({"--chunk=300", "a.ddf", "a.zarr"}).status, 0);
  ASSERT_EQ(run({"--zarr-format=3", "--chunk=256", "b.ddf", "b.zarr"}).status, 0);

  // The frames of the recordings, whole and in part across the seam.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--start=900f", "--end=1100f", "--channels=2,1"}}) {
    std::vector<std::string> from_files = options;
    from_files.insert(from_files.end(), {"--join", "a.ddf", "b.ddf", "files.raw"});
    std::vector<std::string> from_stores = options;
    from_stores.insert(from_stores.end(), {"--join", "a.zarr", "b.ddf", "stores.raw"});
    ASSERT_EQ(run(from_files).status, 0);
    const RunResult stores = run(from_stores);
    ASSERT_EQ(stores.status, 0) << stores.out;
    EXPECT_TRUE(read_file(path("stores.raw")) == read_file(path("files.raw")));
  }

  // A store of a join of stores gives back the recordings themselves.
  const RunResult joined = run({"--verify", "--join", "a.zarr", "b.zarr", "ab.zarr"});
  ASSERT_EQ(joined.status, 0) << joined.out;
  EXPECT_EQ(split_lines(joined.out).back(),
            "Verified: every frame of ab.zarr, read back, matches the recording");
  EXPECT_EQ(run({"--verify", "ab.zarr"}).status, 0);
  std::filesystem::create_directory(path("back"));
  ASSERT_EQ(run({"--format=ddf", "ab.zarr", "back"}).status, 0);
  EXPECT_TRUE(read_file(path("back/a.ddf")) == read_file(path("a.ddf")));
  EXPECT_TRUE(read_file(path("back/b.ddf")) == read_file(path("b.ddf")));
  // The folder named with its separator: the line names the path once.
  EXPECT_EQ(split_lines(run({"--format=ddf", "ab.zarr", "back/"}).out).back(),
            "Cannot replace back/a.ddf: it exists");
  EXPECT_EQ(run({"--verify", "--join", "a.ddf", "b.zarr", "ab.npy"}).status, 0);

  struct Refused {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Refused> refusals = {
      {{"--join", "ab.zarr", "b.zarr", "x.raw"},
       "Cannot join ab.zarr: it holds a join, not one recording"},
      {{"--join", "a.zarr", "a.zarr/", "x.raw"}, "a.zarr/ is the same file as a.zarr"},
      {{"--join", "b.zarr", "a.zarr", "x.raw"},
       "a.zarr does not continue b.zarr: it starts 3.554 s before b.zarr ends"},
      {{"--join", "a.zarr", "nothing.zarr", "x.raw"}, "Cannot open nothing.zarr"},
  };
  for (const Refused& refused : refusals) {
    SCOPED_TRACE(refused.line);
    const RunResult result = run(refused.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(split_lines(result.out).back(), refused.line);
    EXPECT_FALSE(std::filesystem::exists(path("x.raw")));
  }

  // A damaged store fails the join where it is read, and says so.
  std::filesystem::remove(path("a.zarr/samples/2.0"));
  const RunResult damaged = run({"--join", "a.zarr", "b.ddf", "damaged.npy"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(split_lines(damaged.out).back(),
            "a.zarr is damaged: chunk samples/2.0 is missing");
}

}  // namespace
