#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "plot/envelope.h"
#include "plot/svg.h"

namespace {

// Frames of `channels` words, word c of frame f being value(f, c).
template <typename Value>
std::vector<unsigned char> frames_of(std::size_t frames, ChannelCount channels,
                                     Value value) {
  std::vector<unsigned char> bytes;
  for (std::size_t f = 0; f < frames; ++f)
    for (ChannelCount c = 0; c < channels; ++c)
      append_u16(&bytes, static_cast<std::uint16_t>(value(f, c)));
  return bytes;
}

std::int16_t channel_minimum(const Envelope& envelope, std::size_t channel) {
  std::int16_t low = INT16_MAX;
  for (std::size_t b = 0; b < bucket_count(envelope); ++b)
    low = std::min(low, envelope.minimum[b * envelope.channels + channel]);
  return low;
}

std::int16_t channel_maximum(const Envelope& envelope, std::size_t channel) {
  std::int16_t high = INT16_MIN;
  for (std::size_t b = 0; b < bucket_count(envelope); ++b)
    high = std::max(high, envelope.maximum[b * envelope.channels + channel]);
  return high;
}

// The value that the envelope's reader should see in `word`.
int value_of_word(std::uint16_t word, SampleType sample_type) {
  return sample_type == SampleType::kUnsigned ? int{word}
                                              : int{static_cast<std::int16_t>(word)};
}

// `frames` frames of `channels` words: each channel wanders over the whole
// range of words (and so across the jumps of either reading, 0x7FFF to 0x8000
// and 0xFFFF to 0), with noise, and now and then, as in its first and last
// frame, a spike to an extreme of either reading.
std::vector<std::uint16_t> wandering_words(std::size_t frames, ChannelCount channels) {
  // xorshift32: the same recording on every run and platform.
  std::uint32_t state = 2463534242;
  const auto random = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const std::uint16_t extremes[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF};
  std::vector<unsigned> level(channels, 0x8000);
  std::vector<std::uint16_t> words;
  for (std::size_t f = 0; f < frames; ++f)
    for (ChannelCount c = 0; c < channels; ++c) {
      level[c] = (level[c] + random() % 601 - 300) & 0xFFFF;
      auto word = static_cast<std::uint16_t>(level[c] + random() % 64);
      if (f == 0 || f + 1 == frames || random() % 4000 == 0)
        word = extremes[random() % 4];
      words.push_back(word);
    }
  return words;
}

// The first column of `envelope` whose minimum or maximum differs from those
// of the `words` it stands for, `frame_words` to a frame; empty when none does.
std::string first_wrong_column(const Envelope& envelope,
                               const std::vector<std::uint16_t>& words,
                               ChannelCount frame_words) {
  const std::size_t frames = words.size() / frame_words;
  const std::uint64_t width = envelope.frames_per_bucket;
  for (std::size_t bucket = 0; bucket < bucket_count(envelope); ++bucket)
    for (std::size_t c = 0; c < envelope.channels; ++c) {
      int low = std::numeric_limits<int>::max();
      int high = std::numeric_limits<int>::min();
      for (std::size_t f = bucket * width; f < std::min(frames, (bucket + 1) * width);
           ++f) {
        const int value = value_of_word(words[f * frame_words + c], envelope.sample_type);
        low = std::min(low, value);
        high = std::max(high, value);
      }
      const std::size_t at = bucket * envelope.channels + c;
      const int envelope_low = word_value(envelope.minimum[at], envelope.sample_type);
      const int envelope_high = word_value(envelope.maximum[at], envelope.sample_type);
      if (envelope_low != low || envelope_high != high)
        return "column " + std::to_string(bucket) + " of channel " + std::to_string(c) +
               ": " + std::to_string(envelope_low) + ".." +
               std::to_string(envelope_high) + " for " + std::to_string(low) + ".." +
               std::to_string(high);
    }
  return "";
}

// The part of `svg` from the group `<g id="ID">` to its end.
std::string group(const std::string& svg, const std::string& id) {
  const std::size_t begin = svg.find("<g id=\"" + id + "\">");
  if (begin == std::string::npos) return "";
  return svg.substr(begin, svg.find("</g>", begin) - begin);
}

struct Text {
  double x;
  std::string content;
};

// Every <text> of class `css_class` in `svg`, in order.
std::vector<Text> texts(const std::string& svg, const std::string& css_class) {
  std::vector<Text> found;
  const std::string marker = "class=\"" + css_class + "\"";
  for (std::size_t at = svg.find(marker); at != std::string::npos;
       at = svg.find(marker, at + 1)) {
    const std::size_t x = svg.rfind("<text x=\"", at) + 9;
    const std::size_t content = svg.find('>', at) + 1;
    found.push_back({std::stod(svg.substr(x, svg.find('"', x) - x)),
                     svg.substr(content, svg.find("</text>", content) - content)});
  }
  return found;
}

std::vector<std::string> contents(const std::vector<Text>& found) {
  std::vector<std::string> result;
  result.reserve(found.size());
  for (const Text& text : found) result.push_back(text.content);
  return result;
}

struct Column {
  double x;
  double top;
  double bottom;
};

// The columns of the envelope path in `strip`: "M x top V bottom" each.
std::vector<Column> columns(const std::string& strip) {
  const std::size_t path = strip.find("class=\"envelope\"");
  const std::size_t d = strip.find(" d=\"", path) + 4;
  std::istringstream in(strip.substr(d, strip.find('"', d) - d));
  std::vector<Column> found;
  char move = 0;
  char vertical = 0;
  Column column{};
  while (in >> move >> column.x >> column.top >> vertical >> column.bottom &&
         move == 'M' && vertical == 'V')
    found.push_back(column);
  return found;
}

// The offset of the first byte of `text` that does not begin a character
// XML 1.0 allows, in UTF-8; npos when every one is allowed.
std::size_t first_non_xml_character(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4)) return i;
    if (i + length > text.size()) return i;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = code << 6 | (next & 0x3F);
    }
    const bool allowed =
        code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
        (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return i;
    i += length;
  }
  return std::string::npos;
}

