// The user's channel map: a label, a unit, a gain and an offset for each
// channel of a recording, from a CSV file of the lab's own (--channel-info)
// and from defaults for every channel (--gain, --offset, --unit). The words
// stay as recorded; the map says what they mean:
//
//   physical value = word * gain + offset
//
// The file has a header row and one row per channel; the column "channel"
// (the recording's channel number, from 1) is required, "label", "unit",
// "gain" and "offset" are optional, in any order:
//
//   channel,label,unit,gain,offset
//   1,EMG left,mV,0.01,-5
//   3,"Force, z",N,0.5,0
#ifndef RAWPEEL_PLAN_CHANNEL_MAP_H_
#define RAWPEEL_PLAN_CHANNEL_MAP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most a channel number can be: the channels of the widest recording.
constexpr std::uint32_t kMostChannelNumber = 65535;

// What one channel's words mean.
struct ChannelInfo {
  std::uint32_t channel = 0;  // the recording's channel, from 1
  std::string label;          // "ch N" unless the map names it
  std::string unit;           // empty: none
  double gain = 1;
  double offset = 0;
};

// A row of the file: the fields it gives, and the line it begins on.
struct ChannelMapRow {
  std::uint32_t channel = 0;
  std::size_t line = 0;
  std::optional<std::string> label;
  std::optional<std::string> unit;
  std::optional<double> gain;
  std::optional<double> offset;
};

struct ChannelMap {
  std::string file_name;            // empty without --channel-info
  std::vector<ChannelMapRow> rows;  // in the order of the file
  // --unit, --gain and --offset: for every channel that its row leaves.
  std::optional<std::string> unit;
  std::optional<double> gain;
  std::optional<double> offset;
};

// True when any of --channel-info, --gain, --offset and --unit was given.
bool channel_map_given(const ChannelMap& map);

// What `map` says of the recording's channel `channel`, from 1: its row's
// fields where it gives them, then the options', then the defaults (the
// label "ch N", no unit, gain 1, offset 0).
ChannelInfo channel_info_of(const ChannelMap& map, std::uint32_t channel);

// The rows of a channel map, or the line that says what is wrong.
struct ChannelMapParse {
  std::vector<ChannelMapRow> rows;
  std::string error;  // empty when the text is a channel map
};

// Reads `text`, the content of the file `file_name`, as a channel map:
// UTF-8 with or without a byte-order mark, fields separated by commas and
// quoted with double quotes where they hold commas, quotes or line breaks,
// lines ended by LF, CRLF or CR, blank lines skipped, blanks (spaces and
// tabs) around a field dropped. An empty field is a field not given. An error names the
// file and the line: a missing "channel" column, an unknown or repeated column, a row
// whose field count is not the header's, a channel that is not a whole number from 1 to
// 65535 or that is listed twice, a gain that is not a finite number other
// than 0, an offset that is not a finite number, a quote not closed, text
// that is not UTF-8.
ChannelMapParse parse_channel_map(std::string_view text, const std::string& file_name);

// Reads the file `name` and parses it; "Cannot read channel map NAME" when
// it cannot be read, or is larger than any channel map (16 MiB).
ChannelMapParse read_channel_map(const char* name);

// The number that `text` (blanks around it allowed) is, when it is a finite
// decimal number such as "0.195", "-5", "+1e-3"; nothing otherwise.
std::optional<double> parse_finite_number(std::string_view text);

#endif  // RAWPEEL_PLAN_CHANNEL_MAP_H_
