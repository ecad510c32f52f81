#include "plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text_encoding.h"
#include "ddf/report_text.h"

namespace {

constexpr double kWidth = 1100;
// The strips' left edge, unless their labels and scales need more room: they
// stand left of the strips.
constexpr double kLeastLeft = 150;
constexpr double kRight = 20;
constexpr double kTitleLine = 18;
constexpr double kStripHeight = 70;
constexpr double kStripGap = 10;
constexpr double kStripPadding = 4;
constexpr double kAxisHeight = 50;
constexpr int kMostTicks = 8;

// The texts left of a strip: in the style's 12 px, from 10 px off the
// picture's edge, kept 6 px from each other and from the strip.
constexpr double kFontSize = 12;
constexpr double kTextX = 10;
constexpr double kTextGap = 6;
// The baselines of the texts of a strip from its top: the maximum at the top,
// the minimum at the bottom, and the label beside the maximum or, where the
// two do not fit side by side, halfway between the maximum and the minimum.
constexpr double kMaximumLine = 12;
constexpr double kLabelLine = 16;
constexpr double kMiddleLine = 39;
constexpr double kMinimumLine = kStripHeight - 4;
// Labels and units longer than an EDF label (16 characters) and unit (8)
// are cut, with an ellipsis, so that the margin stays a margin.
constexpr std::size_t kLongestLabel = 16;
constexpr std::size_t kLongestUnit = 8;
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, in UTF-8

// The width of the strips, right of `left`.
double plot_width(double left) { return kWidth - left - kRight; }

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
  void escaped(std::string_view text) { escaped(text, !is_valid_utf8(text)); }

