#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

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

// `value` in at most `digits` significant digits, as %g writes them.
std::string shortest(double value, int digits = 6) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string text_element(double x, double y, const std::string& css_class,
                         const std::string& content, const char* anchor = "start") {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" class=\"" + css_class +
         "\" text-anchor=\"" + anchor + "\">" + xml_escaped(content) + "</text>\n";
}

// The stretch of recording time that the axis shows: from `start` to
// `start + length`, in seconds or in frames from the recording's first.
struct AxisSpan {
  double start;
  double length;
  bool in_seconds;
};

// In seconds when the sampling frequency is finite and positive, and the
// times it gives are finite and, unless there are no frames, normal: ticks
// step by a power of ten near an eighth of the length, which a subnormal
// length (one frame at 1e308 Hz, say) may not have.
AxisSpan axis_span(std::uint64_t frames, const PlotCaption& caption) {
  const auto first = static_cast<double>(caption.first_frame);
  const auto count = static_cast<double>(frames);
  const double frequency = caption.sampling_frequency;
  if (std::isfinite(frequency) && frequency > 0) {
    const double start = first / frequency;
    const double length = count / frequency;
    if (std::isfinite(start + length) && (length == 0 || std::isnormal(length)))
      return {start, length, true};
  }
  return {first, count, false};
}

struct TickStep {
  double size;   // 1, 2 or 5 times a power of ten
  int exponent;  // of that power of ten
};

// The step that cuts `length`, positive, finite and normal, into at most
// kMostTicks pieces. The length's eighth is at least 2.8e-309, so its power
// of ten is never 0.
TickStep tick_step(double length) {
  const double rough = length / kMostTicks;
  const int exponent = static_cast<int>(std::floor(std::log10(rough)));
  const double power = std::pow(10.0, exponent);
  for (const double factor : {1.0, 2.0, 5.0})
    if (factor * power >= rough) return {factor * power, exponent};
  return {10 * power, exponent + 1};
}

// The significant digits that tell ticks `step` apart up to `largest`: the
// six of %g on an axis from 0, where ticks have one or two; more on one that
// starts far from 0, as hours into a recording ("360000.2"); never more
// than a double holds.
int tick_digits(double largest, const TickStep& step) {
  const int exponent = static_cast<int>(std::floor(std::log10(largest)));
  return std::clamp(exponent - step.exponent + 1, 6, 17);
}

const char* sample_type_note(SampleType sample_type) {
  return sample_type == SampleType::kUnsigned
             ? "Words read as unsigned 16-bit integers (as --unsigned asks)"
             : "Words read as signed 16-bit integers (as .npy and WAV read them)";
}

std::string title_lines(const Envelope& envelope, const PlotCaption& caption,
                        double* bottom) {
  const double frequency = caption.sampling_frequency;
  const double duration = static_cast<double>(envelope.frames) / frequency;
  std::string details = "Start " + caption.start + ", " +
                        sampling_frequency_digits(frequency) + " Hz, " +
                        std::to_string(envelope.frames) + " frames, ";
  details += std::isfinite(duration) ? shortest(duration) + " s" : "duration unknown";

  double y = kTitleLine;
  std::string svg = text_element(10, y, "title", caption.input_name);
  svg += text_element(10, y += kTitleLine, "details", details);
  svg +=
      text_element(10, y += kTitleLine, "note", sample_type_note(envelope.sample_type));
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

// True when the strip of `info` shows physical values rather than words.
bool is_scaled(const ChannelInfo& info) {
  return !info.unit.empty() || info.gain != 1 || info.offset != 0;
}

// The text of the minimum or maximum `value` of a word of `info`: the word,
// or its physical value in its unit.
std::string scale_text(int value, const ChannelInfo& info) {
  if (!is_scaled(info)) return std::to_string(value);
  std::string text = shortest(value * info.gain + info.offset);
  if (!info.unit.empty()) text += " " + info.unit;
  return text;
}

// The strip of word `channel` of a frame, labelled and scaled as `info`
// says. Its physical values grow upwards, whatever the sign of the gain.
std::string strip(const Envelope& envelope, std::size_t channel, const ChannelInfo& info,
                  double top) {
  const std::size_t channels = envelope.channels;
  const std::size_t buckets = bucket_count(envelope);
  std::string svg = "<g id=\"channel-" + std::to_string(channel + 1) + "\">\n";
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" +
         number(kPlotWidth) + "\" height=\"" + number(kStripHeight) +
         "\" class=\"strip\"/>\n";
  svg += text_element(10, top + 16, "label", info.label);
  if (buckets == 0)
    return svg + text_element(10, top + 34, "note", "no frames") + "</g>\n";

  std::int16_t low_key = envelope.minimum[channel];
  std::int16_t high_key = envelope.maximum[channel];
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    low_key = std::min(low_key, envelope.minimum[bucket * channels + channel]);
    high_key = std::max(high_key, envelope.maximum[bucket * channels + channel]);
  }
  const auto value_of = [&](std::int16_t key) {
    return word_value(key, envelope.sample_type);
  };
  const int low = value_of(low_key);
  const int high = value_of(high_key);
  const bool upside_down = info.gain < 0;
  svg += text_element(kLeft - 6, top + 12, "maximum",
                      "max " + scale_text(upside_down ? low : high, info), "end");
  svg += text_element(kLeft - 6, top + kStripHeight - 4, "minimum",
                      "min " + scale_text(upside_down ? high : low, info), "end");

  // Each channel fills its strip from its own minimum to its own maximum.
  const double inner = kStripHeight - 2 * kStripPadding;
  const auto y_of = [&](std::int16_t key) {
    if (high == low) return top + kStripHeight / 2;
    const int from_top = upside_down ? value_of(key) - low : high - value_of(key);
    return top + kStripPadding + from_top * inner / (high - low);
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
    double y_high = y_of(envelope.maximum[bucket * channels + channel]);
    double y_low = y_of(envelope.minimum[bucket * channels + channel]);
    if (upside_down) std::swap(y_high, y_low);
    y_low = std::max(y_low, y_high + 1);
    path += "M" + number(x) + " " + number(y_high) + "V" + number(y_low);
  }
  return svg + R"(<path class="envelope" style="stroke-width: )" + number(column_width) +
         R"(px" d=")" + path + "\"/>\n</g>\n";
}