const PlotCaption kCaption = {"in.ddf", "Tue Nov 14 22:13:20 2023", 500};

TEST(Envelope, KeepsEveryExtremeInBoundedBucketsWhateverTheBlocks) {
  // 3 channels: a ramp, a constant, and a square wave with one spike.
  const std::size_t frames = 100003;
  const auto value = [](std::size_t f, ChannelCount c) -> int {
    if (c == 0) return static_cast<int>(f % 40000) - 20000;
    if (c == 1) return -7;
    if (f == 77777) return 32767;
    return (f / 500) % 2 == 0 ? 1000 : -1000;
  };
  const std::vector<unsigned char> bytes = frames_of(frames, 3, value);
  for (const std::size_t block : {std::size_t{1}, std::size_t{999}, frames}) {
    Envelope envelope = start_envelope(3);
    for (std::size_t done = 0; done < frames; done += block)
      add_frames(&envelope, bytes.data() + done * 6, std::min(block, frames - done));
    EXPECT_LE(bucket_count(envelope), 2 * kEnvelopeColumns) << block;
    finish_envelope(&envelope);
    EXPECT_LE(bucket_count(envelope), kEnvelopeColumns);
    EXPECT_GT(bucket_count(envelope), kEnvelopeColumns / 2);
    EXPECT_EQ(envelope.frames, frames);
    EXPECT_EQ((bucket_count(envelope) - 1) * envelope.frames_per_bucket +
                  envelope.frames_in_last_bucket,
              frames);
    EXPECT_EQ(channel_minimum(envelope, 0), -20000);
    EXPECT_EQ(channel_maximum(envelope, 0), 19999);
    EXPECT_EQ(channel_minimum(envelope, 1), -7);
    EXPECT_EQ(channel_maximum(envelope, 1), -7);
    EXPECT_EQ(channel_minimum(envelope, 2), -1000);
    EXPECT_EQ(channel_maximum(envelope, 2), 32767);
    // Each bucket of the ramp's first rise holds the frames it stands for.
    const std::uint64_t width = envelope.frames_per_bucket;
    EXPECT_EQ(envelope.minimum[std::size_t{3} * 3],
              static_cast<std::int16_t>(3 * width - 20000));
    EXPECT_EQ(envelope.maximum[std::size_t{3} * 3],
              static_cast<std::int16_t>(4 * width - 1 - 20000));
  }
}

