/*
 * Converts a small generated recording into Zarr stores with the tool's own command line, run
 * in-process, and checks what the store reader makes of them. The fixture keeps the recording's
 * header and frame bytes from the latest conversion, and the tests compare what they read back
 * against those. So a store has to be written before it is opened, and the next conversion
 * replaces the expected bytes. Other tests damage chunks, rewrite metadata or lay the chunks out
 * again by hand, then check either the exact failure line or that the words still come back.
 */
#include "format/zarr/store_reader.h"

#include <blosc.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/crc32c.h"
#include "common/failure_lines.h"
#include "ddf_builder.h"
#include "run.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// With 5 channels, chunks 2 or 3 channels wide leave a narrower last column: 2, 2 and 1, or 3 and
// 2. With 50 frames, chunks of 7 leave a last row of a single frame.
constexpr std::uint32_t kChannels = 5;
constexpr std::uint64_t kFrames = 50;
// Two bytes to a word, so 10 bytes to a frame. Offsets into the frame buffers below are multiples
// of this.
constexpr std::size_t kFrameBytes = std::size_t{2} * kChannels;

// One way of running the tool and the layout the reader must then report. The damage and refusal
// cases pick their stores by position in kStores, so new entries belong at the end, or those
// numbers must change too.
struct StoreCase {
  const char* label;
  // Passed between the fixed arguments and the two paths. A dimension left out of --chunk or
  // --shard is expected to span the channels: --chunk=16 reads back as 16 by 5.
  std::vector<std::string> options;
  // What the reader should make of the store's metadata.
  int zarr_format;
  ChunkOrder order;
  ChunkFilter filter;
  std::uint64_t chunk_frames;
  std::uint32_t chunk_channels;
  // Zero in both shard fields means that the store has no shards, as with the version 2 cases.
  std::uint64_t shard_frames;
  std::uint32_t shard_channels;
};

// Each over 5 channels and 50 frames: several rows and columns of chunks,
// a short last row and, but where a chunk holds every channel, a narrow
// last column.
const StoreCase kStores[] = {
    {"v2-F",
     {"--chunk=7,2", "--filter=none"},
     2,
     ChunkOrder::kChannelMajor,
     ChunkFilter::kNone,
     7,
     2,
     0,
     0},
    {"v2-F-delta",
     {"--chunk=8,3", "--filter=delta"},
     2,
     ChunkOrder::kChannelMajor,
     ChunkFilter::kDelta,
     8,
     3,
     0,
     0},
    {"v2-C",
     {"--chunk=16", "--chunk-order=C", "--compressor=lz4"},
     2,
     ChunkOrder::kFrameMajor,
     ChunkFilter::kNone,
     16,
     5,
     0,
     0},
    {"v2-C-delta",
     {"--chunk=9,2", "--chunk-order=C", "--filter=delta"},
     2,
     ChunkOrder::kFrameMajor,
     ChunkFilter::kDelta,
     9,
     2,
     0,
     0},
    {"v3-F",
     {"--zarr-format=3", "--chunk=5,2", "--shard=10,4", "--filter=none"},
     3,
     ChunkOrder::kChannelMajor,
     ChunkFilter::kNone,
     5,
     2,
     10,
     4},
    {"v3-C",
     {"--zarr-format=3", "--chunk=4,5", "--shard=12", "--chunk-order=C"},
     3,
     ChunkOrder::kFrameMajor,
     ChunkFilter::kNone,
     4,
     5,
     12,
     5},
    {"v3-F-delta",
     {"--zarr-format=3", "--chunk=6,3", "--shard=12,3", "--filter=delta"},
     3,
     ChunkOrder::kChannelMajor,
     ChunkFilter::kDelta,
     6,
     3,
     12,
     3},
    {"v3-C-delta",
     {"--zarr-format=3", "--chunk=7,2", "--shard=14,4", "--chunk-order=C",
      "--filter=delta"},
     3,
     ChunkOrder::kFrameMajor,
     ChunkFilter::kDelta,
     7,
     2,
     14,
     4},
};

