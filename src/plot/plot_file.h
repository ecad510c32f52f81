// The plot file as a sink of frames: the envelope grows block by block, and
// the picture is written once the copy has ended.
#ifndef RAWPEEL_PLOT_PLOT_FILE_H_
#define RAWPEEL_PLOT_PLOT_FILE_H_

#include <cstdio>
#include <optional>
#include <string>

#include "frame_sink.h"
#include "plan.h"
#include "plot/envelope.h"
#include "plot/svg.h"

class PlotFile final : public FrameSink {
 public:
  // Takes over `stream`, open for writing, of the file `name`.
  PlotFile(std::FILE* stream, std::string name, const ConversionPlan& plan);
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;
  // Closes the stream if finish() did not.
  ~PlotFile() override;

  bool take(const unsigned char* frames, std::size_t count) override;
  // Draws the envelope with `caption` into the file and closes it. Returns
  // the failure to report, or nothing.
  std::optional<std::string> finish(const PlotCaption& caption);

 private:
  std::FILE* stream_;
  std::string name_;
  Envelope envelope_;
};

#endif  // RAWPEEL_PLOT_PLOT_FILE_H_
