#include "reporter.h"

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
    default:
      print_usage(console);
      break;
  }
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
    if (!several_) return;
    std::fprintf(console(), "%s==> %s <==\n", first_ ? "" : "\n",
                 record.input_name.c_str());
    first_ = false;
  }
  void header(const RunRecord& record) override {
    print_header_fields(record.header, console());
  }
  void failure(const RunRecord& record) override {
    if (record.error_has_line) std::fprintf(console(), "%s\n", record.error->c_str());
  }
  void finish(const RunRecord& /*record*/) override {}
  void out_of_memory() override { std::fputs("Out of memory\n", console()); }

 private:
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
      default:
        object.string_field("usage", usage_text());
        break;
    }
    object.finish();
    std::fputc('\n', console());
  }
  void out_of_memory() override {
    JsonObjectWriter object(console());
    object.string_field("error", "Out of memory");
    object.finish();
    std::fputc('\n', console());
  }
  void start(const RunRecord& /*record*/) override {}
  void header(const RunRecord& /*record*/) override {}
  void failure(const RunRecord& /*record*/) override {}
  void finish(const RunRecord& record) override {
    write_json_report(record, console());
    std::fputc('\n', console());
  }
};

}  // namespace

std::unique_ptr<Reporter> Reporter::factory(bool json, bool several, std::FILE* console) {
  if (json) return std::make_unique<JsonReporter>(console);
  return std::make_unique<TextReporter>(console, several);
}

bool Reporter::console_written() {
  return std::fflush(console_) == 0 && !std::ferror(console_);
}