// GoogleTest builds a new fixture for each test, so the folder and the expected bytes are not
// shared between tests. Within a test, header_ and words_ describe the last write_store call.
class StoreReaderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  // Writes a recording of kFrames frames of kChannels words, and one odd
  // byte after them, and converts it into the store `name` with `options`.
  void write_store(const std::string& name, const std::vector<std::string>& options) {
    DdfRecording recording;
    recording.channel_count = kChannels;
    recording.global_channel_count = kChannels;
    header_ = ddf_header_bytes(recording);
    // 2 * 50 * 5 = 500 bytes, kept without the odd byte, so that words_ is exactly what reading
    // all 50 frames must return.
    words_ = sample_bytes(2 * kFrames * kChannels);
    Bytes data = words_;
    // One byte is less than a 10-byte frame, so it cannot count as a 51st. The layout test expects
    // it in the store's tail array.
    data.push_back(0x5A);
    write_file(path("in.ddf"), ddf_file_bytes(recording, data));
    std::vector<std::string> args = {"Rawpeel", "--format=zarr", "--threads=1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path("in.ddf"));
    args.push_back(path(name));
    // These pointers refer into the strings of args, so args must be complete before this loop and
    // stay unchanged until the run returns.
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::FILE* console = scratch_stream();
    const int status = run_rawpeel(static_cast<int>(argv.size()), argv.data(), console);
    const std::string text = text_of(console);
    std::fclose(console);
    // A failed ASSERT leaves only this function, not the test that called it. The console text is
    // added because it holds the tool's own account of the failure.
    ASSERT_EQ(status, kExitSuccess) << text;
  }

  // The store `name`, opened.
  std::unique_ptr<StoreReader> open(const std::string& name) const {
    OpenedStore opened = open_store(path(name));
    // ASSERT cannot be used in a function that returns a value, so a store that fails to open is
    // reported here and returned as null. Callers assert on the pointer before they use it.
    EXPECT_NE(opened.store, nullptr) << opened.error << ": " << opened.why;
    // The pointer is a member of a local, which a return does not move by itself, and a unique_ptr
    // cannot be copied.
    return std::move(opened.store);
  }

  const ScratchFolder scratch_;
  Bytes header_;  // the recording's bytes before its frames
  Bytes words_;   // its frames
};

// Column numbers for read_rows when a test wants whole frames. Five channels in chunks of 2 give
// 0, 1 and 2.
std::vector<std::uint32_t> every_column(const StoreReader& store) {
  std::vector<std::uint32_t> columns;
  for (std::uint32_t column = 0; column < stored_chunk_columns(store.samples()); ++column)
    columns.push_back(column);
  return columns;
}

TEST_F(StoreReaderTest, ReadsTheLayoutOfEachStoreThatTheToolWrites) {
  for (const StoreCase& c : kStores) {
    SCOPED_TRACE(c.label);
    write_store(c.label, c.options);
    const std::unique_ptr<StoreReader> store = open(c.label);
    ASSERT_NE(store, nullptr);
    const StoredArray& samples = store->samples();
    EXPECT_EQ(store->zarr_format(), c.zarr_format);
    EXPECT_EQ(samples.frames, kFrames);
    EXPECT_EQ(samples.channels, kChannels);
    EXPECT_FALSE(samples.unsigned_words);
    EXPECT_EQ(samples.chunk_frames, c.chunk_frames);
    EXPECT_EQ(samples.chunk_channels, c.chunk_channels);
    EXPECT_EQ(samples.order, c.order);
    EXPECT_EQ(samples.filter, c.filter);
    EXPECT_EQ(samples.shard_frames, c.shard_frames);
    EXPECT_EQ(samples.shard_channels, c.shard_channels);
    // Only the version 3 stores are expected to carry checksums, both on their chunks and on the
    // shard index.
    EXPECT_EQ(samples.chunk_checksums, c.zarr_format == 3);
    EXPECT_EQ(samples.index_checksum, c.zarr_format == 3);
    // Turning one side into a std::string compares the characters rather than two pointers. Only
    // the v2-C case asks for lz4; the others take the default codec.
    EXPECT_EQ(samples.blosc.cname, c.label == std::string("v2-C") ? "lz4" : "zstd");
    // 2 is Blosc's code for its bit shuffle, applied over words of 2 bytes.
    EXPECT_EQ(samples.blosc.shuffle, 2);
    EXPECT_EQ(samples.blosc.typesize, 2);
    // The attributes are the run's report.
    const JsonValue* frames = json_member(store->attributes(), "frames");
    ASSERT_NE(frames, nullptr) << store->attributes_text();
    EXPECT_EQ(json_uint64(*frames), kFrames);
    // Checks that the text runs from brace to brace, with no whitespace or newline left around the
    // object.
    EXPECT_EQ(store->attributes_text().front(), '{');
    EXPECT_EQ(store->attributes_text().back(), '}');
    // Beside them, the recording's bytes before and after its frames.
    const ByteArrayRead header = store->read_byte_array("header");
    EXPECT_TRUE(header.present);
    EXPECT_EQ(header.error, "");
    EXPECT_EQ(header.bytes, header_);
    const ByteArrayRead tail = store->read_byte_array("tail");
    EXPECT_TRUE(tail.present);
    EXPECT_EQ(tail.error, "");
    EXPECT_EQ(tail.bytes, Bytes{0x5A});
  }
}

