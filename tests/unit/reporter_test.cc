#include "reporter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "test_files.h"

namespace {

// What the text reporter prints when the run of `record` ends.
std::string text_at_finish(const RunRecord& record) {
  std::FILE* console = scratch_stream();
  const std::unique_ptr<Reporter> reporter = Reporter::factory(false, false, console);
  reporter->finish(record);
  std::string text = text_of(console);
  std::fclose(console);
  return text;
}

struct CutShortCase {
  const char* name;
  std::uint64_t first_frame;
  std::optional<std::uint64_t> frames_asked;  // none: to the end
  std::optional<std::uint64_t> frames;        // written
  // Where the copy found the data part's end; none when it did not read to
  // it.
  std::optional<std::uint64_t> data_part_frames;
  const char* error;  // null: the run succeeded
  const char* line;   // null: none
};

// A range cut short by the end of the data part says so, after the report,
// and only then.
TEST(TextReporter, TellsARangeCutShortByTheEndOfTheDataPart) {
  const CutShortCase cases[] = {
      {"an end past the data part's", 1000, 2000, 500, 1500, nullptr,
       "Frames written: 500 of the 2000 asked for from frame 1000; "
       "the recording ends at frame 1500"},
      {"a start past it, with an end", 3000, 10, 0, 2500, nullptr,
       "Frames written: 0 of the 10 asked for from frame 3000; "
       "the recording ends at frame 2500"},
      {"a start at its end, with an end", 2500, 1, 0, 2500, nullptr,
       "Frames written: 0 of the 1 asked for from frame 2500; "
       "the recording ends at frame 2500"},
      {"a start past it, without an end", 3000, std::nullopt, 0, 2500, nullptr,
       "Frames written: 0 of those asked for from frame 3000; "
       "the recording ends at frame 2500"},
      {"the largest start", UINT64_MAX, std::nullopt, 0, 0, nullptr,
       "Frames written: 0 of those asked for from frame 18446744073709551615; "
       "the recording ends at frame 0"},
      {"an end at the data part's", 1000, 1500, 1500, 2500, nullptr, nullptr},
      {"a range that stopped before the end", 0, 100, 100, std::nullopt, nullptr,
       nullptr},
      {"no range", 0, std::nullopt, 2500, 2500, nullptr, nullptr},
      {"a start at the end, without an end", 2500, std::nullopt, 0, 2500, nullptr,
       nullptr},
      {"an empty range past the end", 3000, 0, 0, 2500, nullptr, nullptr},
      {"a failed run", 1000, 2000, 500, 1500, "Cannot write out.raw", nullptr},
      {"an interrupted run", 1000, 2000, 500, 1500, "Interrupted by SIGINT", nullptr},
      {"--info, of its own record", 0, std::nullopt, 2500, std::nullopt, nullptr,
       nullptr},
  };
  for (const CutShortCase& c : cases) {
    RunRecord record;
    record.plan = ConversionPlan{};
    record.plan->first_frame = c.first_frame;
    record.plan->frame_limit = c.frames_asked;
    record.frames = c.frames;
    record.data_part_frames = c.data_part_frames;
    if (c.error != nullptr) record.error = c.error;
    EXPECT_EQ(text_at_finish(record), c.line != nullptr ? std::string(c.line) + "\n" : "")
        << c.name;
  }
}

}  // namespace