TEST(Envelope, HoldsEachColumnsMinimumAndMaximumWhateverTheBlocks) {
  // Lanes of a fixed stretch (4), of one stretch per channel count (3, 5, 7)
  // and the first 16 words of longer frames (20); read both ways; fed frame by
  // frame, in odd blocks and all at once, over enough frames for the
  // buckets to merge 7 times.
  const std::size_t frames = 123457;
  const ChannelCount channel_counts[] = {3, 4, 5, 7, 20};
  for (const ChannelCount channels : channel_counts) {
    const std::vector<std::uint16_t> words = wandering_words(frames, channels);
    std::vector<unsigned char> bytes;
    for (const std::uint16_t word : words) append_u16(&bytes, word);
    for (const SampleType sample_type : {SampleType::kSigned, SampleType::kUnsigned})
      for (const std::size_t block :
           {std::size_t{1}, std::size_t{7}, std::size_t{999}, frames}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " +
                     (sample_type == SampleType::kUnsigned ? "unsigned" : "signed") +
                     ", blocks of " + std::to_string(block));
        Envelope envelope = start_envelope(channels, sample_type);
        for (std::size_t done = 0; done < frames; done += block)
          add_frames(&envelope, bytes.data() + done * 2 * channels,
                     std::min(block, frames - done));
        finish_envelope(&envelope);
        ASSERT_LE(bucket_count(envelope), kEnvelopeColumns);
        ASSERT_GT(bucket_count(envelope), kEnvelopeColumns / 2);
        ASSERT_EQ((bucket_count(envelope) - 1) * envelope.frames_per_bucket +
                      envelope.frames_in_last_bucket,
                  frames);
        EXPECT_EQ(first_wrong_column(envelope, words, channels), "");
      }
  }
}

TEST(Envelope, PlotsTheFirstSixteenChannelsOnly) {
  const std::vector<unsigned char> bytes = frames_of(
      3, 20, [](std::size_t f, ChannelCount c) { return c * 10 + static_cast<int>(f); });
  Envelope envelope = start_envelope(20);
  add_frames(&envelope, bytes.data(), 3);
  ASSERT_EQ(envelope.channels, 16);
  EXPECT_EQ(channel_minimum(envelope, 15), 150);
  EXPECT_EQ(channel_maximum(envelope, 15), 152);

  Envelope none = start_envelope(0);
  add_frames(&none, bytes.data(), 0);
  EXPECT_EQ(bucket_count(none), 0u);
}

TEST(Svg, EscapesEveryText) {
  EXPECT_EQ(xml_escaped("<script>&\"x'\x01.ddf"),
            "&lt;script&gt;&amp;&quot;x&apos;\xEF\xBF\xBD.ddf");
  EXPECT_EQ(xml_escaped("Gr\xfc\xdf"), "Grüß");
  Envelope envelope = start_envelope(1);
  const std::string svg = plot_svg(
      envelope, {"<script>alert(1)</script>.ddf", "Tue Nov 14 22:13:20 2023", 0.002});
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;alert(1)&lt;/script&gt;.ddf"), std::string::npos);
}

TEST(Svg, DrawsEachChannelsMaximumAtTheTopOfItsStripAndLabelsItsValues) {
  struct Case {
    SampleType sample_type;
    std::uint16_t middle, highest, lowest;  // words
    const char* maximum;
    const char* minimum;
    const char* note;
  };
  const Case cases[] = {
      {SampleType::kSigned, 0, 0x7FFF, 0x8000, "max 32767", "min -32768",
       "Words read as signed 16-bit integers (as .npy and WAV read them)"},
      {SampleType::kUnsigned, 0x8000, 0xFFFF, 0x0000, "max 65535", "min 0",
       "Words read as unsigned 16-bit integers (as --unsigned asks)"},
  };
  // Channel 1 peaks at frame 3000 and dips at frame 7000, channel 2 the other
  // way round.
  const std::size_t frames = 10000;
  for (const Case& c : cases) {
    const std::vector<unsigned char> bytes =
        frames_of(frames, 2, [&](std::size_t f, ChannelCount channel) {
          if (f == (channel == 0 ? 3000 : 7000)) return c.highest;
          if (f == (channel == 0 ? 7000 : 3000)) return c.lowest;
          return c.middle;
        });
    Envelope envelope = start_envelope(2, c.sample_type);
    add_frames(&envelope, bytes.data(), frames);
    finish_envelope(&envelope);
    const std::string svg = plot_svg(envelope, kCaption);
    EXPECT_EQ(contents(texts(svg, "note")), std::vector<std::string>{c.note});
    for (const std::size_t channel : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.maximum) + ", channel " + std::to_string(channel + 1));
      const std::string strip = group(svg, "channel-" + std::to_string(channel + 1));
      EXPECT_EQ(contents(texts(strip, "maximum")), std::vector<std::string>{c.maximum});
      EXPECT_EQ(contents(texts(strip, "minimum")), std::vector<std::string>{c.minimum});
      const std::vector<Column> drawn = columns(strip);
      ASSERT_EQ(drawn.size(), bucket_count(envelope));
      const auto by_top = [](const Column& a, const Column& b) { return a.top < b.top; };
      const auto by_bottom = [](const Column& a, const Column& b) {
        return a.bottom < b.bottom;
      };
      const auto highest = std::min_element(drawn.begin(), drawn.end(), by_top);
      const auto lowest = std::max_element(drawn.begin(), drawn.end(), by_bottom);
      const std::size_t width = envelope.frames_per_bucket;
      EXPECT_EQ(highest - drawn.begin(), (channel == 0 ? 3000 : 7000) / width);
      EXPECT_EQ(lowest - drawn.begin(), (channel == 0 ? 7000 : 3000) / width);
      // Every other column is the flat middle, below the peak and above the
      // dip, and all of them inside the strip.
      const double strip_top = std::stod(strip.substr(strip.find(" y=\"") + 4));
      for (auto column = drawn.begin(); column != drawn.end(); ++column) {
        if (column != highest) {
          EXPECT_GT(column->top, highest->top);
        }
        if (column != lowest) {
          EXPECT_LT(column->bottom, lowest->bottom);
        }
        EXPECT_GE(column->top, strip_top);
        EXPECT_LE(column->bottom, strip_top + 70);
      }
    }
  }
}

