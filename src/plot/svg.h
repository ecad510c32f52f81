// A quick-look picture of a recording as SVG: a title, one strip per plotted
// channel with its minimum/maximum envelope and range, and a time axis.
#ifndef RAWPEEL_PLOT_SVG_H_
#define RAWPEEL_PLOT_SVG_H_

#include <cstdint>
#include <string>

#include "plot/envelope.h"

struct PlotCaption {
  std::string input_name;  // as typed
  std::string start;       // the report's date text
  double sample_interval;  // seconds per frame, as recorded
};

// The SVG document. Every text in it is escaped, so a name such as
// "<script>.ddf" stays a name.
std::string plot_svg(const Envelope& envelope, const PlotCaption& caption);

// `text` fit for XML character data and attribute values, in UTF-8.
std::string xml_escaped(const std::string& text);

#endif  // RAWPEEL_PLOT_SVG_H_