// The axis under the strips, with ticks at round times within the span
// and labelled with the time in the recording.
std::string time_axis(const Envelope& envelope, const PlotCaption& caption, double top) {
  const AxisSpan span = axis_span(envelope.frames, caption);
  std::string svg = R"(<g id="time-axis">)"
                    "\n"
                    R"(<path class="axis" d="M)" +
                    number(kLeft) + " " + number(top) + "H" + number(kLeft + kPlotWidth) +
                    "\"/>\n";
  if (span.length > 0) {
    const TickStep step = tick_step(span.length);
    const int digits = tick_digits(span.start + span.length, step);
    // The ticks are the multiples of the step within the span, give or take
    // rounding. Each is placed by its distance from the start, counted in
    // steps, so that the first stays on the axis even where the start dwarfs
    // the span and its own value has lost the last digits. Their number is
    // bounded, and those that such rounding moves off the span, or onto the
    // value of the one before, are dropped.
    const double pieces = span.length / step.size;
    const double start_index = span.start / step.size;
    const double first_index = std::ceil(start_index - pieces * 1e-9);
    const double last_index = std::floor(start_index + pieces * (1 + 1e-9));
    double previous = -1;
    for (int index = 0; index <= kMostTicks && first_index + index <= last_index;
         ++index) {
      const double tick = (first_index + index) * step.size;
      const double offset = (first_index - start_index + index) * step.size;
      if (tick == previous || offset < -1e-6 * span.length ||
          offset > (1 + 1e-6) * span.length)
        continue;
      previous = tick;
      const double x = kLeft + offset / span.length * kPlotWidth;
      svg += R"(<path class="axis" d="M)" + number(x) + " " + number(top) + "V" +
             number(top + 5) + "\"/>\n";
      svg += text_element(x, top + 18, "tick", shortest(tick, digits), "middle");
    }
  }
  svg += text_element(
      kLeft + kPlotWidth / 2, top + 38, "axis-title",
      span.in_seconds ? "seconds from the start" : "frames from the start", "middle");
  return svg + "</g>\n";
}

// The bytes of a character at `i` of valid UTF-8 that XML 1.0 has no place
// for, not even as a reference: a control character other than tab, line
// feed and carriage return (1 byte), or U+FFFE or U+FFFF (EF BF BE, EF BF BF:
// in valid UTF-8 EF always begins a character of 3 bytes); 0 for any other.
std::size_t forbidden_character_length(const std::string& utf8, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  if (byte(i) < 0x20 && byte(i) != '\t' && byte(i) != '\n' && byte(i) != '\r') return 1;
  if (byte(i) == 0xEF && i + 2 < utf8.size() && byte(i + 1) == 0xBF &&
      (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF))
    return 3;
  return 0;
}

}  // namespace

std::string xml_escaped(const std::string& text) {
  const std::string utf8 = utf8_or_latin1(text);
  std::string escaped;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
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
        if (const std::size_t length = forbidden_character_length(utf8, i)) {
          escaped += "\xEF\xBF\xBD";  // U+FFFD
          i += length - 1;
        } else {
          escaped.push_back(c);
        }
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
    const ChannelInfo info =
        channel < caption.channels.size()
            ? caption.channels[channel]
            : channel_info_of(ChannelMap{}, static_cast<std::uint32_t>(channel + 1));
    svg += strip(envelope, channel, info, top);
    top += kStripHeight + kStripGap;
  }
  svg += time_axis(envelope, caption, top);
  return svg + "</svg>\n";
}