TEST(Svg, LabelsEachStripWithItsChannelNumber) {
  struct Case {
    ChannelCount frame_words;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      // --channels 8,1,1
      {3, {8, 1, 1}, {"ch 8", "ch 1", "ch 1"}},
      // No selection.
      {3, {}, {"ch 1", "ch 2", "ch 3"}},
      // --channels 20-1: the first 16 words are channels 20 to 5.
      {20,
       {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
       {"ch 20", "ch 19", "ch 18", "ch 17", "ch 16", "ch 15", "ch 14", "ch 13", "ch 12",
        "ch 11", "ch 10", "ch 9", "ch 8", "ch 7", "ch 6", "ch 5"}},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> bytes = frames_of(
        1, c.frame_words, [](std::size_t, ChannelCount channel) { return channel; });
    Envelope envelope = start_envelope(c.frame_words);
    add_frames(&envelope, bytes.data(), 1);
    PlotCaption caption = kCaption;
    for (const std::uint32_t number : c.numbers)
      caption.channels.push_back(channel_info_of(ChannelMap{}, number));
    const std::string svg = plot_svg(envelope, caption);
    std::vector<std::string> labels;
    for (std::size_t strip = 1; strip <= c.labels.size(); ++strip)
      for (const Text& label :
           texts(group(svg, "channel-" + std::to_string(strip)), "label"))
        labels.push_back(label.content);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(group(svg, "channel-" + std::to_string(c.labels.size() + 1)), "");
  }
}

TEST(Svg, LabelsAndScalesEachStripAsItsChannelSays) {
  // Both channels peak at frame 3000 and dip at frame 7000.
  const std::size_t frames = 10000;
  const std::vector<unsigned char> bytes =
      frames_of(frames, 3, [](std::size_t f, ChannelCount) {
        if (f == 3000) return 1000;
        if (f == 7000) return -200;
        return 0;
      });
  Envelope envelope = start_envelope(3);
  add_frames(&envelope, bytes.data(), frames);
  finish_envelope(&envelope);
  ChannelInfo emg = channel_info_of(ChannelMap{}, 5);
  emg.label = "EMG <\"left\"> \xC2\xB5";
  emg.unit = "mV";
  emg.gain = 0.01;
  emg.offset = -5;
  ChannelInfo inverted = channel_info_of(ChannelMap{}, 2);
  inverted.gain = -0.5;
  PlotCaption caption = kCaption;
  caption.channels = {emg, inverted};  // the third word: by its position
  const std::string svg = plot_svg(envelope, caption);

  struct Expected {
    const char* label;
    const char* maximum;
    const char* minimum;
    std::size_t highest_frame;  // the frame of the column drawn highest
  };
  const Expected strips[] = {
      {"EMG &lt;&quot;left&quot;&gt; \xC2\xB5", "max 5 mV", "min -7 mV", 3000},
      // A negative gain: the lowest word is the highest value, drawn on top.
      {"ch 2", "max 100", "min -500", 7000},
      {"ch 3", "max 1000", "min -200", 3000},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(strips[i].label);
    const std::string strip = group(svg, "channel-" + std::to_string(i + 1));
    EXPECT_EQ(contents(texts(strip, "label")), std::vector<std::string>{strips[i].label});
    EXPECT_EQ(contents(texts(strip, "maximum")),
              std::vector<std::string>{strips[i].maximum});
    EXPECT_EQ(contents(texts(strip, "minimum")),
              std::vector<std::string>{strips[i].minimum});
    const std::vector<Column> drawn = columns(strip);
    ASSERT_EQ(drawn.size(), bucket_count(envelope));
    const auto by_top = [](const Column& a, const Column& b) { return a.top < b.top; };
    const auto by_bottom = [](const Column& a, const Column& b) {
      return a.bottom < b.bottom;
    };
    const std::size_t width = envelope.frames_per_bucket;
    const std::size_t lowest_frame = strips[i].highest_frame == 3000 ? 7000 : 3000;
    EXPECT_EQ(std::min_element(drawn.begin(), drawn.end(), by_top) - drawn.begin(),
              strips[i].highest_frame / width);
    EXPECT_EQ(std::max_element(drawn.begin(), drawn.end(), by_bottom) - drawn.begin(),
              lowest_frame / width);
  }
  EXPECT_EQ(first_non_xml_character(svg), std::string::npos);
}

// A text as the picture places it.
struct PlacedText {
  double x;
  double y;
  std::string anchor;
  std::string css_class;
  std::string content;  // as written, escaped
};

// Every <text> of `svg`, in order.
std::vector<PlacedText> placed_texts(const std::string& svg) {
  static const std::regex element(
      R"re(<text x="([^"]*)" y="([^"]*)" class="([^"]*)" text-anchor="([^"]*)">([^<]*)</text>)re");
  std::vector<PlacedText> found;
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), element);
       match != std::sregex_iterator(); ++match)
    found.push_back({std::stod((*match)[1]), std::stod((*match)[2]), (*match)[4],
                     (*match)[3], (*match)[5]});
  return found;
}

