#include "plot/plot_file.h"

PlotFile::PlotFile(Replacement file, std::string name, const ConversionPlan& plan)
    : file_(std::move(file)),
      name_(std::move(name)),
      envelope_(start_envelope(plan.output_channels, plan.sample_type)) {}

PlotFile::~PlotFile() {
  if (file_.stream != nullptr) std::fclose(file_.stream);
  if (!committed_) discard_replacement(file_);
}

bool PlotFile::take(const unsigned char* frames, std::size_t count) {
  add_frames(&envelope_, frames, count);
  return true;
}

std::optional<std::string> PlotFile::finish(const PlotCaption& caption) {
  finish_envelope(&envelope_);
  const std::string svg = plot_svg(envelope_, caption);
  const bool written =
      write_all(file_.stream, reinterpret_cast<const unsigned char*>(svg.data()),
                svg.size()) == svg.size();
  const bool closed = std::fclose(file_.stream) == 0;
  file_.stream = nullptr;
  committed_ = written && closed && commit_replacement(file_);
  if (!committed_) return "Cannot write " + name_;
  return std::nullopt;
}
