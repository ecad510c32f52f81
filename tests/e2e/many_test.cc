// Many recordings: --info of several names in one run, and the recording
// read in place by numpy from what --info --json tells.
#include <cstdlib>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "harness.h"
#include "test_files.h"

namespace {

// Runs the tool on several recordings and checks what --info tells of them: as text, as one JSON
// object a line, and as the map by which numpy finds the frames inside the recording. The fixture
// first writes two good files with different channel counts and one that breaks off after its
// magic. Each test then runs the tool on those names and compares the output with report_of, or
// hands it to the harness to be read back.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> report_of(const DdfRecording& recording) {
  return {"Number of channels (global header): " +
              std::to_string(recording.global_channel_count),
          "Sampling frequency:        500", "Tue Nov 14 22:13:20 2023", "",
          "Number of channels: " + std::to_string(recording.channel_count)};
}

class ManyRecordings : public Rawpeel {
 protected:
  void SetUp() override {
    Rawpeel::SetUp();
    first_ = example_recording();
    second_ = example_recording();
    second_.channel_count = 3;
    // Two channels of 16 bits make a frame of 4 bytes, so these 41 bytes are 10 frames and one
    // byte left over, which the JSON test expects as dropped.
    write_file(path("a.ddf"),
               ddf_file_bytes(first_, sample_bytes(std::size_t{4} * 10 + 1)));
    write_file(path("b.ddf"), ddf_file_bytes(second_, sample_bytes(std::size_t{6} * 7)));
    // The magic is right but the header ends two bytes later, so the file opens and then fails as
    // invalid, unlike missing.ddf, which fails to open.
    write_file(path("bad.ddf"), {'D', 'T', 'D', 'F', 1, 'x'});
  }
  DdfRecording first_;
  DdfRecording second_;
};

// The failures stand between two good names, so the report of b.ddf shows that the run goes on
// after them, while the status still remembers them.
TEST_F(ManyRecordings, InfoReportsEveryNameInTurnAndFailsIfAnyFailed) {
  const RunResult result = run({"--info", "a.ddf", "bad.ddf", "missing.ddf", "b.ddf"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> expected = {"==> a.ddf <=="};
  for (const std::string& line : report_of(first_)) expected.push_back(line);
  for (const std::string& line :
       {std::string(""), std::string("==> bad.ddf <=="),
        std::string("File bad.ddf is not a valid DDF file"), std::string(""),
        std::string("==> missing.ddf <=="), std::string("Cannot open missing.ddf"),
        std::string(""), std::string("==> b.ddf <==")})
    expected.push_back(line);
  for (const std::string& line : report_of(second_)) expected.push_back(line);
  EXPECT_EQ(result.out, lines(expected));

  EXPECT_EQ(run({"--info", "b.ddf", "a.ddf"}).status, 0);
}

TEST_F(ManyRecordings, InfoJsonIsOneObjectALine) {
  const RunResult result =
      run({"--info", "--json", "a.ddf", "bad.ddf", "missing.ddf", "b.ddf"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> objects;
  std::size_t start = 0;
  for (std::size_t end = 0; (end = result.out.find('\n', start)) != std::string::npos;
       start = end + 1)
    objects.push_back(result.out.substr(start, end - start + 1));
  // The loop below indexes parts by the object's number, so a wrong count has to end the test
  // here.
  ASSERT_EQ(objects.size(), 4u) << result.out;
  const std::string parts[] = {
      R"("input": "a.ddf", "output": null)",
      R"("error": "File bad.ddf is not a valid DDF file"})",
      R"("input": "missing.ddf", "output": null, "format": null, "error": "Cannot open missing.ddf"})",
      R"("channel_count": 3,)"};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Each line goes through the JSON reader alone, which shows that it is a complete object
    // without its neighbours. The parts are sought in the tool's own text, where the keys keep the
    // tool's order.
    write_file(path("object.json"), Bytes(objects[i].begin(), objects[i].end()));
    const std::string report = read_back("json", "object.json");
    EXPECT_TRUE(contains(objects[i], parts[i])) << objects[i];
    EXPECT_TRUE(contains(report, "\"rawpeel_version\"")) << report;
  }
  EXPECT_TRUE(contains(objects[0], "\"frames\": 10, \"dropped_bytes\": 1")) << objects[0];
}

// cmd.exe hands the tool its patterns as typed: Rawpeel.exe expands them
// itself, as a Unix shell would.
TEST_F(ManyRecordings, WindowsBuildExpandsPatterns) {
  if (std::getenv("RAWPEEL_RUNNER") == nullptr)
    GTEST_SKIP() << "on Linux the shell expands patterns";
  // The question mark stands for one character, so it takes a.ddf and b.ddf but not bad.ddf, which
  // would also turn the status into 1.
  const RunResult result = run({"--info", "--json", "?.ddf"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.out, "\"input\": \"a.ddf\"")) << result.out;
  EXPECT_TRUE(contains(result.out, "\"input\": \"b.ddf\"")) << result.out;
  EXPECT_FALSE(contains(result.out, "bad.ddf")) << result.out;
}

TEST_F(ManyRecordings, NumpyMapsTheRecordingWhereInfoSaysItsFramesAre) {
  // At 6 bytes a frame this is 1000 frames and 5 bytes over, so a map that ran to the end of the
  // file would not fit the shape.
  write_file(path("c.ddf"),
             ddf_file_bytes(second_, sample_bytes(std::size_t{6} * 1000 + 5)));
  const RunResult report = run({"--info", "--json", "c.ddf"});
  ASSERT_EQ(report.status, 0);
  write_file(path("report.json"), Bytes(report.out.begin(), report.out.end()));
  ASSERT_EQ(run({"c.ddf", "c.raw"}).status, 0);
  const std::string facts =
      run_program(dir_, read_back_argv({"memmap", "report.json", "c.raw"})).out;
  EXPECT_TRUE(contains(facts, "\"equal\": true, \"shape\": [1000, 3]")) << facts;
}

}  // namespace