// The value of `property` in the first rule of the style sheet of `svg`
// whose selector list names `selector` ("text", ".label"); empty when none
// gives it.
std::string style_property(const std::string& svg, const std::string& selector,
                           const std::string& property) {
  const std::size_t sheet = svg.find("<style>");
  const std::string css = svg.substr(sheet, svg.find("</style>") - sheet);
  std::istringstream rules(css);
  for (std::string rule; std::getline(rules, rule);) {
    const std::size_t brace = rule.find('{');
    if (brace == std::string::npos) continue;
    std::istringstream selectors(rule.substr(0, brace));
    bool named = false;
    for (std::string name; std::getline(selectors, name, ',');) {
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      named = named || name == selector;
    }
    const std::size_t at = rule.find(property + ":", brace);
    if (!named || at == std::string::npos) continue;
    const std::size_t value = rule.find_first_not_of(' ', at + property.size() + 1);
    return rule.substr(value, rule.find(';', value) - value);
  }
  return "";
}

// The characters of `escaped`, UTF-8 with XML's five references, one code
// point each.
std::vector<std::uint32_t> code_points(const std::string& escaped) {
  std::vector<std::uint32_t> found;
  for (std::size_t i = 0; i < escaped.size();) {
    const auto lead = static_cast<unsigned char>(escaped[i]);
    if (lead == '&') {
      found.push_back('&');  // any of the five is as wide as at most 1.1 em
      i = escaped.find(';', i) + 1;
      continue;
    }
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = code << 6 | (static_cast<unsigned char>(escaped[i + k]) & 0x3F);
    found.push_back(code);
    i += length;
  }
  return found;
}

// How wide a character of the picture's sans-serif font may be, in em: no
// digit is wider than 0.64 em, no space, full stop or comma than 0.37 em, no
// hyphen-minus than 0.44 em, and no other character than 1.1 em, in the
// common sans-serif faces (the widest, DejaVu Sans and Verdana: digits
// 0.636 em, "W" 0.99 em, "%" 1.08 em; an ideograph 1 em). A face with a
// wider glyph, a ligature, can still break a layout that passes.
double most_em(std::uint32_t code) {
  if (code >= '0' && code <= '9') return 0.64;
  if (code == ' ' || code == '.' || code == ',') return 0.37;
  if (code == '-') return 0.44;
  return 1.1;
}

// The box that a text may cover, however the sans-serif font draws it.
struct Box {
  double left, right, top, bottom;
};

