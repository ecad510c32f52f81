/*
 * Turns a conversion plan into the fields of an EDF+ header, or into the line that refuses it, and
 * lays those fields out as bytes. plan_edf_file does the checking: it cleans the marks of a join,
 * picks the record layout, then works out the signals and the start, stopping at the first
 * refusal. The EdfFile it returns holds texts already cut or checked to their field widths, and
 * edf_header relies on that when it appends them in file order. set_edf_record_count later
 * overwrites the one field that may not be known when the header is made.
 */
#include "format/edf/edf_header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_encoding.h"
#include "ddf/report_text.h"
#include "platform/platform.h"

namespace {

// Also the bytes that each signal adds: its ten fields, 16 + 80 + 5 * 8 + 80 + 8 + 32, come to 256
// as well, so edf_header uses this one constant for both parts.
constexpr std::size_t kFixedHeaderBytes = 256;
constexpr std::size_t kLabelWidth = 16;
constexpr std::size_t kUnitWidth = 8;
constexpr std::size_t kNumberWidth = 8;
constexpr std::size_t kTextWidth = 80;
constexpr std::size_t kReservedWidth = 32;
constexpr double kPicosecondsPerSecond = 1e12;
constexpr const char* kAnnotationsLabel = "EDF Annotations";
// The two-digit years of the start date stand for 1985 to 2084.
constexpr int kFirstTwoDigitYear = 1985;
constexpr int kLastTwoDigitYear = 2084;

// `text` must not be longer than `width`: the difference is unsigned and would wrap to a huge
// count of blanks. The checks in plan_edf_file keep labels, units and numbers within their fields
// before they get here.
void append_field(std::vector<unsigned char>* bytes, const std::string& text,
                  std::size_t width) {
  bytes->insert(bytes->end(), text.begin(), text.end());
  bytes->insert(bytes->end(), width - text.size(), ' ');
}

std::string two_digits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// Bytes from 0x80 up fail whether char is signed (they are negative, below 32) or unsigned (above
// 126). An empty text passes.
bool is_printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 32 && c <= 126; });
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line that refuses `text` as the `what` ("label", "unit") of
// `channel` in a field of `width` characters; nothing when it fits.
std::optional<std::string> text_refusal(const std::string& text, const char* what,
                                        std::uint32_t channel, std::size_t width) {
  const std::string of_channel = std::string("Cannot write EDF: the ") + what +
                                 " of channel " + std::to_string(channel);
  // This check comes first so that one byte is one character in the length check below. Blanks at
  // the end are let through, but count towards the width.
  if (!is_printable_ascii(text))
    return of_channel +
           " is not printable ASCII (characters 32 to 126: uV for micro volts)";
  if (!text.empty() && text[0] == ' ')
    return of_channel + " begins with a blank (the field is left-justified)";
  if (text.size() > width)
    return of_channel + " has " + std::to_string(text.size()) + " characters (at most " +
           std::to_string(width) + ")";
  return std::nullopt;
}

