#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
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

// The bytes of a character at `i` of valid UTF-8 that XML 1.0 has no place
// for, not even as a reference: a control character other than tab, line
// feed and carriage return (1 byte), or U+FFFE or U+FFFF (EF BF BE, EF BF BF:
// in valid UTF-8 EF always begins a character of 3 bytes); 0 for any other.
std::size_t forbidden_character_length(std::string_view utf8, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  if (byte(i) < 0x20 && byte(i) != '\t' && byte(i) != '\n' && byte(i) != '\r') return 1;
  if (byte(i) == 0xEF && i + 2 < utf8.size() && byte(i + 1) == 0xBF &&
      (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF))
    return 3;
  return 0;
}

// Where the picture goes as it is drawn: a writer, or a text. Every number
// is formatted on the stack, so that drawing to a writer allocates nothing.
class Drawing {
 public:
  explicit Drawing(PictureWriter writer) : writer_(writer) {}
  explicit Drawing(std::string* text) : text_(text) {}

  void put(const char* bytes, std::size_t length) {
    if (text_ != nullptr)
      text_->append(bytes, length);
    else
      writer_.put(writer_.context, bytes, length);
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put(std::string_view text) { put(text.data(), text.size()); }

  // With one decimal, as coordinates are written: "150.0".
  void number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    put(text);
  }
  void integer(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    put(text);
  }
  void count(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    put(text);
  }
  // In at most `digits` significant digits, as %g writes them.
  void shortest(double value, int digits = 6) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    put(text);
  }

  // `text` fit for XML character data and attribute values, in UTF-8: as it
  // is when it is valid UTF-8, otherwise each byte read as Latin-1; the
  // five special characters as references, and the characters that XML has
  // no place for as U+FFFD.
  void escaped(std::string_view text) {
    const bool latin1 = !is_valid_utf8(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '&':
          put("&amp;");
          break;
        case '<':
          put("&lt;");
          break;
        case '>':
          put("&gt;");
          break;
        case '"':
          put("&quot;");
          break;
        case '\'':
          put("&apos;");
          break;
        default:
          if (latin1 && byte >= 0x80) {
            const char letter[] = {static_cast<char>(0xC0 | byte >> 6),
                                   static_cast<char>(0x80 | (byte & 0x3F))};
            put(letter, sizeof letter);
          } else if (const std::size_t length = forbidden_character_length(text, i)) {
            put("\xEF\xBF\xBD");  // U+FFFD
            i += length - 1;
          } else {
            put(&c, 1);
          }
      }
    }
  }

 private:
  PictureWriter writer_ = {nullptr, nullptr};
  std::string* text_ = nullptr;
};

// The opening tag of a text element.
void open_text(Drawing* drawing, double x, double y, const char* css_class,
               const char* anchor = "start") {
  drawing->put("<text x=\"");
  drawing->number(x);
  drawing->put("\" y=\"");
  drawing->number(y);
  drawing->put("\" class=\"");
  drawing->put(css_class);
  drawing->put("\" text-anchor=\"");
  drawing->put(anchor);
  drawing->put("\">");
}

void close_text(Drawing* drawing) { drawing->put("</text>\n"); }

