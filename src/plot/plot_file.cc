#include "plot/plot_file.h"

PlotFile::PlotFile(std::FILE* stream, std::string name, const ConversionPlan& plan)
    : stream_(stream),
      name_(std::move(name)),
      envelope_(start_envelope(plan.output_channels)) {}

PlotFile::~PlotFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool PlotFile::take(const unsigned char* frames, std::size_t count) {
  add_frames(&envelope_, frames, count);
  return true;
}

std::optional<std::string> PlotFile::finish(const PlotCaption& caption) {
  finish_envelope(&envelope_);
  const std::string svg = plot_svg(envelope_, caption);
  const bool written = std::fwrite(svg.data(), 1, svg.size(), stream_) == svg.size();
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) return "Cannot write " + name_;
  return std::nullopt;
}