TEST_F(StoreReaderTest, GivesBackTheRecordingsWordsInPiecesOfAnyLength) {
  for (const StoreCase& c : kStores) {
    SCOPED_TRACE(c.label);
    write_store(c.label, c.options);
    const std::unique_ptr<StoreReader> store = open(c.label);
    ASSERT_NE(store, nullptr);
    const std::vector<std::uint32_t> columns = every_column(*store);
    // The whole recording at once, single frames, and pieces of 13, which is no multiple of any
    // chunk length in kStores, so that pieces start and end inside chunks.
    for (const std::uint64_t piece : {kFrames, std::uint64_t{1}, std::uint64_t{13}}) {
      // The filler makes bytes that the reader leaves unwritten show up as a difference from
      // words_.
      Bytes frames(words_.size(), 0xEE);
      for (std::uint64_t first = 0; first < kFrames; first += piece) {
        // The last piece may be short: in steps of 13 the reads start at 0, 13, 26 and 39, and the
        // last takes 50 - 39 = 11 frames.
        const std::uint64_t count = std::min(piece, kFrames - first);
        // The frame number counts from the start of the recording, but the output pointer is where
        // the piece's first frame goes. Each call therefore gets a pointer moved on by the frames
        // already read.
        const std::optional<std::string> failure =
            store->read_rows(first, count, columns, frames.data() + kFrameBytes * first);
        // The message is evaluated only when the assertion fails, and then the optional holds a
        // value to dereference.
        ASSERT_EQ(failure, std::nullopt) << *failure;
      }
      EXPECT_EQ(frames, words_) << piece << " frames at a time";
    }
  }
}

TEST_F(StoreReaderTest, AColumnOfChunksAloneIsDecodedAlone) {
  for (const StoreCase& c : kStores) {
    // With chunks as wide as a frame there is only one column, so there is nothing to leave out.
    if (c.chunk_channels == kChannels) continue;
    SCOPED_TRACE(c.label);
    write_store(c.label, c.options);
    // Every chunk (every shard) but those of the last column is gone:
    // reading that column needs none of them.
    const std::uint32_t last = (kChannels - 1) / c.chunk_channels;
    // The end of the file names to keep. Version 2 keys end in the chunk's column, version 3 keys
    // in the shard's. For v3-F the last column is 4 / 2 = 2 and a shard is 4 / 2 = 2 chunks
    // across, so the shard column is 2 / 2 = 1 and the ending is "/1".
    const std::string kept =
        c.zarr_format == 2
            ? "." + std::to_string(last)
            : "/" + std::to_string(last / (c.shard_channels / c.chunk_channels));
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path(c.label))) {
      const std::string name = entry.path().string();
      // Picks out the sample data alone. The metadata in the same folder, with dotted names in
      // version 2 and zarr.json in version 3, has to survive or the store would not open.
      const bool chunk = entry.is_regular_file() &&
                         name.find("/samples/") != std::string::npos &&
                         entry.path().filename().string()[0] != '.' &&
                         entry.path().filename() != "zarr.json";
      if (chunk && name.compare(name.size() - kept.size(), kept.size(), kept) != 0)
        std::filesystem::remove(entry.path());
    }
    // The store must still open: a missing chunk is an error only for a read that needs it.
    const std::unique_ptr<StoreReader> store = open(c.label);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(last + 1, stored_chunk_columns(store->samples()));
    // The first channel that the last column holds: 2 * 2 = 4 for chunks of 2 channels, 1 * 3 = 3
    // for chunks of 3.
    const std::uint32_t first_channel = last * c.chunk_channels;
    Bytes frames(kFrameBytes * 20, 0xEE);
    // Frames 30 to 49 run to the end of the recording, so the short last row of chunks is read as
    // well.
    ASSERT_EQ(store->read_rows(30, 20, {last}, frames.data()), std::nullopt);
    for (std::uint64_t frame = 0; frame < 20; ++frame)
      for (std::uint32_t channel = 0; channel < kChannels; ++channel)
        for (std::size_t byte = 0; byte < 2; ++byte) {
          // The buffer starts at frame 30, so the matching byte of words_ lies 10 * 30 = 300
          // further on. Channels outside the requested column must still hold the filler: the
          // reader writes only the words it was asked for and leaves the gaps in each frame alone.
          const std::size_t at = 2 * (frame * kChannels + channel) + byte;
          EXPECT_EQ(frames[at],
                    channel >= first_channel ? words_[kFrameBytes * 30 + at] : 0xEE)
              << "frame " << frame << " channel " << channel;
        }
    // Another column's chunks are what is missing.
    const std::optional<std::string> failure = store->read_rows(0, 1, {0}, frames.data());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("is missing"), std::string::npos) << *failure;
  }
}

