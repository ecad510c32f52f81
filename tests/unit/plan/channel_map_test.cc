/*
 * Checks how a CSV text that describes channels becomes rows, and how those rows are merged with
 * options and defaults. The parse tests hand literal texts to parse_channel_map and compare either
 * the rows, through expect_rows, or the whole error message with no rows beside it. The merge test
 * puts parsed rows into a ChannelMap and looks channels up with channel_info_of. The file test
 * goes through the disk and read_channel_map, and the last test checks the number syntax alone.
 */
#include "plan/channel_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"
#include "test_files.h"

namespace {

// A row as a test writes it: every field that the map may give.
struct ExpectedRow {
  std::uint32_t channel;
  // The line on which the row begins, counted from 1 with the header and blank lines included.
  std::size_t line;
  // Empty both when the column is absent and when the field is empty, even as a quoted "": neither
  // is expected as an empty string.
  std::optional<std::string> label;
  std::optional<std::string> unit;
  std::optional<double> gain;
  std::optional<double> offset;
};

// Rows are compared by index, so the expected ones must be sorted by channel. An ASSERT here
// leaves this helper alone, and the caller's loop goes on to its next case.
void expect_rows(const ChannelMapParse& parse, const std::vector<ExpectedRow>& expected,
                 const std::string& text) {
  ASSERT_EQ(parse.error, "") << text;
  // Must stop before the loop, which would index a shorter parse.rows past its end.
  ASSERT_EQ(parse.rows.size(), expected.size()) << text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ChannelMapRow& row = parse.rows[i];
    const ExpectedRow& want = expected[i];
    EXPECT_EQ(row.channel, want.channel) << text;
    EXPECT_EQ(row.line, want.line) << text;
    EXPECT_EQ(row.label, want.label) << text;
    EXPECT_EQ(row.unit, want.unit) << text;
    // Compared without a tolerance: the parsed text has to give the same double as the literal.
    EXPECT_EQ(row.gain, want.gain) << text;
    EXPECT_EQ(row.offset, want.offset) << text;
  }
}

