// The plot file as a sink of frames: the envelope grows block by block, and
// the picture is written only once the copy has succeeded, into a file
// beside the plot's name that then replaces it whole; an existing plot is
// never left empty or half written.
#ifndef RAWPEEL_PLOT_PLOT_FILE_H_
#define RAWPEEL_PLOT_PLOT_FILE_H_

#include <optional>
#include <string>

#include "frame_sink.h"
#include "plan.h"
#include "platform.h"
#include "plot/envelope.h"
#include "plot/svg.h"

class PlotFile final : public FrameSink {
 public:
  // Takes over `file`, created beside the plot file `name`.
  PlotFile(Replacement file, std::string name, const ConversionPlan& plan);
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;
  // Closes and removes the new file if finish() did not put it in place.
  ~PlotFile() override;

  bool take(const unsigned char* frames, std::size_t count) override;
  // Draws the envelope with `caption`, and puts the picture in the place of
  // the plot file. Returns the failure to report, or nothing.
  std::optional<std::string> finish(const PlotCaption& caption);

 private:
  Replacement file_;
  std::string name_;
  Envelope envelope_;
  bool committed_ = false;
};

#endif  // RAWPEEL_PLOT_PLOT_FILE_H_
