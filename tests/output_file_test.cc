/*
 * Drives OutputFile through its order of calls, start, take and finish, and checks what finish
 * reports and which bytes end up in the output. Two kinds of stream stand behind it: one that
 * collects bytes in memory and cannot seek, and a real scratch file that can be rewritten and cut.
 * The plans differ from the frames delivered where a test needs the preamble's promised count to
 * be wrong.
 */
#include "format/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ddf/header.h"
#include "ddf_builder.h"
#include "format/npy.h"
#include "run_record.h"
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
  // Returning the full size tells the C library that everything was accepted.
  return static_cast<ssize_t>(size);
}

int cookie_close(void* cookie) {
  return static_cast<CookieFile*>(cookie)->close_fails ? -1 : 0;
}

std::FILE* open_cookie(CookieFile* file) {
  // The value-initialised struct leaves the seek function null, which makes seeking on the stream
  // fail. The CookieFile must outlive the stream, since both callbacks reach it by pointer.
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
      *plan_conversion(header, expected_frames * 4, format_named("npy"), Selection{})
           .plan;
  return plan;
}

TEST(OutputFile, AFailingCloseIsAFailedWrite) {
  const ConversionPlan plan = npy_plan(3);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CookieFile file;
  file.close_fails = true;
  OutputFile output(open_cookie(&file), "out.npy", plan, &blocks);
  ASSERT_TRUE(output.start(RunRecord{}));
  const Bytes frames = sample_bytes(12);
  ASSERT_TRUE(output.take(frames.data(), 3));
  // The 3 frames match the plan, so the preamble needs no correction and the close is the one
  // thing that can fail.
  EXPECT_EQ(output.finish(RunRecord{}), "Cannot write out.npy");
  // All the bytes had arrived; the run still counts as failed.
  EXPECT_EQ(file.bytes.size(), kNpyPreambleSize + 12);
  EXPECT_FALSE(output.made_true());
}

TEST(OutputFile, APreambleThatCannotBeMadeTrueIsAFailure) {
  const ConversionPlan plan = npy_plan(5);  // the input promised 5 frames
  CopyBlocks blocks = allocate_copy_blocks(plan);
  CookieFile file;
  OutputFile output(open_cookie(&file), "out.npy", plan, &blocks);
  ASSERT_TRUE(output.start(RunRecord{}));
  // 12 bytes are 3 frames where 5 were promised. The preamble already sent has to be rewritten,
  // which this stream does not allow.
  const Bytes frames = sample_bytes(12);
  ASSERT_TRUE(output.take(frames.data(), 3));
  EXPECT_EQ(output.finish(RunRecord{}), "Cannot correct the frame count in out.npy");
  EXPECT_FALSE(output.made_true());

  // Where the count is what was promised, the same stream will do.
  CookieFile second;
  const ConversionPlan promised_three = npy_plan(3);
  OutputFile complete(open_cookie(&second), "out.npy", promised_three, &blocks);
  ASSERT_TRUE(complete.start(RunRecord{}));
  ASSERT_TRUE(complete.take(frames.data(), 3));
  EXPECT_EQ(complete.finish(RunRecord{}), std::nullopt);
  EXPECT_TRUE(complete.made_true());
  EXPECT_EQ(complete.frames_written(), 3u);
}

TEST(OutputFile, RegularFileIsCutToWholeFramesWithATruePreamble) {
  const ConversionPlan plan = npy_plan(1000);
  CopyBlocks blocks = allocate_copy_blocks(plan);
  std::FILE* stream = scratch_stream();
  // finish closes the stream, so the result is read through a duplicate descriptor, which stays
  // open.
  std::FILE* reader = fdopen(dup(fileno(stream)), "rb");
  ASSERT_NE(reader, nullptr);
  OutputFile output(stream, "out.npy", plan, &blocks);
  ASSERT_TRUE(output.start(RunRecord{}));
  // 40 bytes are 10 frames, far short of the 1000 planned.
  const Bytes frames = sample_bytes(40);
  ASSERT_TRUE(output.take(frames.data(), 10));
  // A stray half frame, as a write cut short by a full disk leaves.
  ASSERT_EQ(std::fwrite(frames.data(), 1, 2, stream), 2u);
  EXPECT_EQ(output.finish(RunRecord{}), std::nullopt);
  EXPECT_TRUE(output.made_true());
  EXPECT_EQ(output.frames_written(), 10u);
  const Bytes written = contents_of(reader);
  // The 2 stray bytes are gone, and the preamble below names 10 frames in place of 1000.
  ASSERT_EQ(written.size(), kNpyPreambleSize + 40);
  EXPECT_TRUE(Bytes(written.begin(), written.begin() + kNpyPreambleSize) ==
              npy_preamble(10, 2));
  std::fclose(reader);
}

}  // namespace