// A damaged store's line, from the chunk that `damage` changed.
struct DamageCase {
  const char* label;
  // The position decides which key form applies in `file`: 0 and 1 are version 2 stores with a
  // file per chunk, 4 and 5 are version 3 stores with a file per shard.
  std::size_t store;  // of kStores
  const char* file;   // in the store
  enum { kRemove, kTruncate, kFlip } damage;
  // Used by kFlip alone; the other kinds of damage pass 0.
  long at;  // the byte flipped, from the end when negative
  // Handed to store_damaged to build the whole expected line. For a sharded store it names the
  // shard's file, not the chunk inside it.
  const char* what;
};

TEST_F(StoreReaderTest, EachDamageGivesItsLine) {
  // The flipped positions are chosen by file layout. Byte 5 of a Blosc chunk belongs to its
  // uncompressed size, so 48 becomes 48 + 4096. A shard of 12 frames in store 5 holds 3 chunks,
  // and its index ends the file with 3 * 16 bytes and a 4-byte checksum; 10 bytes from the end is
  // inside the last entry.
  const DamageCase cases[] = {
      {"removed chunk", 0, "samples/3.1", DamageCase::kRemove, 0,
       "chunk samples/3.1 is missing"},
      {"truncated chunk", 0, "samples/3.1", DamageCase::kTruncate, 0,
       "chunk samples/3.1 cannot be decoded"},
      {"Blosc's header", 1, "samples/2.0", DamageCase::kFlip, 5,
       "chunk samples/2.0 cannot be decoded"},
      {"removed shard", 4, "samples/c/2/1", DamageCase::kRemove, 0,
       "chunk samples/c/2/1 is missing"},
      {"truncated shard", 4, "samples/c/2/1", DamageCase::kTruncate, 0,
       "chunk samples/c/2/1 cannot be decoded"},
      {"a chunk's byte", 4, "samples/c/2/0", DamageCase::kFlip, 20,
       "chunk samples/c/2/0 cannot be decoded"},
      {"the index's byte", 5, "samples/c/1/0", DamageCase::kFlip, -10,
       "chunk samples/c/1/0 cannot be decoded"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case writes its store under the same name, so what the previous case left goes first.
    scratch_.empty();
    const StoreCase& made = kStores[c.store];
    write_store("s", made.options);
    const std::string file = path("s/") + c.file;
    ASSERT_TRUE(file_exists(file));
    if (c.damage == DamageCase::kRemove) {
      std::filesystem::remove(file);
    } else if (c.damage == DamageCase::kTruncate) {
      // Half a chunk file loses compressed data. Half a shard also loses its index, which stands
      // at the end.
      std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    } else {
      Bytes bytes = read_file(file);
      // A negative position counts back from the end: -10 in a file of 200 bytes is byte 190.
      const auto at = static_cast<std::size_t>(
          c.at >= 0 ? c.at : static_cast<long>(bytes.size()) + c.at);
      // Exclusive-or with a nonzero mask changes the byte whatever it held, so the damage is real
      // for any content.
      bytes[at] ^= 0x10;
      write_file(file, bytes);
    }
    // Opening is expected to succeed on a damaged store; the damage comes out in read_rows.
    const std::unique_ptr<StoreReader> store = open("s");
    ASSERT_NE(store, nullptr);
    Bytes frames(words_.size());
    EXPECT_EQ(store->read_rows(0, kFrames, every_column(*store), frames.data()),
              store_damaged(path("s"), c.what));
  }
}

void put(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

std::string text_of_file(const std::string& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // If the tool's metadata were worded differently, the edit would change nothing and the case
  // would test an intact store. This failure points at the pattern instead.
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct RefusalCase {
  const char* label;
  std::size_t store;  // of kStores
  // When `from` is null, `to` is null as well and is not looked at.
  const char* file;   // rewritten, or removed when `from` is null
  const char* from;
  const char* to;
  const char* why;  // a part of what the reader says
};

TEST_F(StoreReaderTest, RefusesMetadataThatItDoesNotUnderstand) {
  // The patterns depend on the exact spacing of the tool's metadata and on which match comes
  // first. In .zarray the chunk shape leads, so "7," is its frame count and "2\n    ]" its end. In
  // zarr.json the first "[10, 4]" is the shard shape; made 10000000 frames long, a shard has
  // 2000000 by 2 chunks, whose index at 16 bytes an entry takes 64000000 bytes.
  const RefusalCase cases[] = {
      {"no .zgroup", 0, ".zgroup", nullptr, nullptr, "neither"},
      {"no .zattrs", 0, ".zattrs", nullptr, nullptr, ".zattrs is missing"},
      {"no array", 0, "samples/.zarray", nullptr, nullptr, "samples/.zarray is missing"},
      {"not JSON", 0, "samples/.zarray", "{", "[", "is not JSON"},
      {"foreign codec", 0, "samples/.zarray", "\"blosc\"", "\"zlib\"",
       "its compressor is not Blosc but \"zlib\""},
      {"foreign dtype", 0, "samples/.zarray", "<i2", "<f4", "\"<f4\""},
      {"big-endian", 0, "samples/.zarray", "<i2", ">i2", "\">i2\""},
      {"foreign order", 0, "samples/.zarray", "\"F\"", "\"K\"", "order"},
      {"foreign filter", 1, "samples/.zarray", R"("delta")", R"("quantize")", "filters"},
      {"empty chunk", 0, "samples/.zarray", "7,", "0,", "chunk"},
      {"three dimensions", 0, "samples/.zarray", "2\n    ]", "2, 1\n    ]", "chunk"},
      {"version 3 group", 4, "zarr.json", R"("group")", R"("array")", "group"},
      {"index first", 4, "samples/zarr.json", R"("index_location": "end")",
       R"("index_location": "start")", "not at their end"},
      {"foreign v3 codec", 4, "samples/zarr.json", R"({"name": "blosc")",
       R"({"name": "gzip")", "bytes then Blosc"},
      {"shards of part chunks", 4, "samples/zarr.json", "[10, 4]", "[10, 3]",
       "whole chunks"},
      {"a row of shards' huge indexes", 4, "samples/zarr.json", "[10, 4]",
       "[10000000, 4]", "indexes of a row"},
      {"v3 data type", 4, "samples/zarr.json", "\"int16\"", "\"float32\"", "float32"},
      {"v3 delta of another type", 6, "samples/zarr.json", R"("dtype": "<i2")",
       R"("dtype": "<i4")", "delta filter is not in its words' type"},
      // The two array codecs swapped: the delta filter before the transpose.
      {"v3 delta before the transpose", 6, "samples/zarr.json",
       R"("transpose", "configuration": {"order": [1, 0]}},)"
       "\n                    "
       R"({"name": "numcodecs.delta", "configuration": {"dtype": "<i2"}})",
       R"("numcodecs.delta", "configuration": {"dtype": "<i2"}},)"
       "\n                    "
       R"({"name": "transpose", "configuration": {"order": [1, 0]}})",
       "bytes then Blosc"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_.empty();
    write_store("s", kStores[c.store].options);
    const std::string file = path("s/") + c.file;
    if (c.from == nullptr)
      std::filesystem::remove(file);
    else
      put(file, replaced(text_of_file(file), c.from, c.to));
    const OpenedStore opened = open_store(path("s"));
    EXPECT_EQ(opened.store, nullptr);
    // The error line is the same for every refusal; only `why` tells the cases apart, so both are
    // checked.
    EXPECT_EQ(opened.error, not_a_store(path("s")));
    EXPECT_NE(opened.why.find(c.why), std::string::npos) << opened.why;
  }
}

// Covers an empty folder, a plain file, a path that is never created, and a folder with the group
// metadata of both versions, which leaves its version ambiguous.
TEST_F(StoreReaderTest, AFolderThatIsNoStoreIsRefused) {
  std::filesystem::create_directory(path("empty"));
  put(path("file"), "{}");
  std::filesystem::create_directory(path("both"));
  put(path("both/.zgroup"), R"({"zarr_format": 2})");
  put(path("both/zarr.json"), R"({"zarr_format": 3, "node_type": "group"})");
  for (const char* name : {"empty", "file", "missing", "both"}) {
    const OpenedStore opened = open_store(path(name));
    EXPECT_EQ(opened.store, nullptr) << name;
    EXPECT_EQ(opened.error, not_a_store(path(name)));
  }
}

// The chunks of the version 2 store `from` ("samples/3.1"), each given to
// `put_chunk` with its row and column.
template <typename PutChunk>
void for_each_chunk(const std::string& from, PutChunk put_chunk) {
  // Walks the source store only. The callbacks write into other stores, so the folder being listed
  // does not change during the loop.
  for (const auto& entry : std::filesystem::directory_iterator(from + "/samples")) {
    const std::string name = entry.path().filename().string();
    const std::size_t dot = name.find('.');
    // A leading dot marks metadata such as .zarray, and a name without a dot is no chunk key.
    // "3.1" splits into row "3" and column "1".
    if (dot == 0 || dot == std::string::npos) continue;
    put_chunk(name.substr(0, dot), name.substr(dot + 1), read_file(entry.path()));
  }
}

// The same chunks, keyed and described as other writers of Zarr may key and
// describe them, read as the tool's own.
TEST_F(StoreReaderTest, ReadsChunksKeyedByFolderAndVersion3ChunksWithoutShards) {
  write_store("s", kStores[0].options);  // F order, 7 frames by 2 channels
  // Version 2 with '/' between a key's parts: "samples/3/1".
  std::filesystem::copy(path("s"), path("slashed"),
                        std::filesystem::copy_options::recursive);
  for_each_chunk(path("s"), [this](const std::string& row, const std::string& column,
                                   const Bytes& chunk) {
    // The dotted file is removed, so a reader that ignored the separator would find its chunk
    // missing rather than pass by accident.
    std::filesystem::remove(path("slashed/samples/" + row + "." + column));
    std::filesystem::create_directories(path("slashed/samples/" + row));
    write_file(path("slashed/samples/" + row + "/" + column), chunk);
  });
  // Replacing the first brace puts the new member at the head of the top-level object and leaves
  // the rest of the tool's metadata as it was.
  put(path("slashed/samples/.zarray"),
      replaced(text_of_file(path("slashed/samples/.zarray")), "{",
               R"({"dimension_separator": "/", )"));
  // Version 3, each chunk in a file of its own followed by its CRC-32C.
  std::filesystem::create_directories(path("unsharded/samples/c"));
  put(path("unsharded/zarr.json"),
      R"({"zarr_format": 3, "node_type": "group", "attributes": {"frames": 50}})");
  // The codecs have to describe how the copied chunks were really made: transposed for F order,
  // little-endian words, bit-shuffled zstd, then the checksum added below. There is no delta codec
  // because store 0 is written with --filter=none.
  put(path("unsharded/samples/zarr.json"),
      R"({"zarr_format": 3, "node_type": "array", "shape": [50, 5],
          "data_type": "int16", "chunk_grid": {"name": "regular",
          "configuration": {"chunk_shape": [7, 2]}}, "chunk_key_encoding":
          {"name": "default", "configuration": {"separator": "/"}},
          "fill_value": 0, "codecs": [
          {"name": "transpose", "configuration": {"order": [1, 0]}},
          {"name": "bytes", "configuration": {"endian": "little"}},
          {"name": "blosc", "configuration": {"cname": "zstd", "clevel": 1,
           "shuffle": "bitshuffle", "typesize": 2, "blocksize": 0}},
          {"name": "crc32c"}]})");
  for_each_chunk(
      path("s"), [this](const std::string& row, const std::string& column, Bytes chunk) {
        // Taken over the compressed bytes before the loop appends to them. The callback receives
        // its chunk by value, so it can grow it.
        const std::uint32_t checksum = crc32c(chunk.data(), chunk.size());
        // Lowest byte first, as Zarr's crc32c codec stores it: 0x11223344 is appended as 44 33 22
        // 11.
        for (int shift = 0; shift < 32; shift += 8)
          chunk.push_back(static_cast<unsigned char>(checksum >> shift));
        std::filesystem::create_directories(path("unsharded/samples/c/" + row));
        write_file(path("unsharded/samples/c/" + row + "/" + column), chunk);
      });
  for (const char* name : {"slashed", "unsharded"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<StoreReader> store = open(name);
    ASSERT_NE(store, nullptr);
    // Zero shard frames tell the reader's callers that each chunk has its own file, in version 3
    // as well as in version 2.
    EXPECT_EQ(store->samples().shard_frames, 0u);
    Bytes frames(words_.size());
    ASSERT_EQ(store->read_rows(0, kFrames, every_column(*store), frames.data()),
              std::nullopt);
    EXPECT_EQ(frames, words_);
  }
  // A changed byte in a chunk of its own is found by its checksum.
  Bytes chunk = read_file(path("unsharded/samples/c/2/1"));
  // The last 4 bytes are the checksum, so the fifth from the end is the last byte of the
  // compressed data.
  chunk[chunk.size() - 5] ^= 0x01;
  write_file(path("unsharded/samples/c/2/1"), chunk);
  Bytes frames(words_.size());
  EXPECT_EQ(open("unsharded")->read_rows(0, kFrames, {1}, frames.data()),
            store_damaged(path("unsharded"), "chunk samples/c/2/1 cannot be decoded"));
}

// ---- Byte arrays ----------------------------------------------------------

// The bytes of a chunk of `chunk` bytes of `bytes` from `first` on, padded
// with zeros, as Blosc compresses them for a store's byte array.
Bytes packed_chunk(const Bytes& bytes, std::size_t first, std::size_t chunk) {
  // A chunk at the end of an array is stored at full size, so the part past the data stays zero.
  Bytes words(chunk, 0);
  for (std::size_t i = 0; i < chunk && first + i < bytes.size(); ++i)
    words[i] = bytes[first + i];
  // Blosc guarantees that its output fits when the buffer has this much room beyond the input,
  // even for data that does not compress.
  Bytes packed(chunk + BLOSC_MAX_OVERHEAD);
  // Level 5, no shuffle, items of 1 byte, automatic block size, one thread: the settings that
  // write_byte_array states in its metadata.
  const int size = blosc_compress_ctx(5, 0, 1, chunk, words.data(), packed.data(),
                                      packed.size(), "zstd", 0, 1);
  EXPECT_GT(size, 0);
  // Drops the unused room, so that the chunk file ends where the compressed data ends.
  packed.resize(static_cast<std::size_t>(size));
  return packed;
}

// The array `name` of `bytes` in chunks of `chunk`, in the store `store`
// of `zarr_format`, as the tool lays it out.
void write_byte_array(const std::string& store, int zarr_format, const std::string& name,
                      const Bytes& bytes, std::size_t chunk) {
  const std::string folder = store + "/" + name;
  // The conversion has already written an array of this name, and its chunks must not remain
  // beside the new ones.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + (zarr_format == 3 ? "/c" : ""));
  const std::string shape = std::to_string(bytes.size());
  const std::string chunks = std::to_string(chunk);
  if (zarr_format == 2) {
    put(folder + "/.zarray",
        R"({"chunks": [)" + chunks +
            R"(], "compressor": {"blocksize": 0, "clevel": 5, "cname": "zstd",
                "id": "blosc", "shuffle": 0}, "dtype": "|u1", "fill_value": 0,
                "filters": null, "order": "C", "shape": [)" +
            shape + R"(], "zarr_format": 2})");
  } else {
    put(folder + "/zarr.json",
        R"({"zarr_format": 3, "node_type": "array", "shape": [)" + shape +
            R"(], "data_type": "uint8", "chunk_grid": {"name": "regular",
                "configuration": {"chunk_shape": [)" +
            chunks + R"(]}}, "chunk_key_encoding": {"name": "default",
                "configuration": {"separator": "/"}}, "fill_value": 0,
                "codecs": [{"name": "bytes"}, {"name": "blosc", "configuration":
                {"cname": "zstd", "clevel": 5, "shuffle": "noshuffle", "typesize": 1,
                "blocksize": 0}}], "attributes": {}, "dimension_names": ["header_byte"]})");
  }
  // Ten bytes in chunks of 4 give rows 0, 1 and 2, starting at 0, 4 and 8, the last with 2 bytes
  // and 2 zeros. Empty input writes no chunk files, only metadata with a shape of 0.
  for (std::size_t first = 0, row = 0; first < bytes.size(); first += chunk, ++row)
    write_file(folder + (zarr_format == 3 ? "/c/" : "/") + std::to_string(row),
               packed_chunk(bytes, first, chunk));
}

TEST_F(StoreReaderTest, ReadsByteArraysWholeOrTellsThemAbsent) {
  // Positions 0 and 4 are the first version 2 and the first version 3 store, so both metadata
  // forms are read.
  for (const std::size_t made : {std::size_t{0}, std::size_t{4}}) {
    const StoreCase& c = kStores[made];
    SCOPED_TRACE(c.label);
    scratch_.empty();
    write_store("s", c.options);
    const Bytes header = sample_bytes(10);
    write_byte_array(path("s"), c.zarr_format, "header", header, 4);
    write_byte_array(path("s"), c.zarr_format, "tail", {}, 1);
    const std::unique_ptr<StoreReader> store = open("s");
    ASSERT_NE(store, nullptr);
    const ByteArrayRead read = store->read_byte_array("header");
    EXPECT_TRUE(read.present);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.bytes, header);
    const ByteArrayRead tail = store->read_byte_array("tail");
    EXPECT_TRUE(tail.present);
    EXPECT_EQ(tail.error, "");
    EXPECT_TRUE(tail.bytes.empty());
    // An array that does not exist is no error: `present` is false and the error stays empty. The
    // empty tail above is the other case, present without bytes.
    const ByteArrayRead none = store->read_byte_array("notes");
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.error, "");

    // The same reader, already open and already used for both arrays, must notice these changes,
    // so read_byte_array has to go to the files again on each call.
    const std::string chunk = c.zarr_format == 3 ? "header/c/1" : "header/1";
    std::filesystem::remove(path("s/" + chunk));
    EXPECT_EQ(store->read_byte_array("header").error,
              store_damaged(path("s"), "chunk " + chunk + " is missing"));
    const std::string metadata = c.zarr_format == 3 ? "tail/zarr.json" : "tail/.zarray";
    put(path("s/" + metadata),
        replaced(text_of_file(path("s/" + metadata)), "\"blosc\"", "\"gzip\""));
    // Metadata that the reader cannot use gives the line for a store it does not accept, while a
    // missing chunk gives the line for a damaged one.
    EXPECT_EQ(store->read_byte_array("tail").error, not_a_store(path("s")));
  }
}

