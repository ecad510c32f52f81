// The plot file as a sink of frames: the envelope grows block by block, and
// the picture is written only once the copy has succeeded, into a file
// beside the plot's name that then replaces it whole; an existing plot is
// never left empty or half written.
#ifndef RAWPEEL_PLOT_PLOT_FILE_H_
#define RAWPEEL_PLOT_PLOT_FILE_H_

#include <memory>
#include <optional>
#include <string>

#include "common/written_file.h"
#include "copy/frame_sink.h"
#include "plan/plan.h"
#include "platform/platform.h"
#include "plot/envelope.h"
#include "plot/svg.h"

// As a written file, the plot is asked by the name it was given: the new
// file beside it is not what the run's checks are about.
class PlotFile final : public FrameSink, public WrittenFile {
 public:
  // Allocates all that the envelope, the picture and its failure line will
  // need, and only then creates the new file beside the plot file `name`
  // (create_replacement): taking the frames and drawing the picture, done
  // once the output has been changed, allocate nothing. See created().
  PlotFile(const char* name, const ConversionPlan& plan, PlotCaption caption);
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;
  // Closes and removes the new file if finish() did not put it in place.
  ~PlotFile() override;

  // False when the new file could not be created: the plot is refused.
  bool created() const { return file_.stream != nullptr; }

  bool is_file_of(std::FILE* stream) const override;
  bool is_named_by(const char* name) const override;
  // A regular file that begins as a recording does.
  bool holds_a_recording() const override;

  bool take(const unsigned char* frames, std::size_t count) override;
  // Draws the envelope, and puts the picture in the place of the plot file.
  // Returns the failure to report, or nothing.
  std::optional<std::string> finish();

 private:
  std::string name_;
  std::string cannot_write_;
  PlotCaption caption_;
  Envelope envelope_;
  // Gathers the picture into blocks as it is drawn, so that writing it
  // allocates nothing and a pipe gets few writes, each through write_all.
  static void put_picture(void* plot, const char* bytes, std::size_t count);
  void write_buffered();

  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  bool write_failed_ = false;
  Replacement file_;  // created last, once everything else is allocated
  bool committed_ = false;
};

#endif  // RAWPEEL_PLOT_PLOT_FILE_H_