  // The same, each byte read as Latin-1 if `latin1`: a part of a text that
  // is read as the whole is.
  void escaped(std::string_view text, bool latin1) {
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

// A text as a strip shows it: `kept`, the start of the text, then an
// ellipsis if `cut`. Each byte is a character, read as Latin-1, where the
// whole text is not UTF-8.
struct ShownText {
  std::string_view kept;
  bool latin1;
  bool cut;
};

bool begins_character(std::string_view text, std::size_t i, bool latin1) {
  return latin1 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// `text` whole up to `most_characters`, otherwise its first
// `most_characters` - 1 and an ellipsis.
ShownText shown_text(std::string_view text, std::size_t most_characters) {
  const bool latin1 = !is_valid_utf8(text);
  std::size_t characters = 0;
  std::size_t last_kept_end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!begins_character(text, i, latin1)) continue;
    if (++characters == most_characters) last_kept_end = i;
    if (characters > most_characters)
      return {text.substr(0, last_kept_end), latin1, true};
  }
  return {text, latin1, false};
}

// The most that a character may take in the sans-serif font, in em, by its
// first byte: digits at most 0.64 em, a space, full stop or comma 0.37 em, a
// hyphen-minus 0.44 em, any other character 1.1 em, in every common
// sans-serif face (the widest, as DejaVu Sans and Verdana: digits 0.636 em,
// "W" 0.99 em, "%" 1.08 em; an ideograph 1 em). Measured so, the texts of a
// strip keep apart whatever face draws them.
double widest_em(unsigned char first_byte) {
  if (first_byte >= '0' && first_byte <= '9') return 0.64;
  if (first_byte == ' ' || first_byte == '.' || first_byte == ',') return 0.37;
  if (first_byte == '-') return 0.44;
  return 1.1;
}

// The most that `text` may take, in px.
double text_width(std::string_view text, bool latin1 = false) {
  double em = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (begins_character(text, i, latin1))
      em += widest_em(static_cast<unsigned char>(text[i]));
  return em * kFontSize;
}

double text_width(const ShownText& text) {
  return text_width(text.kept, text.latin1) + (text.cut ? text_width(kEllipsis) : 0);
}

// A strip's maximum or minimum as drawn: "max ", the word or its physical
// value, and the unit.
struct ScaleText {
  const char* prefix;
  char digits[40];
  ShownText unit;  // nothing kept: none
};

ScaleText scale_text(const char* prefix, int value, const ChannelInfo& info) {
  ScaleText text = {prefix, {}, {}};
  if (is_scaled(info)) {
    std::snprintf(text.digits, sizeof text.digits, "%.6g",
                  value * info.gain + info.offset);
    text.unit = shown_text(info.unit, kLongestUnit);
  } else {
    std::snprintf(text.digits, sizeof text.digits, "%d", value);
  }
  return text;
}

double text_width(const ScaleText& text) {
  const bool has_unit = !text.unit.kept.empty() || text.unit.cut;
  return text_width(text.prefix) + text_width(text.digits) +
         (has_unit ? text_width(" ") + text_width(text.unit) : 0);
}

void draw_shown_text(Drawing* drawing, const ShownText& text) {
  drawing->escaped(text.kept, text.latin1);
  if (text.cut) drawing->put(kEllipsis);
}

// The text right-aligned at `right`.
void draw_scale_text(Drawing* drawing, const ScaleText& text, double right, double y,
                     const char* css_class) {
  open_text(drawing, right, y, css_class, "end");
  drawing->put(text.prefix);
  drawing->put(text.digits);
  if (!text.unit.kept.empty() || text.unit.cut) {
    drawing->put(" ");
    draw_shown_text(drawing, text.unit);
  }
  close_text(drawing);
}

// The label of the strip of `info`: the channel's, "ch N", written into
// `number`, where it has none.
ShownText strip_label(const ChannelInfo& info, char (&number)[24]) {
  if (!info.label.empty()) return shown_text(info.label, kLongestLabel);
  std::snprintf(number, sizeof number, "ch %lu",
                static_cast<unsigned long>(info.channel));
  return {number, false, false};
}

// The group of word `channel`'s strip, opened, and the strip's background.
void open_strip(Drawing* drawing, std::size_t channel, double top, double left) {
  drawing->put("<g id=\"channel-");
  drawing->count(channel + 1);
  drawing->put("\">\n<rect x=\"");
  drawing->number(left);
  drawing->put("\" y=\"");
  drawing->number(top);
  drawing->put("\" width=\"");
  drawing->number(plot_width(left));
  drawing->put("\" height=\"");
  drawing->number(kStripHeight);
  drawing->put("\" class=\"strip\"/>\n");
}

// How a strip stands: the lowest and highest values of its word, and
// whether its physical values grow downwards, with a negative gain.
struct StripRange {
  int low;
  int high;
  bool upside_down;
};

// For an envelope of at least one bucket.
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

// The largest and the smallest physical value of a strip, in that order.
std::pair<ScaleText, ScaleText> strip_scale(const StripRange& range,
                                            const ChannelInfo& info) {
  return {scale_text("max ", range.upside_down ? range.low : range.high, info),
          scale_text("min ", range.upside_down ? range.high : range.low, info)};
}

constexpr const char* kNoFrames = "no frames";

// The most that the widest text left of word `channel`'s strip may take.
double widest_strip_text(const Envelope& envelope, std::size_t channel,
                         const ChannelInfo& info) {
  char number[24];
  const double label = text_width(strip_label(info, number));
  if (bucket_count(envelope) == 0) return std::max(label, text_width(kNoFrames));
  const auto [maximum, minimum] = strip_scale(strip_range(envelope, channel, info), info);
  return std::max({label, text_width(maximum), text_width(minimum)});
}

// Where the strip of word `channel` gets its label and its scale: the
// caption's channel or, past the caption's channels, as a test may draw,
// the recording's channel of the same position, undescribed, which
// `undescribed` is made.
const ChannelInfo& strip_info(const PlotCaption& caption, std::size_t channel,
                              ChannelInfo* undescribed) {
  if (channel < caption.channels.size()) return caption.channels[channel];
  undescribed->channel = static_cast<std::uint32_t>(channel + 1);
  return *undescribed;
}

// The strips' left edge: kLeastLeft, or further right where the widest of
// their texts needs it, so that every text fits on its own line.
double strips_left(const Envelope& envelope, const PlotCaption& caption) {
  double widest = 0;
  ChannelInfo undescribed;
  for (std::size_t channel = 0; channel < envelope.channels; ++channel)
    widest = std::max(
        widest,
        widest_strip_text(envelope, channel, strip_info(caption, channel, &undescribed)));
  return std::max(kLeastLeft, std::ceil(kTextX + widest + kTextGap));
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
                        const StripRange& range, double top, double left) {
  const std::size_t channels = envelope.channels;
  const std::size_t buckets = bucket_count(envelope);
  const auto y_of = [&](std::int16_t key) {
    return strip_y(word_value(key, envelope.sample_type), range, top);
  };
  const auto frames = static_cast<double>(envelope.frames);
  const auto per_bucket = static_cast<double>(envelope.frames_per_bucket);
  // Columns as wide as their buckets, and at least a pixel high, so that a
  // flat signal still shows as a line.
  const double width = plot_width(left);
  const double column_width = std::max(1.0, per_bucket / frames * width);
  drawing->put(R"(<path class="envelope" style="stroke-width: )");
  drawing->number(column_width);
  drawing->put(R"(px" d=")");
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    const double middle =
        std::min(frames, (static_cast<double>(bucket) + 0.5) * per_bucket);
    const double x = left + middle / frames * width;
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
// says ("ch N" where it has no label), its left edge at `left`. Its physical
// values grow upwards, whatever the sign of the gain.
void draw_strip(Drawing* drawing, const Envelope& envelope, std::size_t channel,
                const ChannelInfo& info, double top, double left) {
  open_strip(drawing, channel, top, left);
  char number[24];
  const ShownText label = strip_label(info, number);
  if (bucket_count(envelope) == 0) {
    open_text(drawing, kTextX, top + kLabelLine, "label");
    draw_shown_text(drawing, label);
    close_text(drawing);
    text_element(drawing, kTextX, top + 34, "note", kNoFrames);
  } else {
    const StripRange range = strip_range(envelope, channel, info);
    const auto [maximum, minimum] = strip_scale(range, info);
    const double scale_left = left - kTextGap - text_width(maximum);
    const bool beside = kTextX + text_width(label) + kTextGap <= scale_left;
    open_text(drawing, kTextX, top + (beside ? kLabelLine : kMiddleLine), "label");
    draw_shown_text(drawing, label);
    close_text(drawing);
    draw_scale_text(drawing, maximum, left - kTextGap, top + kMaximumLine, "maximum");
    draw_scale_text(drawing, minimum, left - kTextGap, top + kMinimumLine, "minimum");
    draw_envelope_path(drawing, envelope, channel, range, top, left);
  }
  drawing->put("</g>\n");
}

// The axis under the strips, from `left`, with ticks at round times within
// the span and labelled with the time in the recording.
void draw_time_axis(Drawing* drawing, const Envelope& envelope,
                    const PlotCaption& caption, double top, double left) {
  const AxisSpan span = axis_span(envelope.frames, caption);
  const double width = plot_width(left);
  drawing->put("<g id=\"time-axis\">\n<path class=\"axis\" d=\"M");
  drawing->number(left);
  drawing->put(" ");
  drawing->number(top);
  drawing->put("H");
  drawing->number(left + width);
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
      const double x = left + offset / span.length * width;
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
  text_element(drawing, left + width / 2, top + 38, "axis-title",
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
  const double left = strips_left(envelope, caption);
  ChannelInfo undescribed;
  for (std::size_t channel = 0; channel < envelope.channels; ++channel) {
    draw_strip(drawing, envelope, channel, strip_info(caption, channel, &undescribed),
               top, left);
    top += kStripHeight + kStripGap;
  }
  draw_time_axis(drawing, envelope, caption, top, left);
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