// The box of `text` in a font of `size` px: as wide as the most its
// characters may take, from a full em above its baseline to 0.3 em below
// (the ascenders and descenders of the faces above stay within).
Box box_of(const PlacedText& text, double size) {
  double width = 0;
  for (const std::uint32_t code : code_points(text.content))
    width += most_em(code) * size;
  const double left = text.anchor == "end"      ? text.x - width
                      : text.anchor == "middle" ? text.x - width / 2
                                                : text.x;
  return {left, left + width, text.y - size, text.y + 0.3 * size};
}

bool overlap(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The first attribute `name` in `svg`, as a number.
double attribute(const std::string& svg, const std::string& name) {
  const std::size_t at = svg.find(" " + name + "=\"") + name.size() + 3;
  return std::stod(svg.substr(at, svg.find('"', at) - at));
}

// The font size of the texts of class `css_class`, in px.
double font_size(const std::string& svg, const std::string& css_class) {
  std::string size = style_property(svg, "." + css_class, "font-size");
  if (size.empty()) size = style_property(svg, "text", "font-size");
  EXPECT_EQ(size.substr(size.size() - 2), "px") << css_class;
  return std::stod(size);
}

// The first of `escaped`'s characters, up to `count`, as they stand in it.
std::string first_characters(const std::string& escaped, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < escaped.size(); ++taken) {
    const auto lead = static_cast<unsigned char>(escaped[i]);
    i = lead == '&' ? escaped.find(';', i) + 1
                    : i + (lead < 0x80   ? 1
                           : lead < 0xE0 ? 2
                           : lead < 0xF0 ? 3
                                         : 4);
  }
  return escaped.substr(0, i);
}

TEST(Svg, NoTwoTextsOfAStripOverlapWhateverTheLabelsUnitsAndValues) {
  struct Channel {
    const char* label;  // empty: "ch N"
    const char* unit;
    double gain;
    double offset;
  };
  // Each strip's words run from -32768 to 32767.
  const std::vector<Channel> hostile = {
      {"EMG left biceps", "uV", 0.0714133, 0},          // max 2340 uV
      {"Force z-axis", "newton", 1.1607868, 0},         // max 38035.5 newton
      {"WWWWWWWWWWWWWWWW", "WWWWWWWW", -37.677, 0},     // min -1.23456e+06 WWWWWWWW
      {"%%%%%%%%%%%%%%%%", "%%%%%%%%", 5e303, -1e303},  // max 1.63835e+308
      {"0000000000000000", "", 1, 0},                   // min -32768
      {"Accelerometer X axis, left wrist", "m/s^2", 1e-300, 0},  // cut: 32 characters
      {"\xC3\x84rmel \xC2\xB5-Kraft links vorn oben", "\xC2\xB5V", 0.001, 0},
      {"Gr\xFC\xDF"
       "e links, vorne oben",
       "N\xB7m", 3, 0},                              // Latin-1, cut
      {R"(<&"'>&<&"'>&<&"'>)", "&&&&&&&&", 1, 0.5},  // 18 characters, each escaped
      {"", "", 1, 0},                                // ch 10: max 32767, min -32768
      {"EMG right triceps lateral head", "millivolt", -2, 0},  // a unit cut too
      {"ECG lead II", "mV", 1, -40000},
      {"\xE5\xB7\xA6\xE8\x85\x95\xE5\x8A\x9B\xE5\x8A\x9B\xE5\x8A\x9B\xE5\x8A\x9B", "", 1,
       0},
      {"a", "", 1, 0},
      {"Respiration belt", "a.u.", 0.5, 0},
      {"Temperature skin", "degC", 0.001, 33},
  };
  const std::size_t frames = 2000;
  const std::vector<unsigned char> bytes =
      frames_of(frames, 20,
                [](std::size_t f, ChannelCount) { return f % 2 == 0 ? -32768 : 32767; });
  // All 16 strips with frames, and 16 with none; 20 channels so that a note
  // says 16 are shown.
  for (const bool has_frames : {true, false}) {
    SCOPED_TRACE(has_frames ? "frames" : "no frames");
    Envelope envelope = start_envelope(20);
    add_frames(&envelope, bytes.data(), has_frames ? frames : 0);
    finish_envelope(&envelope);
    PlotCaption caption = kCaption;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      ChannelInfo info = channel_info_of(ChannelMap{}, static_cast<std::uint32_t>(i + 1));
      if (*hostile[i].label != '\0') info.label = hostile[i].label;
      info.unit = hostile[i].unit;
      info.gain = hostile[i].gain;
      info.offset = hostile[i].offset;
      caption.channels.push_back(info);
    }
    const std::string svg = plot_svg(envelope, caption);
    ASSERT_EQ(style_property(svg, "text", "font-family"), "sans-serif");
    EXPECT_EQ(first_non_xml_character(svg), std::string::npos);
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      const std::string strip = group(svg, "channel-" + std::to_string(i + 1));
      const std::vector<PlacedText> placed = placed_texts(strip);
      SCOPED_TRACE("strip " + std::to_string(i + 1));
      // The label and the maximum and minimum, or the note "no frames".
      ASSERT_EQ(placed.size(), has_frames ? 3u : 2u);
      const double strip_left = attribute(strip, "x");
      const double strip_top = attribute(strip, "y");
      const double strip_bottom = strip_top + attribute(strip, "height");
      std::vector<Box> boxes;
      for (const PlacedText& text : placed) {
        const Box box = box_of(text, font_size(svg, text.css_class));
        // Left of the strip, inside the picture, within the strip's height.
        EXPECT_GE(box.left, 0) << text.content;
        EXPECT_LE(box.right, strip_left) << text.content;
        EXPECT_GE(box.top, strip_top) << text.content;
        EXPECT_LE(box.bottom, strip_bottom) << text.content;
        for (const Box& other : boxes) EXPECT_FALSE(overlap(box, other)) << text.content;
        boxes.push_back(box);
      }
      // The label whole up to 16 characters, else its first 15 and "…".
      const std::string label = xml_escaped(caption.channels[i].label);
      const std::vector<Text> shown = texts(strip, "label");
      ASSERT_EQ(shown.size(), 1u);
      if (code_points(label).size() <= 16)
        EXPECT_EQ(shown[0].content, label);
      else
        EXPECT_EQ(shown[0].content, first_characters(label, 15) + "\xE2\x80\xA6");
      // The unit whole up to 8 characters, else its first 7 and "…".
      const std::string unit = xml_escaped(caption.channels[i].unit);
      const std::vector<Text> maximum = texts(strip, "maximum");
      if (!has_frames || unit.empty()) continue;
      ASSERT_EQ(maximum.size(), 1u);
      const std::string unit_shown = code_points(unit).size() <= 8
                                         ? unit
                                         : first_characters(unit, 7) + "\xE2\x80\xA6";
      EXPECT_EQ(
          maximum[0].content.substr(maximum[0].content.size() - unit_shown.size() - 1),
          " " + unit_shown);
    }
  }
}

