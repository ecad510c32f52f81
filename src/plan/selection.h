// The part of a recording that the command line selects: a time range, a
// list of channels and how the words are read. Parsed from the option texts
// here; made into frames and channels by the plan, once the header is known.
#ifndef RAWPEEL_PLAN_SELECTION_H_
#define RAWPEEL_PLAN_SELECTION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A time as --start, --end and --duration take it: seconds ("12", "0.25",
// ".5", "1.5e3", "1:30", "01:02:03.5") or whole frames ("48000f").
struct TimeSpec {
  bool in_frames = false;
  std::uint64_t frames = 0;  // with in_frames
  double seconds = 0;        // otherwise: finite, not negative
};

// One item of a channel list, from 1: a channel ("3"), a range of them
// ("2-5"), or an open range ("5-") to the recording's last channel, which
// only its header knows.
struct ChannelRange {
  std::uint32_t first = 1;
  std::optional<std::uint32_t> last;  // none: to the last channel
};

// The most channels a list may name: the words of one output frame.
constexpr std::size_t kMostSelectedChannels = 65535;

struct Selection {
  std::optional<TimeSpec> start;
  std::optional<TimeSpec> end;
  std::optional<TimeSpec> duration;
  // The items of --channels, in the order given; empty when every channel
  // is written.
  std::vector<ChannelRange> channels;
  bool unsigned_words = false;
};

// True when `selection` takes every frame and every channel of a
// recording, in its order: no time and no channel list.
bool selects_all(const Selection& selection);

// The time that `text` names, or nothing when it is malformed. Seconds are
// digits with a decimal point and a fraction where wanted, at least one
// digit in all ("12", "0.25", ".5", "5."), and an exponent ("1.5e3"); or a
// clock, "[[H:]M:]S", whose minutes and seconds are below 60 and whose
// seconds may have a fraction but no exponent ("1:30", "01:02:03.5",
// "1:.5"). Frames are digits and "f" ("48000f"). Nothing else is taken: no
// sign ("-0", "+1"), blank, "inf", "nan" or hexadecimal. A time has no upper
// bound: a number too large to hold counts as the largest held (DBL_MAX
// seconds, UINT64_MAX frames), past the end of any recording; seconds too
// small to hold but not 0 count as the smallest above 0.
std::optional<TimeSpec> parse_time(const char* text);

// The items that `text` names ("3", "1,4", "2-5", "8,1-3", "5-"), or nothing
// when it is malformed: an empty list or item, a channel 0, a range that
// runs backwards, anything but digits, commas and dashes, or more than
// kMostSelectedChannels channels in its closed items.
std::optional<std::vector<ChannelRange>> parse_channel_list(const char* text);

// The frame index that `time` names at `sampling_frequency`, which must be
// finite and positive for a time in seconds: seconds times the frequency,
// rounded up to a whole frame, a product within a millionth of a whole
// number counting as that number. Saturates at the largest index.
std::uint64_t frame_index(const TimeSpec& time, double sampling_frequency);

// The time as typed for a message: "12", "48000f".
std::string time_text(const TimeSpec& time);

#endif  // RAWPEEL_PLAN_SELECTION_H_