// `value` as %g writes it, for a message.
std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The signal of a channel written, or the line that refuses it. Its
// physical minimum and maximum are the values of the digital -32768 and
// 32767: of the words themselves, or, for unsigned words stored with their
// top bit flipped, of the words 0 and 65535. Each must be written to
// within half a count, so that every value a reader works out between them
// is too.
std::optional<std::string> signal_of(const ChannelInfo& info, SampleType sample_type,
                                     EdfSignal* signal) {
  if (std::optional<std::string> refusal =
          text_refusal(info.label, "label", info.channel, kLabelWidth))
    return refusal;
  // Blanks at the end vanish into the padding of the field, so "EDF Annotations " would read back
  // as the reserved label; hence the comparison without them.
  const std::string label = trimmed(info.label);
  if (label == kAnnotationsLabel || label == "BDF Annotations")
    return "Cannot write EDF: the label of channel " + std::to_string(info.channel) +
           " is that of the annotations";
  if (std::optional<std::string> refusal =
          text_refusal(info.unit, "unit", info.channel, kUnitWidth))
    return refusal;
  const bool offset_binary = sample_type == SampleType::kUnsigned;
  const double lowest = offset_binary ? 0 : -32768;
  const double highest = offset_binary ? 65535 : 32767;
  // With a gain of 0.01 and no offset, signed words give -327.68 to 327.67, unsigned words 0 to
  // 655.35.
  const double minimum = lowest * info.gain + info.offset;
  const double maximum = highest * info.gain + info.offset;
  const std::optional<std::string> minimum_text = edf_number(minimum);
  const std::optional<std::string> maximum_text = edf_number(maximum);
  // The gain may be negative, a tolerance may not. For example, a gain of 0.001 with an offset of
  // 100000 gives a minimum of 99967.232, written as "99967.23": 0.002 off where 0.0005 is allowed,
  // so the channel is refused.
  const double tolerance = std::fabs(info.gain) / 2;
  if (!minimum_text || !maximum_text ||
      !(std::fabs(std::strtod(minimum_text->c_str(), nullptr) - minimum) <= tolerance) ||
      !(std::fabs(std::strtod(maximum_text->c_str(), nullptr) - maximum) <= tolerance))
    return "Cannot write EDF: the physical range of channel " +
           std::to_string(info.channel) + ", " + shortest(minimum) + " to " +
           shortest(maximum) + ", does not fit 8 characters to half a count";
  *signal = {info.label, info.unit, *minimum_text, *maximum_text};
  return std::nullopt;
}

// The start of the first frame written: the second in the header, in local
// time, and the fraction of a second after it.
std::optional<std::string> start_of(const ConversionPlan& plan, EdfFile* file) {
  // Frame 45000 at 30000 Hz is 1.5 s in: the header's second moves on by 1, and 500000000000
  // picoseconds remain for the onset. The division needs a positive frequency, which
  // edf_record_layout has checked by the time plan_edf_file calls this.
  const double offset = static_cast<double>(plan.first_frame) / plan.sampling_frequency;
  const double whole = std::floor(offset);
  auto picoseconds =
      static_cast<std::uint64_t>(std::llround((offset - whole) * kPicosecondsPerSecond));
  // Far enough to be past any calendar, whatever the time zone.
  bool known = whole < 1e12;
  // A double beyond the range of int64_t must not be cast, so an offset that is too long counts as
  // 0 here and is refused below.
  std::int64_t second = plan.time_stamp + (known ? static_cast<std::int64_t>(whole) : 0);
  // Rounding can reach a whole second: a fraction of 0.9999999999999 becomes 10^12 picoseconds. It
  // is carried into the second, since EdfTime keeps its picoseconds below 10^12.
  if (picoseconds >= static_cast<std::uint64_t>(kPicosecondsPerSecond)) {
    picoseconds = 0;
    ++second;
  }
  // The year is read only once to_local_time has succeeded in filling `start`. tm_year counts from
  // 1900, and the limits keep the year within the four digits of the recording field.
  known = known && to_local_time(second, &file->start) &&
          file->start.tm_year >= 1 - 1900 && file->start.tm_year <= 9999 - 1900;
  if (!known)
    return "Cannot write EDF starting at frame " + std::to_string(plan.first_frame) +
           ": no local date from the year 1 to 9999 for it";
  // The whole seconds are already in the header's start, so the onset carries only the fraction;
  // adding them here would count them twice.
  file->first_onset = {0, picoseconds};
  return std::nullopt;
}

EdfPlanning refused(std::string line) {
  EdfPlanning planning;
  planning.refusal = std::move(line);
  return planning;
}

}  // namespace