TEST(ChannelMap, ReadsTheFieldsOfEachRowInAnyColumnOrder) {
  struct Case {
    std::string text;
    std::vector<ExpectedRow> rows;  // in the order of their channels
  };
  const std::vector<Case> cases = {
      {"channel,label,unit,gain,offset\n1,EMG,mV,0.01,-5\n3,ECG,uV,0.195,0\n",
       {{1, 2, "EMG", "mV", 0.01, -5.0}, {3, 3, "ECG", "uV", 0.195, 0.0}}},
      // Any order, and rows in any order of channels.
      {"offset,gain,channel,unit,label\n2.5,+1e-3,7,V,Force\n,,2,,\n",
       {{2, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {7, 2, "Force", "V", 1e-3, 2.5}}},
      // Only the channel column: a row that names a channel and nothing more.
      {"channel\n4\n", {{4, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      // The header alone: no row.
      {"channel,label\n", {}},
      // A byte-order mark, CRLF lines, blank lines, no line break at the end.
      {"\xEF\xBB\xBF"
       "channel,label\r\n\r\n1,a\r\n\n2,b",
       {{1, 3, "a", std::nullopt, std::nullopt, std::nullopt},
        {2, 5, "b", std::nullopt, std::nullopt, std::nullopt}}},
      // Lines ended by CR alone.
      {"channel,unit\r5,mV\r", {{5, 2, std::nullopt, "mV", std::nullopt, std::nullopt}}},
      // Quoted fields: commas, doubled quotes, line breaks (which count as
      // lines), and quotes inside a field that does not begin with one.
      {"channel,label,unit\n"
       "1,\"Force, z\",\"\"\"N\"\"\"\n"
       "2,\"two\nlines\",5\" tape\n"
       "\"3\",\"\",\n",
       {{1, 2, "Force, z", "\"N\"", std::nullopt, std::nullopt},
        {2, 3, "two\nlines", "5\" tape", std::nullopt, std::nullopt},
        {3, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      // Blanks around fields are dropped, those inside quotes kept; a line
      // of blanks is blank.
      {"channel, label , gain,offset\n 12 , EMG ,\t2 , -0.5e1\n  \n"
       "13,  \" Force, z \"  ,,\n",
       {{12, 2, "EMG", std::nullopt, 2.0, -5.0},
        {13, 4, " Force, z ", std::nullopt, std::nullopt, std::nullopt}}},
      // UTF-8 labels and units, and the widest channel number.
      {"channel,label,unit\n65535,Kraft \xC3\xBC\xE2\x80\xA0,\xC2\xB5V\n",
       {{65535, 2, "Kraft \xC3\xBC\xE2\x80\xA0", "\xC2\xB5V", std::nullopt,
         std::nullopt}}},
  };
  for (const Case& c : cases)
    expect_rows(parse_channel_map(c.text, "map.csv"), c.rows, c.text);
}

TEST(ChannelMap, NamesTheFileTheLineAndWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "map.csv, line 1: no header row (channel, label, unit, gain, offset)"},
      {"\n\r\n", "map.csv, line 1: no header row (channel, label, unit, gain, offset)"},
      {"label,unit\nEMG,mV\n",
       "map.csv, line 1: no column \"channel\" (the recording's channel, from 1)"},
      {"\nchannel,colour\n1,red\n",
       "map.csv, line 2: unknown column \"colour\" (channel, label, unit, gain, offset)"},
      {"Channel\n1\n",
       "map.csv, line 1: unknown column \"Channel\" (channel, label, unit, gain, "
       "offset)"},
      {"channel,la bel\n1,x\n",
       "map.csv, line 1: unknown column \"la bel\" (channel, label, unit, gain, offset)"},
      {"channel,label,label\n", "map.csv, line 1: column \"label\" twice"},
      {"channel,label\n1\n", "map.csv, line 2: 1 fields where the header has 2"},
      {"channel,label\n1,a,\n", "map.csv, line 2: 3 fields where the header has 2"},
      {"channel\n0\n",
       "map.csv, line 2: channel \"0\" is not a whole number from 1 to 65535"},
      {"channel\n65536\n",
       "map.csv, line 2: channel \"65536\" is not a whole number from 1 to 65535"},
      {"channel\n1.0\n",
       "map.csv, line 2: channel \"1.0\" is not a whole number from 1 to 65535"},
      {"channel\n-1\n",
       "map.csv, line 2: channel \"-1\" is not a whole number from 1 to 65535"},
      {"channel\n+1\n",
       "map.csv, line 2: channel \"+1\" is not a whole number from 1 to 65535"},
      {"channel,label\n,EMG\n",
       "map.csv, line 2: channel \"\" is not a whole number from 1 to 65535"},
      // A line of only "" is a record of one empty field, not a blank line.
      {"channel\n\"\"\n",
       "map.csv, line 2: channel \"\" is not a whole number from 1 to 65535"},
      {"channel,label\n1,a\n\"\"\n", "map.csv, line 3: 1 fields where the header has 2"},
      {"\"\"\nchannel\n1\n",
       "map.csv, line 1: unknown column \"\" (channel, label, unit, gain, offset)"},
      {"channel\n3\n\n03\n",
       "map.csv, line 4: channel 3 is listed twice (first on line 2)"},
      {"channel,label\n1,\"two\nlines\"\n1,x\n",
       "map.csv, line 4: channel 1 is listed twice (first on line 2)"},
      {"channel,gain\n1,0\n",
       "map.csv, line 2: gain \"0\" is not a finite number other than 0"},
      {"channel,gain\n1,-0.0\n",
       "map.csv, line 2: gain \"-0.0\" is not a finite number other than 0"},
      {"channel,gain\n1,abc\n",
       "map.csv, line 2: gain \"abc\" is not a finite number other than 0"},
      {"channel,gain\n1,inf\n",
       "map.csv, line 2: gain \"inf\" is not a finite number other than 0"},
      {"channel,gain\n1,1e999\n",
       "map.csv, line 2: gain \"1e999\" is not a finite number other than 0"},
      {"channel,gain\n1,0x10\n",
       "map.csv, line 2: gain \"0x10\" is not a finite number other than 0"},
      {"channel,gain\n1,1,5\n", "map.csv, line 2: 3 fields where the header has 2"},
      {"channel,gain\n1,\"1,5\"\n",
       "map.csv, line 2: gain \"1,5\" is not a finite number other than 0"},
      {"channel,offset\n1,nan\n",
       "map.csv, line 2: offset \"nan\" is not a finite number"},
      {"channel,offset\n1,+-2\n",
       "map.csv, line 2: offset \"+-2\" is not a finite number"},
      {"channel,label\n1,\"EMG\n2,x\n", "map.csv, line 2: a quoted field is not closed"},
      {"channel,label\n1,ok\n2,caf\xE9\n", "map.csv, line 3: not UTF-8"},
      {"channel,label\r\n1,\xC3\n", "map.csv, line 2: not UTF-8"},
      // A text shown in the line keeps the line one line, and short.
      {"channel,\"a\nb\x01\"\n",
       "map.csv, line 1: unknown column \"a\\nb\\x01\" (channel, label, unit, gain, "
       "offset)"},
      {"channel\n1\x7f\n",
       R"(map.csv, line 2: channel "1\x7f" is not a whole number from 1 to 65535)"},
      {"channel,\"\x7f\tx\"\r",
       "map.csv, line 1: unknown column \"\\x7f\\tx\" (channel, label, unit, gain, "
       "offset)"},
      {"channel\n" + std::string(100, '7') + "\n",
       "map.csv, line 2: channel \"" + std::string(40, '7') +
           "\"... is not a whole number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    const ChannelMapParse parse = parse_channel_map(c.text, "map.csv");
    EXPECT_EQ(parse.error, c.error) << c.text;
    EXPECT_TRUE(parse.rows.empty()) << c.text;
  }
}

// The choice is made field by field, not row by row. The defaults are the label "ch N", an empty
// unit, gain 1 and offset 0.
TEST(ChannelMap, EachChannelTakesItsRowThenTheOptionsThenTheDefaults) {
  ChannelMap map;
  // Takes the rows and drops the error, so the size check below is what would show a failed parse.
  map.rows = parse_channel_map(
                 "channel,label,unit,gain,offset\n2,EMG,mV,0.01,-5\n4,,,3,\n", "map.csv")
                 .rows;
  ASSERT_EQ(map.rows.size(), 2u);
  // Rows by themselves do not make a map count as given.
  EXPECT_FALSE(channel_map_given(map));

  struct Case {
    std::uint32_t channel;
    const char* label;
    const char* unit;
    double gain;
    double offset;
  };
  // Captures the map by reference, so the second round sees the options set between the rounds; a
  // copy would still lack them.
  const auto check = [&map](const Case& c) {
    const ChannelInfo info = channel_info_of(map, c.channel);
    EXPECT_EQ(info.channel, c.channel);
    EXPECT_EQ(info.label, c.label) << c.channel;
    EXPECT_EQ(info.unit, c.unit) << c.channel;
    EXPECT_EQ(info.gain, c.gain) << c.channel;
    EXPECT_EQ(info.offset, c.offset) << c.channel;
  };
  for (const Case& c : {Case{1, "ch 1", "", 1, 0}, Case{2, "EMG", "mV", 0.01, -5},
                        Case{4, "ch 4", "", 3, 0}, Case{65535, "ch 65535", "", 1, 0}})
    check(c);

  // The options fill gaps only. Channel 2 has all its fields and stays as it was, channel 4 keeps
  // its gain of 3 but takes uV and 7, and channel 1 takes all three.
  map.unit = "uV";
  map.gain = 0.5;
  map.offset = 7;
  EXPECT_TRUE(channel_map_given(map));
  for (const Case& c : {Case{1, "ch 1", "uV", 0.5, 7}, Case{2, "EMG", "mV", 0.01, -5},
                        Case{4, "ch 4", "uV", 3, 7}})
    check(c);
}

TEST(ChannelMap, ReadsAFileOrSaysItCannot) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  const std::string name = dir + "/map.csv";
  const std::string text = "channel,label\n2,EMG\n";
  write_file(name, Bytes(text.begin(), text.end()));
  const ChannelMapParse parse = read_channel_map(name.c_str());
  EXPECT_EQ(parse.error, "");
  ASSERT_EQ(parse.rows.size(), 1u);
  EXPECT_EQ(parse.rows[0].label, "EMG");

  const std::string missing = dir + "/missing.csv";
  EXPECT_EQ(read_channel_map(missing.c_str()).error,
            "Cannot read channel map " + missing);
  // On Linux a directory can be opened for reading and fails only once it is read, yet the message
  // must be the same as for a missing file.
  EXPECT_EQ(read_channel_map(dir.c_str()).error, "Cannot read channel map " + dir);
  // A recording given by mistake is not read whole into memory.
  const std::string large = dir + "/large.csv";
  // One byte over the limit, 16777217 in all. The content has no usable header either, but the
  // size is what must be reported.
  write_file(large, Bytes((std::size_t{16} << 20) + 1, '1'));
  EXPECT_EQ(read_channel_map(large.c_str()).error,
            "Cannot read channel map " + large + ": larger than 16 MiB");
  // The largest file that may be a map is read.
  const std::string largest = dir + "/largest.csv";
  Bytes bytes(std::size_t{16} << 20, '7');
  const std::string header = "channel\n";
  std::copy(header.begin(), header.end(), bytes.begin());
  bytes.back() = '\n';
  write_file(largest, bytes);
  // An error about the content and not the size shows that the file passed the limit and was
  // parsed.
  EXPECT_EQ(read_channel_map(largest.c_str()).error,
            largest + ", line 2: channel \"" + std::string(40, '7') +
                "\"... is not a whole number from 1 to 65535");
}

// Blanks around a number are dropped, but one inside refuses it. A value too large for a double,
// such as 1e400, is refused, whereas parse_time turns it into the largest double.
TEST(ChannelMap, NumbersAreFiniteDecimals) {
  EXPECT_EQ(parse_finite_number("0.195"), 0.195);
  EXPECT_EQ(parse_finite_number(" -5 "), -5.0);
  EXPECT_EQ(parse_finite_number("+1e-3"), 1e-3);
  EXPECT_EQ(parse_finite_number(".5"), 0.5);
  for (const char* wrong : {"", " ", "+", "-", "1e", "1,5", "0x1p3", "inf", "-nan", "1 2",
                            "++1", "1e400", "two"})
    EXPECT_EQ(parse_finite_number(wrong), std::nullopt) << wrong;
}

}  // namespace