TEST(Svg, TimeAxisRunsFromTheFirstFramePlottedAtTheSamplingFrequency) {
  struct Case {
    double sampling_frequency;
    std::uint64_t first_frame;
    std::uint64_t frames;
    const char* details;  // of the title, after the start
    std::vector<std::string> ticks;
    double first_tick_x;
    const char* title;
  };
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {2000,
       0,
       2000,
       "2000 Hz, 2000 frames, 1 s",
       {"0", "0.2", "0.4", "0.6", "0.8", "1"},
       150,
       "seconds from the start"},
      // 2.5 s to 3.5 s: the first tick a tenth along.
      {1000,
       2500,
       1000,
       "1000 Hz, 1000 frames, 1 s",
       {"2.6", "2.8", "3", "3.2", "3.4"},
       243,
       "seconds from the start"},
      // An axis that starts or ends on a tick shows it, though in doubles
      // 0.07 s / 0.005 s is a little more than 14, and 2.3 s / 0.02 s + 5 a
      // little less than 120.
      {100,
       7,
       2,
       "100 Hz, 2 frames, 0.02 s",
       {"0.07", "0.075", "0.08", "0.085", "0.09"},
       150,
       "seconds from the start"},
      {10,
       23,
       1,
       "10 Hz, 1 frames, 0.1 s",
       {"2.3", "2.32", "2.34", "2.36", "2.38", "2.4"},
       150,
       "seconds from the start"},
      // The 100th hour: more digits than %g's six.
      {20000,
       7200000000,
       20000,
       "20000 Hz, 20000 frames, 1 s",
       {"360000", "360000.2", "360000.4", "360000.6", "360000.8", "360001"},
       150,
       "seconds from the start"},
      {unknown,
       5,
       10,
       "nan Hz, 10 frames, duration unknown",
       {"6", "8", "10", "12", "14"},
       243,
       "frames from the start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details);
    Envelope envelope = start_envelope(1);
    envelope.frames = c.frames;
    PlotCaption caption = kCaption;
    caption.sampling_frequency = c.sampling_frequency;
    caption.first_frame = c.first_frame;
    const std::string svg = plot_svg(envelope, caption);
    EXPECT_EQ(contents(texts(svg, "details")),
              std::vector<std::string>{"Start " + caption.start + ", " + c.details});
    const std::string axis = group(svg, "time-axis");
    const std::vector<Text> ticks = texts(axis, "tick");
    EXPECT_EQ(contents(ticks), c.ticks);
    ASSERT_FALSE(ticks.empty());
    EXPECT_DOUBLE_EQ(ticks.front().x, c.first_tick_x);
    EXPECT_EQ(contents(texts(axis, "axis-title")), std::vector<std::string>{c.title});
  }
}