std::optional<std::string> edf_number(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Room for the longest finite double: a sign, 309 digits, the point and 7 decimals.
  char text[400];
  int decimals = 7;
  int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // Each character too many is a decimal less; rounding may carry into
  // one more digit before the point, which takes one more.
  while (length > static_cast<int>(kNumberWidth) && decimals > 0) {
    // Each pass formats `value` afresh, so no rounding builds on another. 99999.996 has 13
    // characters with 7 decimals; with 2 it rounds to "100000.00", still 9, and with 1 it fits as
    // "100000.0".
    decimals = std::max(0, decimals - (length - static_cast<int>(kNumberWidth)));
    length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  if (length > static_cast<int>(kNumberWidth)) return std::nullopt;
  std::string number(text);
  // Only zeros after a point may go: without this test "100000" would shrink to "1".
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  // A tiny negative value, such as -0.00000001, rounds to "-0.00000" and is stripped to "-0".
  if (number == "-0") number = "0";
  return number;
}

std::string edf_annotation_text(std::string_view text) {
  std::string kept(text);
  // One invalid sequence makes the encoding of the whole text doubtful, so each byte outside ASCII
  // is replaced, even those that form valid characters.
  if (!is_valid_utf8(kept))
    for (char& byte : kept)
      if (static_cast<unsigned char>(byte) >= 0x80) byte = '?';
  for (char& byte : kept)
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = '_';
  if (kept.size() > kEdfLongestMarkText) {
    // The cut at 200 bytes may split a character of several bytes, so the second resize takes the
    // length that utf8_length_of_cut_text gives, or keeps the 200 bytes when it gives none.
    kept.resize(kEdfLongestMarkText);
    kept.resize(utf8_length_of_cut_text(kept).value_or(kEdfLongestMarkText));
  }
  return kept;
}

std::size_t edf_annotation_bytes(const std::vector<std::string>& marks) {
  if (marks.size() < 2) return kEdfAnnotationBytes;
  std::size_t longest = 0;
  // Starts at 1 because the first input's mark is not written, so its length takes no room.
  for (std::size_t i = 1; i < marks.size(); ++i)
    longest = std::max(longest, marks[i].size());
  // "+onset\x14text\x14\0" for each.
  const std::size_t mark_bytes = kEdfLongestOnset + longest + 3;
  // Three marks whose longest used text is 10 bytes need 34 + 10 + 3 = 47 bytes each for two of
  // them: 82 + 94 = 176. With two marks it is 82 + 47 = 129, made even as 130.
  const std::size_t bytes =
      kEdfAnnotationBytes +
      std::min(marks.size() - 1, kEdfMostMarksPerRecord) * mark_bytes;
  return bytes + bytes % 2;  // samples of two bytes
}

EdfPlanning plan_edf_file(const ConversionPlan& plan) {
  const ChannelCount channels = plan.output_channels;
  // Must come before the layout, which divides by the bytes of a frame, 0 without channels.
  if (channels == 0) return refused("Cannot write EDF with 0 channels");
  if (channels > kEdfMostChannels)
    return refused("Cannot write EDF with " + std::to_string(channels) +
                   " channels (at most 9998, and the annotations)");
  EdfFile file;
  // The marks are cleaned before the layout is chosen, because their final lengths decide how many
  // bytes of each record are left for samples.
  for (const std::string& mark : plan.segment_marks)
    file.segment_marks.push_back(edf_annotation_text(mark));
  const std::optional<EdfRecordLayout> layout = edf_record_layout(
      plan.sampling_frequency, channels, edf_annotation_bytes(file.segment_marks));
  if (!layout)
    return refused("Cannot write EDF at sampling frequency " +
                   sampling_frequency_digits(plan.sampling_frequency) +
                   " (no data record of EDF states it)");
  file.layout = *layout;
  file.signals.resize(channels);
  // Relies on plan.channel_info having an entry for each output channel, in the order written.
  for (std::size_t i = 0; i < channels; ++i)
    if (std::optional<std::string> refusal =
            signal_of(plan.channel_info[i], plan.sample_type, &file.signals[i]))
      return refused(std::move(*refusal));
  const std::uint64_t samples = layout->samples_per_record;
  // Rounded up, so a last record that is only partly filled counts too: 100001 frames at 30000 per
  // record make 4 records, and no frames make 0.
  const std::uint64_t records = (plan.expected_frames + samples - 1) / samples;
  if (records > kEdfMostRecords)
    return refused("Cannot write EDF of " + std::to_string(records) +
                   " data records (at most 99999999)");
  if (std::optional<std::string> refusal = start_of(plan, &file))
    return refused(std::move(*refusal));
  EdfPlanning planning;
  planning.file = std::move(file);
  return planning;
}

void set_edf_record_count(std::optional<std::uint64_t> records, unsigned char* header) {
  // "-1" and at most 8 digits, left-justified and filled with blanks.
  constexpr std::size_t kRecordCountOffset = 236;
  constexpr std::size_t kRecordCountWidth = 8;
  char text[24];
  const int length = records ? std::snprintf(text, sizeof text, "%llu",
                                             static_cast<unsigned long long>(*records))
                             : std::snprintf(text, sizeof text, "-1");
  // Overwrites the field in place. The blanks go in first so that a shorter count leaves no digits
  // of an earlier one, and the copy stops at 8 characters, short of the duration that follows at
  // 244. No null is written.
  unsigned char* field = header + kRecordCountOffset;
  std::memset(field, ' ', kRecordCountWidth);
  std::memcpy(field, text,
              std::min<std::size_t>(static_cast<std::size_t>(length), kRecordCountWidth));
}

std::vector<unsigned char> edf_header(const EdfFile& file,
                                      std::optional<std::uint64_t> records) {
  // Fixed English names, so the date does not depend on the locale as strftime's month names
  // would.
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const std::tm& start = file.start;
  const int year = start.tm_year + 1900;
  char year_digits[16];
  std::snprintf(year_digits, sizeof year_digits, "%04d", year);
  const std::size_t signals = file.signals.size() + 1;

  std::vector<unsigned char> bytes;
  bytes.reserve(kFixedHeaderBytes * (signals + 1));
  append_field(&bytes, "0", 8);
  append_field(&bytes, "X X X X", kTextWidth);
  append_field(&bytes,
               "Startdate " + two_digits(start.tm_mday) + "-" + kMonths[start.tm_mon] +
                   "-" + year_digits + " X X X",
               kTextWidth);
  // Two digits repeat after a hundred years: 2085 would read "85", the same as 1985.
  const bool two_digit_year = year >= kFirstTwoDigitYear && year <= kLastTwoDigitYear;
  append_field(&bytes,
               two_digits(start.tm_mday) + "." + two_digits(start.tm_mon + 1) + "." +
                   (two_digit_year ? two_digits(year) : "yy"),
               8);
  append_field(&bytes,
               two_digits(start.tm_hour) + "." + two_digits(start.tm_min) + "." +
                   two_digits(start.tm_sec),
               8);
  // Two channels and the annotations are 3 signals: 256 * 4 = 1024 bytes.
  append_field(&bytes, std::to_string(kFixedHeaderBytes * (signals + 1)), 8);
  append_field(&bytes, "EDF+C", 44);
  append_field(&bytes, records ? std::to_string(*records) : "-1", 8);
  append_field(&bytes, file.layout.duration_text, 8);
  append_field(&bytes, std::to_string(signals), 4);

  // EDF groups the signal headers by field, not by signal: the labels of the signals, then their
  // transducers, and so on. Each call writes one such group with the annotation signal last, so
  // the order of the calls below is the layout of the file.
  const auto each = [&](auto field_of, const std::string& annotations,
                        std::size_t width) {
    for (const EdfSignal& signal : file.signals)
      append_field(&bytes, field_of(signal), width);
    append_field(&bytes, annotations, width);
  };
  each([](const EdfSignal& s) { return s.label; }, kAnnotationsLabel, kLabelWidth);
  each([](const EdfSignal&) { return std::string(); }, "", kTextWidth);
  each([](const EdfSignal& s) { return s.unit; }, "", kUnitWidth);
  // The annotation signal holds text, not measurements, but EDF+ still wants its physical minimum
  // and maximum to differ: hence -1 and 1.
  each([](const EdfSignal& s) { return s.physical_minimum; }, "-1", kNumberWidth);
  each([](const EdfSignal& s) { return s.physical_maximum; }, "1", kNumberWidth);
  each([](const EdfSignal&) { return std::string("-32768"); }, "-32768", kNumberWidth);
  each([](const EdfSignal&) { return std::string("32767"); }, "32767", kNumberWidth);
  each([](const EdfSignal&) { return std::string(); }, "", kTextWidth);
  // Both counts are in samples of two bytes: the plain 82 bytes of annotations are stated as 41,
  // which is why edf_annotation_bytes keeps its result even.
  std::string samples = std::to_string(file.layout.samples_per_record);
  each([&](const EdfSignal&) { return samples; },
       std::to_string(file.layout.annotation_bytes / 2), kNumberWidth);
  each([](const EdfSignal&) { return std::string(); }, "", kReservedWidth);
  return bytes;
}