// zarr-python's own uint8 array is read as the tool's.
TEST_F(StoreReaderTest, ReadsAByteArrayThatZarrPythonWrote) {
  // NOLINTNEXTLINE(cert-env33-c): zarr-python, run as a user runs it
  if (std::system("/usr/bin/python3 -c 'import zarr' 2>/dev/null") != 0)
    GTEST_SKIP() << "/usr/bin/python3 has no zarr";
  write_store("s", kStores[0].options);
  const std::string script = path("write.py");
  // Mode 'w' replaces the header array that the tool wrote. The 1000 bytes fill four chunks, the
  // last with 100 bytes. Values repeat after 251, not after 300, so the chunks begin with 0, 49,
  // 98 and 147, and a chunk read in the wrong place would show.
  put(script,
      "import sys, numpy, zarr, numcodecs\n"
      "array = zarr.open_array(sys.argv[1], mode='w', shape=(1000,), chunks=(300,),\n"
      "    dtype='u1', compressor=numcodecs.Blosc('zstd', 5, 0))\n"
      "array[:] = numpy.arange(1000, dtype='u2') % 251\n");
  // NOLINTNEXTLINE(cert-env33-c): as above
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path("s/header")).c_str()),
            0);
  const std::unique_ptr<StoreReader> store = open("s");
  ASSERT_NE(store, nullptr);
  const ByteArrayRead read = store->read_byte_array("header");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.bytes.size(), 1000u);
  // Stops at the first wrong byte and prints its position, instead of reporting up to 1000
  // failures.
  for (std::size_t i = 0; i < read.bytes.size(); ++i)
    ASSERT_EQ(read.bytes[i], i % 251) << i;
}

}  // namespace
