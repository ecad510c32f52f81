#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ddf/report_text.h"
#include "text_encoding.h"

namespace {

constexpr double kWidth = 1100;
constexpr double kLeft = 150;  // labels stand left of the strips
constexpr double kRight = 20;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kTitleLine = 18;
constexpr double kStripHeight = 70;
constexpr double kStripGap = 10;
constexpr double kStripPadding = 4;
constexpr double kAxisHeight = 50;
constexpr int kMostTicks = 8;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string text_element(double x, double y, const std::string& css_class,
                         const std::string& content, const char* anchor = "start") {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" class=\"" + css_class +
         "\" text-anchor=\"" + anchor + "\">" + xml_escaped(content) + "</text>\n";
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// kMostTicks pieces.
double tick_step(double span) {
  const double rough = span / kMostTicks;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * power >= rough) return factor * power;
  return 10 * power;
}

std::string title_lines(const Envelope& envelope, const PlotCaption& caption,
                        double* bottom) {
  const std::string frequency = sampling_frequency_digits(1.0 / caption.sample_interval);
  const double duration = static_cast<double>(envelope.frames) * caption.sample_interval;
  std::string details = "Start " + caption.start + ", " + frequency + " Hz, " +
                        std::to_string(envelope.frames) + " frames, ";
  details += std::isfinite(duration) ? shortest(duration) + " s" : "duration unknown";

  double y = kTitleLine;
  std::string svg = text_element(10, y, "title", caption.input_name);
  svg += text_element(10, y += kTitleLine, "details", details);
  svg += text_element(10, y += kTitleLine, "note",
                      "Words read as signed 16-bit integers (as .npy and WAV read them)");
  if (envelope.frame_words > envelope.channels)
    svg += text_element(10, y += kTitleLine, "note",
                        std::to_string(envelope.channels) + " of " +
                            std::to_string(envelope.frame_words) + " channels shown");
  if (envelope.channels == 0)
    svg += text_element(10, y += kTitleLine, "note",
                        "No channels: the recording holds no samples to plot");
  *bottom = y + kTitleLine;
  return svg;
}

std::string strip(const Envelope& envelope, std::size_t channel, double top) {
  const std::size_t channels = envelope.channels;
  const std::size_t buckets = bucket_count(envelope);
  std::string svg = "<g id=\"channel-" + std::to_string(channel + 1) + "\">\n";
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" +
         number(kPlotWidth) + "\" height=\"" + number(kStripHeight) +
         "\" class=\"strip\"/>\n";
  svg += text_element(10, top + 16, "label", "ch " + std::to_string(channel + 1));
  if (buckets == 0)
    return svg + text_element(10, top + 34, "note", "no frames") + "</g>\n";

  std::int16_t low = envelope.minimum[channel];
  std::int16_t high = envelope.maximum[channel];
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    low = std::min(low, envelope.minimum[bucket * channels + channel]);
    high = std::max(high, envelope.maximum[bucket * channels + channel]);
  }
  svg +=
      text_element(kLeft - 6, top + 12, "maximum", "max " + std::to_string(high), "end");
  svg += text_element(kLeft - 6, top + kStripHeight - 4, "minimum",
                      "min " + std::to_string(low), "end");

  // Each channel fills its strip from its own minimum to its own maximum.
  const double inner = kStripHeight - 2 * kStripPadding;
  const auto y_of = [&](std::int16_t value) {
    if (high == low) return top + kStripHeight / 2;
    return top + kStripPadding + (high - value) * inner / (high - low);
  };
  const auto frames = static_cast<double>(envelope.frames);
  const auto per_bucket = static_cast<double>(envelope.frames_per_bucket);
  // Columns as wide as their buckets, and at least a pixel high, so that a
  // flat signal still shows as a line.
  const double column_width = std::max(1.0, per_bucket / frames * kPlotWidth);
  std::string path;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const double middle =
        std::min(frames, (static_cast<double>(bucket) + 0.5) * per_bucket);
    const double x = kLeft + middle / frames * kPlotWidth;
    const double y_high = y_of(envelope.maximum[bucket * channels + channel]);
    const double y_low =
        std::max(y_of(envelope.minimum[bucket * channels + channel]), y_high + 1);
    path += "M" + number(x) + " " + number(y_high) + "V" + number(y_low);
  }
  return svg + R"(<path class="envelope" style="stroke-width: )" + number(column_width) +
         R"(px" d=")" + path + "\"/>\n</g>\n";
}

std::string time_axis(const Envelope& envelope, const PlotCaption& caption, double top) {
  const double seconds = static_cast<double>(envelope.frames) * caption.sample_interval;
  const bool in_seconds = std::isfinite(seconds) && caption.sample_interval > 0;
  const double span = in_seconds ? seconds : static_cast<double>(envelope.frames);
  std::string svg = R"(<g id="time-axis">)"
                    "\n"
                    R"(<path class="axis" d="M)" +
                    number(kLeft) + " " + number(top) + "H" + number(kLeft + kPlotWidth) +
                    "\"/>\n";
  if (span > 0) {
    const double step = tick_step(span);
    const auto ticks = static_cast<int>(std::floor(span / step * (1 + 1e-9)));
    for (int index = 0; index <= ticks; ++index) {
      const double tick = index * step;
      const double x = kLeft + tick / span * kPlotWidth;
      svg += R"(<path class="axis" d="M)" + number(x) + " " + number(top) + "V" +
             number(top + 5) + "\"/>\n";
      svg += text_element(x, top + 18, "tick", shortest(tick), "middle");
    }
  }
  svg += text_element(kLeft + kPlotWidth / 2, top + 38, "axis-title",
                      in_seconds ? "seconds from the start" : "frames from the start",
                      "middle");
  return svg + "</g>\n";
}

}  // namespace

std::string xml_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : utf8_or_latin1(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        // XML 1.0 has no place for other control characters, not even as
        // references.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          escaped += "\xEF\xBF\xBD";  // U+FFFD
        else
          escaped.push_back(c);
    }
  }
  return escaped;
}

std::string plot_svg(const Envelope& envelope, const PlotCaption& caption) {
  double top = 0;
  const std::string title = title_lines(envelope, caption, &top);
  top += kStripGap;
  const double height =
      top + envelope.channels * (kStripHeight + kStripGap) + kAxisHeight;

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      number(kWidth) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
      number(kWidth) + " " + number(height) + "\">\n";
  svg += "<title>" + xml_escaped(caption.input_name) + "</title>\n";
  svg +=
      "<style>\n"
      "text { font-family: sans-serif; font-size: 12px; fill: #222; }\n"
      ".title { font-size: 15px; font-weight: bold; }\n"
      ".note, .tick, .axis-title { fill: #555; }\n"
      ".strip { fill: #f7f7f7; stroke: #ccc; }\n"
      ".envelope { fill: none; stroke: #1f5fa8; stroke-linecap: butt; }\n"
      ".axis { fill: none; stroke: #555; }\n"
      "</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += title;
  for (std::size_t channel = 0; channel < envelope.channels; ++channel) {
    svg += strip(envelope, channel, top);
    top += kStripHeight + kStripGap;
  }
  svg += time_axis(envelope, caption, top);
  return svg + "</svg>\n";
}
