// The header of an EDF+ file of continuous records ("EDF+C"): every field
// printable ASCII, left-justified and filled with blanks, numbers in
// decimal. N is the number of signals: the channels written, then the
// annotation signal that EDF+ requires.
//
//   0      8    version "0"
//   8      80   patient: "X X X X" (code, sex, birth date, name: not known)
//   88     80   recording: "Startdate 14-NOV-2023 X X X"
//   168    8    start date dd.mm.yy, local time; "yy" outside 1985 to 2084,
//               whose date the recording field alone then gives
//   176    8    start time hh.mm.ss, local time
//   184    8    bytes in the header: 256 * (N + 1)
//   192    44   "EDF+C"
//   236    8    data records, -1 while not known
//   244    8    duration of a data record in seconds
//   252    4    N
//   then, each field for every signal in turn:
//          16   label ("EDF Annotations" for the annotations)
//          80   transducer type: blank
//          8    physical dimension: the unit
//          8    physical minimum, the value of digital -32768
//          8    physical maximum, the value of digital 32767
//          8    digital minimum: -32768
//          8    digital maximum: 32767
//          80   prefiltering: blank
//          8    samples in each data record
//          32   reserved: blank
#ifndef RAWPEEL_FORMAT_EDF_EDF_HEADER_H_
#define RAWPEEL_FORMAT_EDF_EDF_HEADER_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/edf/edf_layout.h"
#include "plan/plan.h"

// The most channels an EDF file holds: 9999 signals with the annotations.
constexpr ChannelCount kEdfMostChannels = 9998;

// The fields of one signal of data.
struct EdfSignal {
  std::string label;
  std::string unit;
  std::string physical_minimum;  // as written
  std::string physical_maximum;
};

// What an EDF+ file of a conversion holds besides its samples.
struct EdfFile {
  EdfRecordLayout layout;
  std::vector<EdfSignal> signals;  // one for each channel written
  std::tm start{};                 // the second of the header, local time
  // When the first sample is, after that second: the onset of the first
  // record.
  EdfTime first_onset;
  // Of a join, the text of the annotation at the first sample of each
  // input, by its index; the first input's is not used.
  std::vector<std::string> segment_marks;
};

// The most marks of a join that one record holds; more that fall in one
// record go to the records after it, with their own onsets.
constexpr std::size_t kEdfMostMarksPerRecord = 4;
// The most bytes of an input's name that its mark keeps.
constexpr std::size_t kEdfLongestMarkText = 200;

// `text` as an annotation holds it: UTF-8 without control characters, which
// would end it or its list, and at most kEdfLongestMarkText bytes.
std::string edf_annotation_text(std::string_view text);

// The bytes of the annotation signal of each record, for `marks` of a join
// (none: no join, or one input).
std::size_t edf_annotation_bytes(const std::vector<std::string>& marks);

// The file that `plan` writes, or the line that refuses it: the channel
// count, the frequency, each channel's label, unit and physical range, the
// number of records, the start date, in this order.
struct EdfPlanning {
  std::optional<EdfFile> file;
  std::string refusal;
};
EdfPlanning plan_edf_file(const ConversionPlan& plan);

// The header for `records` data records, or for a count not known yet.
std::vector<unsigned char> edf_header(const EdfFile& file,
                                      std::optional<std::uint64_t> records);

// Writes the header's count of data records, `records` or -1 while not
// known, into the `header` that edf_header made.
void set_edf_record_count(std::optional<std::uint64_t> records, unsigned char* header);

// `value` in at most 8 characters, with as many digits after the point as
// fit and no trailing zeros: "-327.68", "6389.565", "-10922.7", "0"; nothing
// when it is not finite or its whole part does not fit.
std::optional<std::string> edf_number(double value);

#endif  // RAWPEEL_FORMAT_EDF_EDF_HEADER_H_