TEST(Svg, AnyIntervalAndFrameCountGiveABoundedAxisInsideThePicture) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double largest = std::numeric_limits<double>::max();
  const double smallest = std::numeric_limits<double>::denorm_min();
  // Intervals of a header whose reciprocal is no frequency...
  const double no_time[] = {0, -0.0, -1, nan, inf, -inf, smallest, -smallest};
  // ... and extreme ones whose seconds may not fit in a double.
  const double extreme[] = {largest, 1e308, std::numeric_limits<double>::min(), 1e-308,
                            1 / largest};
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t counts[] = {0, 1, 3, 1000, (std::uint64_t{1} << 53) + 1, most};
  const std::uint64_t firsts[] = {0, 1, std::uint64_t{1} << 63, most};
  std::vector<double> frequencies;
  for (const double interval : no_time) frequencies.push_back(1 / interval);
  for (const double interval : extreme) frequencies.push_back(1 / interval);
  for (const double frequency : frequencies)
    for (const std::uint64_t frames : counts)
      for (const std::uint64_t first_frame : firsts) {
        SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(frames) +
                     " frames from " + std::to_string(first_frame));
        Envelope envelope = start_envelope(1);
        envelope.frames = frames;
        PlotCaption caption = kCaption;
        caption.sampling_frequency = frequency;
        caption.first_frame = first_frame;
        const std::string svg = plot_svg(envelope, caption);
        const std::string axis = group(svg, "time-axis");
        const std::vector<Text> ticks = texts(axis, "tick");
        EXPECT_LE(ticks.size(), 9u);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
          EXPECT_GE(ticks[i].x, 150);
          EXPECT_LE(ticks[i].x, 1080);
          if (i > 0) {
            EXPECT_NE(ticks[i].content, ticks[i - 1].content);
          }
        }
        EXPECT_EQ(ticks.empty(), frames == 0);
        if (!(frequency > 0 && std::isfinite(frequency))) {
          EXPECT_EQ(contents(texts(axis, "axis-title")),
                    std::vector<std::string>{"frames from the start"});
        }
        EXPECT_EQ(first_non_xml_character(svg), std::string::npos);
      }
}

TEST(Svg, ReplacesEveryCharacterThatXmlForbids) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      // U+FFFE and U+FFFF, and the control characters but tab, line feed and
      // carriage return.
      {"a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
      {"\x01\x1F\t\n\r\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\t\n\r\x7F"},
      // Their neighbours are allowed: U+FFFD, U+FFFC, U+E000, U+D7FF, U+10000,
      // U+10FFFF.
      {"\xEF\xBF\xBD\xEF\xBF\xBC\xEE\x80\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xEF\xBF\xBD\xEF\xBF\xBC\xEE\x80\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF"
       "\xBF"},
      // Not UTF-8 as a whole, so every byte is a Latin-1 letter: no U+FFFE.
      {"\xEF\xBF\xBE\xFF", "\xC3\xAF\xC2\xBF\xC2\xBE\xC3\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escaped(c.text), c.escaped) << c.text;

  // A name and a header text as a user or a recording may give them.
  const PlotCaption caption = {"\xEF\xBF\xBFrec\x01<1>\xEF\xBF\xBE.ddf",
                               "Tue\xEF\xBF\xBE Nov\x1B 14", 500};
  Envelope envelope = start_envelope(2);
  const std::string svg = plot_svg(envelope, caption);
  EXPECT_EQ(first_non_xml_character(svg), std::string::npos);
  EXPECT_EQ(svg.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(svg.find("\xEF\xBF\xBF"), std::string::npos);
  EXPECT_EQ(
      contents(texts(svg, "title")),
      std::vector<std::string>{"\xEF\xBF\xBDrec\xEF\xBF\xBD&lt;1&gt;\xEF\xBF\xBD.ddf"});
  EXPECT_NE(svg.find("Start Tue\xEF\xBF\xBD Nov\xEF\xBF\xBD 14, 500 Hz"),
            std::string::npos);
}

}  // namespace
