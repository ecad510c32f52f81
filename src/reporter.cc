#include "reporter.h"

#include <optional>
#include <string>

#include "common/failure_lines.h"
#include "ddf/report_text.h"
#include "json_report.h"

namespace {

// Usage, help, version and command-line errors: lines of their own.
void print_command_line_answer(const CommandLine& command, std::FILE* console) {
  switch (command.action) {
    case CommandAction::kHelp:
      print_help(console);
      break;
    case CommandAction::kVersion:
      std::fprintf(console, "Rawpeel %s\n", RAWPEEL_VERSION);
      break;
    case CommandAction::kError:
      std::fprintf(console, "%s\n", command.error.c_str());
      print_usage(console);
      break;
    case CommandAction::kInterrupted:
      std::fprintf(console, "%s\n", command.error.c_str());
      break;
    default:
      print_usage(console);
      break;
  }
}

// The line that tells a range cut short by the end of the data part, and
// which of the frames asked for were written; nothing when the run wrote
// all of them, failed, or did not read to the end. A range without an end
// asks for what the data part holds from its start: only a start past the
// end cuts it short. Printed field by field: the output is written by now,
// and the line allocates nothing that could fail it.
void print_cut_short_line(const RunRecord& record, std::FILE* console) {
  if (record.error || !record.plan || !record.frames || !record.data_part_frames) return;
  const ConversionPlan& plan = *record.plan;
  const std::optional<std::uint64_t>& asked = plan.frame_limit;
  if (asked ? *record.frames >= *asked : plan.first_frame <= *record.data_part_frames)
    return;
  std::fprintf(console, "Frames written: %llu",
               static_cast<unsigned long long>(*record.frames));
  if (asked)
    std::fprintf(console, " of the %llu asked for",
                 static_cast<unsigned long long>(*asked));
  else
    std::fputs(" of those asked for", console);
  std::fprintf(console, " from frame %llu; the recording ends at frame %llu\n",
               static_cast<unsigned long long>(plan.first_frame),
               static_cast<unsigned long long>(*record.data_part_frames));
}

// The report lines as the fields are read, and one line for a failure.
class TextReporter final : public Reporter {
 public:
  TextReporter(std::FILE* console, bool several) : Reporter(console), several_(several) {}
  std::size_t header_text_bytes() const override { return 0; }
  void command_line(const CommandLine& command) override {
    print_command_line_answer(command, console());
  }
  // With several inputs each report is headed by its name, as head and
  // tail head theirs, with an empty line between two reports.
  void start(const RunRecord& record) override {
    if (several_) print_heading(record.input_name);
  }
  void header(const RunRecord& record) override {
    print_header_fields(record.header, console());
  }
  // The inputs of a join are headed as several inputs are; a join of one
  // input reports as a plain run.
  void start_segment(const RunRecord& record, std::size_t index) override {
    if (record.segments.size() > 1) print_heading(record.segments[index].input_name);
  }
  void segment_header(const RunRecord& record, std::size_t index) override {
    print_header_fields(record.segments[index].header, console());
  }
  void warning(const RunRecord& record, std::size_t index) override {
    std::fprintf(console(), "%s\n", record.warnings[index].c_str());
  }
  void failure(const RunRecord& record) override {
    std::fprintf(console(), "%s\n", record.error->c_str());
  }
  void finish(const RunRecord& record) override {
    print_cut_short_line(record, console());
    if (!record.verified) return;
    if (record.output_name)
      std::fprintf(console(),
                   "Verified: every frame of %s, read back, matches the recording\n",
                   record.output_name->c_str());
    else
      std::fprintf(
          console(),
          "Verified: every chunk of %s decoded, and the recording rebuilt from it "
          "matches its SHA-256\n",
          record.input_name.c_str());
  }

 private:
  void print_heading(const std::string& input_name) {
    std::fprintf(console(), "%s==> %s <==\n", first_ ? "" : "\n", input_name.c_str());
    first_ = false;
  }

  bool several_;
  bool first_ = true;
};

// One object when the run of an input ends, and nothing before it.
class JsonReporter final : public Reporter {
 public:
  using Reporter::Reporter;
  // A damaged file may have no zero byte to end HeaderText: only this much
  // of it is kept.
  std::size_t header_text_bytes() const override { return kLongestReportedHeaderText; }
  // The same answers as the text gives, as one object: the usage and the
  // help as texts, and a wrong command line as its error.
  void command_line(const CommandLine& command) override {
    JsonObjectWriter object(console());
    switch (command.action) {
      case CommandAction::kHelp:
        object.string_field("help", help_text());
        break;
      case CommandAction::kVersion:
        break;
      case CommandAction::kError:
        object.string_field("error", command.error);
        object.string_field("usage", usage_text());
        break;
      case CommandAction::kInterrupted:
        object.string_field("error", command.error);
        break;
      default:
        object.string_field("usage", usage_text());
        break;
    }
    object.finish();
    std::fputc('\n', console());
  }
  void start(const RunRecord& /*record*/) override { texts_ = ReportTexts(); }
  // The texts are made now, so that the object, written at the end of the
  // run, allocates nothing.
  void header(const RunRecord& record) override { texts_ = report_texts(record.header); }
  void start_segment(const RunRecord& /*record*/, std::size_t /*index*/) override {}
  // The report's own header is the first input's.
  void segment_header(const RunRecord& record, std::size_t index) override {
    if (index == 0) header(record);
  }
  // The warnings are a field of the object.
  void warning(const RunRecord& /*record*/, std::size_t /*index*/) override {}
  void failure(const RunRecord& /*record*/) override {}
  void finish(const RunRecord& record) override {
    write_json_report(record, texts_, console());
    std::fputc('\n', console());
  }

 private:
  ReportTexts texts_;
};

}  // namespace

std::unique_ptr<Reporter> Reporter::factory(bool json, bool several, std::FILE* console) {
  if (json) return std::make_unique<JsonReporter>(console);
  return std::make_unique<TextReporter>(console, several);
}

void report_out_of_memory(bool json, std::FILE* console) {
  if (!json) {
    std::fputs(kOutOfMemory, console);
    std::fputc('\n', console);
    return;
  }
  JsonObjectWriter object(console);
  object.string_field("error", kOutOfMemory);
  object.finish();
  std::fputc('\n', console);
}

bool Reporter::console_written() {
  return std::fflush(console_) == 0 && !std::ferror(console_);
}