void text_element(Drawing* drawing, double x, double y, const char* css_class,
                  std::string_view content, const char* anchor = "start") {
  open_text(drawing, x, y, css_class, anchor);
  drawing->escaped(content);
  close_text(drawing);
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

// The lines of the title: the input's name, the details, the notes.
struct TitleLines {
  bool shows_part_of_the_channels;
  bool has_no_channels;
};

TitleLines title_lines(const Envelope& envelope) {
  return {envelope.frame_words > envelope.channels, envelope.channels == 0};
}

// Where the strips start, below the title.
double title_bottom(const TitleLines& lines) {
  double y = 3 * kTitleLine;
  if (lines.shows_part_of_the_channels) y += kTitleLine;
  if (lines.has_no_channels) y += kTitleLine;
  return y + kTitleLine;
}

void draw_title(Drawing* drawing, const Envelope& envelope, const PlotCaption& caption) {
  const TitleLines lines = title_lines(envelope);
  const double frequency = caption.sampling_frequency;
  const double duration = static_cast<double>(envelope.frames) / frequency;

  double y = kTitleLine;
  text_element(drawing, 10, y, "title", caption.input_name);
  open_text(drawing, 10, y += kTitleLine, "details");
  drawing->put("Start ");
  drawing->escaped(caption.start);
  drawing->put(", ");
  char frequency_digits[kFrequencyDigitsSize];
  put_sampling_frequency_digits(frequency, frequency_digits);
  drawing->escaped(frequency_digits);
  drawing->put(" Hz, ");
  drawing->count(envelope.frames);
  drawing->put(" frames, ");
  if (std::isfinite(duration)) {
    drawing->shortest(duration);
    drawing->put(" s");
  } else {
    drawing->put("duration unknown");
  }
  close_text(drawing);
  text_element(drawing, 10, y += kTitleLine, "note",
               sample_type_note(envelope.sample_type));
  if (lines.shows_part_of_the_channels) {
    open_text(drawing, 10, y += kTitleLine, "note");
    drawing->count(envelope.channels);
    drawing->put(" of ");
    drawing->count(envelope.frame_words);
    drawing->put(" channels shown");
    close_text(drawing);
  }
  if (lines.has_no_channels)
    text_element(drawing, 10, y + kTitleLine, "note",
                 "No channels: the recording holds no samples to plot");
}

// True when the strip of `info` shows physical values rather than words.
bool is_scaled(const ChannelInfo& info) {
  return !info.unit.empty() || info.gain != 1 || info.offset != 0;
}

// The minimum or maximum `value` of a word of `info`: the word, or its
// physical value in its unit.
void draw_scale(Drawing* drawing, int value, const ChannelInfo& info) {
  if (!is_scaled(info)) {
    drawing->integer(value);
    return;
  }
  drawing->shortest(value * info.gain + info.offset);
  if (info.unit.empty()) return;
  drawing->put(" ");
  drawing->escaped(info.unit);
}

// The group of word `channel`'s strip, opened, and the strip's background.
void open_strip(Drawing* drawing, std::size_t channel, double top) {
  drawing->put("<g id=\"channel-");
  drawing->count(channel + 1);
  drawing->put("\">\n<rect x=\"");
  drawing->number(kLeft);
  drawing->put("\" y=\"");
  drawing->number(top);
  drawing->put("\" width=\"");
  drawing->number(kPlotWidth);
  drawing->put("\" height=\"");
  drawing->number(kStripHeight);
  drawing->put("\" class=\"strip\"/>\n");
}

// The channel's label left of its strip, "ch N" where it has none.
void draw_strip_label(Drawing* drawing, const ChannelInfo& info, double top) {
  if (!info.label.empty()) {
    text_element(drawing, 10, top + 16, "label", info.label);
    return;
  }
  open_text(drawing, 10, top + 16, "label");
  drawing->put("ch ");
  drawing->count(info.channel);
  close_text(drawing);
}

// How a strip stands: the lowest and highest values of its word, and
// whether its physical values grow downwards, with a negative gain.
struct StripRange {
  int low;
  int high;
  bool upside_down;
};

StripRange strip_range(const Envelope& envelope, std::size_t channel,
                       const ChannelInfo& info) {
  const std::size_t channels = envelope.channels;
  const std::size_t buckets = bucket_count(envelope);
  std::int16_t low_key = envelope.minimum[channel];
  std::int16_t high_key = envelope.maximum[channel];
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    low_key = std::min(low_key, envelope.minimum[bucket * channels + channel]);
    high_key = std::max(high_key, envelope.maximum[bucket * channels + channel]);
  }
  return {word_value(low_key, envelope.sample_type),
          word_value(high_key, envelope.sample_type), info.gain < 0};
}

// The largest and smallest physical values, right-aligned left of the strip.
void draw_strip_scale(Drawing* drawing, const StripRange& range, const ChannelInfo& info,
                      double top) {
  open_text(drawing, kLeft - 6, top + 12, "maximum", "end");
  drawing->put("max ");
  draw_scale(drawing, range.upside_down ? range.low : range.high, info);
  close_text(drawing);
  open_text(drawing, kLeft - 6, top + kStripHeight - 4, "minimum", "end");
  drawing->put("min ");
  draw_scale(drawing, range.upside_down ? range.high : range.low, info);
  close_text(drawing);
}

// Where `value` stands in the strip at `top`: each channel fills its strip
// from its own minimum to its own maximum.
double strip_y(int value, const StripRange& range, double top) {
  if (range.high == range.low) return top + kStripHeight / 2;
  const double inner = kStripHeight - 2 * kStripPadding;
  const int from_top = range.upside_down ? value - range.low : range.high - value;
  return top + kStripPadding + from_top * inner / (range.high - range.low);
}

// The envelope of word `channel`: a column from minimum to maximum for each
// bucket.
void draw_envelope_path(Drawing* drawing, const Envelope& envelope, std::size_t channel,
                        const StripRange& range, double top) {
  const std::size_t channels = envelope.channels;
  const std::size_t buckets = bucket_count(envelope);
  const auto y_of = [&](std::int16_t key) {
    return strip_y(word_value(key, envelope.sample_type), range, top);
  };
  const auto frames = static_cast<double>(envelope.frames);
  const auto per_bucket = static_cast<double>(envelope.frames_per_bucket);
  // Columns as wide as their buckets, and at least a pixel high, so that a
  // flat signal still shows as a line.
  const double column_width = std::max(1.0, per_bucket / frames * kPlotWidth);
  drawing->put(R"(<path class="envelope" style="stroke-width: )");
  drawing->number(column_width);
  drawing->put(R"(px" d=")");
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const double middle =
        std::min(frames, (static_cast<double>(bucket) + 0.5) * per_bucket);
    const double x = kLeft + middle / frames * kPlotWidth;
    double y_high = y_of(envelope.maximum[bucket * channels + channel]);
    double y_low = y_of(envelope.minimum[bucket * channels + channel]);
    if (range.upside_down) std::swap(y_high, y_low);
    y_low = std::max(y_low, y_high + 1);
    drawing->put("M");
    drawing->number(x);
    drawing->put(" ");
    drawing->number(y_high);
    drawing->put("V");
    drawing->number(y_low);
  }
  drawing->put("\"/>\n");
}

