// A quick-look picture of a recording as SVG: a title, one strip per plotted
// channel with its minimum/maximum envelope and range, and a time axis.
#ifndef RAWPEEL_PLOT_SVG_H_
#define RAWPEEL_PLOT_SVG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plan/channel_map.h"
#include "plot/envelope.h"

struct PlotCaption {
  std::string input_name;  // as typed
  std::string start;       // the report's date text
  // Frames per second, the reciprocal of the recording's sample interval;
  // the time axis is in frames unless it is finite and positive.
  double sampling_frequency;
  // The label of each word of a frame of the envelope, in order, and the
  // scale of its minimum and maximum: the words themselves, or, where the
  // channel has a unit, a gain or an offset, its physical values. A word
  // past its end is labelled "ch N" by its position. Initialized, so that a
  // caption may leave it out.
  std::vector<ChannelInfo> channels = {};
  // The index in the recording of the first frame plotted, where the time
  // axis starts.
  std::uint64_t first_frame = 0;
};

// The SVG document. Every text in it is escaped, so a name such as
// "<script>.ddf" stays a name.
std::string plot_svg(const Envelope& envelope, const PlotCaption& caption);

// Where write_plot_svg puts the picture as it is drawn: `put` takes each
// stretch of its bytes in turn, with `context`.
struct PictureWriter {
  void (*put)(void* context, const char* bytes, std::size_t count);
  void* context;
};

// The same document handed to `out` as it is drawn, allocating nothing: a
// picture drawn once the output has been changed cannot run out of memory.
void write_plot_svg(const Envelope& envelope, const PlotCaption& caption,
                    PictureWriter out);

// `text` fit for XML character data and attribute values, in UTF-8.
std::string xml_escaped(const std::string& text);

#endif  // RAWPEEL_PLOT_SVG_H_
