#include "format/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddf/header.h"
#include "ddf_builder.h"
#include "format/npy.h"
#include "format/output_format.h"
#include "test_files.h"

namespace {

// A stream of the C library's own whose writes succeed into `bytes` and
// whose close fails when `close_fails`, as a full network share may report
// the failure only then. It cannot seek, as a pipe cannot.
struct CookieFile {
  Bytes bytes;
  bool close_fails = false;
};

ssize_t cookie_write(void* cookie, const char* data, std::size_t size) {
  Bytes& bytes = static_cast<CookieFile*>(cookie)->bytes;
  bytes.insert(bytes.end(), data, data + size);
  return static_cast<ssize_t>(size);
}

int cookie_close(void* cookie) {
  return static_cast<CookieFile*>(cookie)->close_fails ? -1 : 0;
}

std::FILE* open_cookie(CookieFile* file) {
  cookie_io_functions_t functions{};
  functions.write = cookie_write;
  functions.close = cookie_close;
  return fopencookie(file, "wb", functions);
}

ConversionPlan npy_plan(std::uint64_t expected_frames) {
  DdfHeader header;
  header.verdict = HeaderVerdict::kAccepted;
  header.channel_count = 2;
  header.sample_interval = 0.001;
  ConversionPlan plan =
      *plan_output(header, expected_frames * 4, format_named("npy"), Selection{}).plan;
  return plan;
}

TEST(OutputFile, AFailingCloseIsAFailedWrite) {
  const ConversionPlan plan = npy_plan(3);
  CookieFile file;
  file.close_fails = true;
  OutputFile output(open_cookie(&file), "out.npy", plan);
  ASSERT_TRUE(output.start(KeptReport{}));
  const Bytes frames = sample_bytes(12);
  ASSERT_TRUE(output.take(frames.data(), 3));
  EXPECT_EQ(output.finish(CopyOutcome{}), "Cannot write out.npy");
  EXPECT_EQ(file.bytes.size(), kNpyPreambleSize + 12);
  EXPECT_FALSE(output.made_true());
}

TEST(OutputFile, APreambleThatCannotBeMadeTrueIsAFailure) {
  const ConversionPlan plan = npy_plan(5);  // the input promised 5 frames
  CookieFile file;
  OutputFile output(open_cookie(&file), "out.npy", plan);
  ASSERT_TRUE(output.start(KeptReport{}));
  const Bytes frames = sample_bytes(12);
  ASSERT_TRUE(output.take(frames.data(), 3));
  EXPECT_EQ(output.finish(CopyOutcome{}), "Cannot correct the frame count in out.npy");
  EXPECT_FALSE(output.made_true());

  // Where the count is what was promised, the same stream will do.
  CookieFile second;
  const ConversionPlan promised_three = npy_plan(3);
  OutputFile complete(open_cookie(&second), "out.npy", promised_three);
  ASSERT_TRUE(complete.start(KeptReport{}));
  ASSERT_TRUE(complete.take(frames.data(), 3));
  EXPECT_EQ(complete.finish(CopyOutcome{}), std::nullopt);
  EXPECT_TRUE(complete.made_true());
  EXPECT_EQ(complete.frames_written(), 3u);
}

TEST(OutputFile, RegularFileIsCutToWholeFramesWithATruePreamble) {
  const ConversionPlan plan = npy_plan(1000);
  std::FILE* stream = scratch_stream();
  std::FILE* reader = fdopen(dup(fileno(stream)), "rb");
  ASSERT_NE(reader, nullptr);
  OutputFile output(stream, "out.npy", plan);
  ASSERT_TRUE(output.start(KeptReport{}));
  const Bytes frames = sample_bytes(40);
  ASSERT_TRUE(output.take(frames.data(), 10));
  // A stray half frame, as a write cut short by a full disk leaves.
  ASSERT_EQ(std::fwrite(frames.data(), 1, 2, stream), 2u);
  EXPECT_EQ(output.finish(CopyOutcome{}), std::nullopt);
  EXPECT_TRUE(output.made_true());
  EXPECT_EQ(output.frames_written(), 10u);
  const Bytes written = contents_of(reader);
  ASSERT_EQ(written.size(), kNpyPreambleSize + 40);
  EXPECT_TRUE(Bytes(written.begin(), written.begin() + kNpyPreambleSize) ==
              npy_preamble(10, 2));
  std::fclose(reader);
}

// An encoder of units of 2 frames that holds at most `most_units`, as EDF
// holds at most 99999999 records; a frame left over at the end makes a unit
// of its own, filled up.
class LimitedEncoder final : public BodyEncoder {
 public:
  explicit LimitedEncoder(std::uint64_t most_units) : most_units_(most_units) {}
  std::size_t unit_bytes() const override { return 8; }
  std::uint64_t frames_per_unit() const override { return 2; }
  std::optional<std::uint64_t> expected_units() const override { return std::nullopt; }
  void preamble(std::optional<std::uint64_t> /*units*/,
                std::vector<unsigned char>* bytes) const override {
    bytes->clear();
  }
  bool encode(const unsigned char* frames, std::size_t count,
              const Write& write) override {
    for (std::size_t i = 0; i + 2 <= count; i += 2)
      if (!add_unit(frames + 4 * i, write)) return false;
    left_over_ = count % 2 == 1;
    if (left_over_) std::memcpy(last_, frames + 4 * (count - 1), 4);
    return true;
  }
  bool end(const Write& write) override { return !left_over_ || add_unit(last_, write); }
  std::string take_failure() override {
    return "Cannot write more than " + std::to_string(most_units_) + " units";
  }
  void report_fields(std::uint64_t /*units_written*/,
                     ReportFields* /*fields*/) const override {}