// The strip of word `channel` of a frame, labelled and scaled as `info`
// says ("ch N" where it has no label). Its physical values grow upwards,
// whatever the sign of the gain.
void draw_strip(Drawing* drawing, const Envelope& envelope, std::size_t channel,
                const ChannelInfo& info, double top) {
  open_strip(drawing, channel, top);
  draw_strip_label(drawing, info, top);
  if (bucket_count(envelope) == 0) {
    text_element(drawing, 10, top + 34, "note", "no frames");
  } else {
    const StripRange range = strip_range(envelope, channel, info);
    draw_strip_scale(drawing, range, info, top);
    draw_envelope_path(drawing, envelope, channel, range, top);
  }
  drawing->put("</g>\n");
}

// The axis under the strips, with ticks at round times within the span
// and labelled with the time in the recording.
void draw_time_axis(Drawing* drawing, const Envelope& envelope,
                    const PlotCaption& caption, double top) {
  const AxisSpan span = axis_span(envelope.frames, caption);
  drawing->put("<g id=\"time-axis\">\n<path class=\"axis\" d=\"M");
  drawing->number(kLeft);
  drawing->put(" ");
  drawing->number(top);
  drawing->put("H");
  drawing->number(kLeft + kPlotWidth);
  drawing->put("\"/>\n");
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
      drawing->put(R"(<path class="axis" d="M)");
      drawing->number(x);
      drawing->put(" ");
      drawing->number(top);
      drawing->put("V");
      drawing->number(top + 5);
      drawing->put("\"/>\n");
      open_text(drawing, x, top + 18, "tick", "middle");
      drawing->shortest(tick, digits);
      close_text(drawing);
    }
  }
  text_element(drawing, kLeft + kPlotWidth / 2, top + 38, "axis-title",
               span.in_seconds ? "seconds from the start" : "frames from the start",
               "middle");
  drawing->put("</g>\n");
}

void draw_svg(Drawing* drawing, const Envelope& envelope, const PlotCaption& caption) {
  double top = title_bottom(title_lines(envelope)) + kStripGap;
  const double height =
      top + envelope.channels * (kStripHeight + kStripGap) + kAxisHeight;

  drawing->put(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
  drawing->number(kWidth);
  drawing->put("\" height=\"");
  drawing->number(height);
  drawing->put("\" viewBox=\"0 0 ");
  drawing->number(kWidth);
  drawing->put(" ");
  drawing->number(height);
  drawing->put("\">\n<title>");
  drawing->escaped(caption.input_name);
  drawing->put(
      "</title>\n"
      "<style>\n"
      "text { font-family: sans-serif; font-size: 12px; fill: #222; }\n"
      ".title { font-size: 15px; font-weight: bold; }\n"
      ".note, .tick, .axis-title { fill: #555; }\n"
      ".strip { fill: #f7f7f7; stroke: #ccc; }\n"
      ".envelope { fill: none; stroke: #1f5fa8; stroke-linecap: butt; }\n"
      ".axis { fill: none; stroke: #555; }\n"
      "</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  draw_title(drawing, envelope, caption);
  for (std::size_t channel = 0; channel < envelope.channels; ++channel) {
    // A strip past the caption's channels, as a test may draw, is one of
    // the recording's first channels, undescribed.
    if (channel < caption.channels.size()) {
      draw_strip(drawing, envelope, channel, caption.channels[channel], top);
    } else {
      ChannelInfo info;
      info.channel = static_cast<std::uint32_t>(channel + 1);
      draw_strip(drawing, envelope, channel, info, top);
    }
    top += kStripHeight + kStripGap;
  }
  draw_time_axis(drawing, envelope, caption, top);
  drawing->put("</svg>\n");
}

}  // namespace

std::string xml_escaped(const std::string& text) {
  std::string escaped;
  Drawing drawing(&escaped);
  drawing.escaped(text);
  return escaped;
}

std::string plot_svg(const Envelope& envelope, const PlotCaption& caption) {
  std::string svg;
  Drawing drawing(&svg);
  draw_svg(&drawing, envelope, caption);
  return svg;
}

void write_plot_svg(const Envelope& envelope, const PlotCaption& caption,
                    PictureWriter out) {
  Drawing drawing(out);
  draw_svg(&drawing, envelope, caption);
}