 private:
  bool add_unit(const unsigned char* frames, const Write& write) {
    if (units_ == most_units_) return false;
    if (!write(frames, 8)) return false;
    ++units_;
    return true;
  }

  std::uint64_t most_units_;
  std::uint64_t units_ = 0;
  unsigned char last_[8] = {};  // a frame left over, then the filling
  bool left_over_ = false;
};

// A format's limit is a failure of its own, met on the way or by the last
// unit at the end; a failed write is told as such.
TEST(OutputFile, AFormatsLimitIsAFailureOfItsOwn) {
  const ConversionPlan plan = npy_plan(3);
  const Bytes frames = sample_bytes(std::size_t{4} * 6);

  CookieFile file;
  OutputFile output(open_cookie(&file), "out.x", plan, "",
                    std::make_unique<LimitedEncoder>(2));
  ASSERT_TRUE(output.start(KeptReport{}));
  EXPECT_FALSE(output.take(frames.data(), 6));
  EXPECT_EQ(output.finish(CopyOutcome{}), "Cannot write more than 2 units");
  EXPECT_EQ(output.frames_written(), 4u);
  EXPECT_EQ(file.bytes.size(), 16u);

  // Every frame taken, the last one left for the end, where the limit is
  // met.
  CookieFile at_the_end;
  OutputFile ending(open_cookie(&at_the_end), "out.x", plan, "",
                    std::make_unique<LimitedEncoder>(2));
  ASSERT_TRUE(ending.start(KeptReport{}));
  EXPECT_TRUE(ending.take(frames.data(), 5));
  EXPECT_EQ(ending.finish(CopyOutcome{}), "Cannot write more than 2 units");
  EXPECT_EQ(ending.frames_written(), 4u);
  EXPECT_EQ(at_the_end.bytes.size(), 16u);

  CookieFile closing;
  closing.close_fails = true;
  OutputFile failing(open_cookie(&closing), "out.x", plan, "",
                     std::make_unique<LimitedEncoder>(5));
  ASSERT_TRUE(failing.start(KeptReport{}));
  EXPECT_TRUE(failing.take(frames.data(), 5));
  EXPECT_EQ(failing.finish(CopyOutcome{}), "Cannot write out.x");
  EXPECT_EQ(closing.bytes.size(), 24u);
}

}  // namespace
