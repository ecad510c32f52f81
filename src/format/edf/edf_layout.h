// The data records of an EDF+ file: how many samples of each signal one
// holds, how long it lasts, and the times of the annotations that keep them.
//
// EDF states a signal's sampling frequency as samples per data record over
// the record's duration, an 8-character decimal in seconds. The frequency
// of a recording is a binary64 number, 1 / its sample interval. A record
// states it exactly when the quotient of its sample count and its duration,
// worked out exactly, rounds to that very binary64 number, and a reader
// that divides the two in binary64 also gets it: 30000 / 1 for 30 kHz,
// 1 / 3 for 1/3 Hz, 441 / 0.01 for 44.1 kHz.
#ifndef RAWPEEL_FORMAT_EDF_EDF_LAYOUT_H_
#define RAWPEEL_FORMAT_EDF_EDF_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ddf/header.h"

// The most bytes a data record holds where one frame and the annotations
// fit, as EDF advises.
constexpr std::size_t kEdfLongestRecordBytes = 61440;

// The bytes of the annotation signal in each record: room for the
// time-keeping annotation of the record and the one that marks the end of
// the recording, with the longest onsets (17 digits of seconds, 12 of
// their fraction).
constexpr std::size_t kEdfAnnotationBytes = 82;

// The most data records an EDF header can count: 8 digits.
constexpr std::uint64_t kEdfMostRecords = 99999999;

struct EdfRecordLayout {
  std::uint32_t samples_per_record = 0;  // of each signal
  // The duration, `duration_units` / 10^`duration_decimals` seconds, and
  // its text in the header, "0.01", "3", "15.345".
  std::uint64_t duration_units = 0;
  int duration_decimals = 0;
  std::string duration_text;
  // Whether samples per record over the duration states the frequency
  // exactly, as above; otherwise the record comes nearest to it.
  bool exact = false;
  // The frequency that the file states, in binary64.
  double stated_frequency = 0;
  // The bytes of the annotation signal in each record: kEdfAnnotationBytes,
  // and room for the marks of a join.
  std::size_t annotation_bytes = kEdfAnnotationBytes;
};

// The records for `channels` signals (and the annotations) at `frequency`:
// of those that hold at most kEdfLongestRecordBytes (one sample per
// signal where even that passes it), one that states the frequency exactly
// if any does: the one with the fewest significant digits in its duration,
// then the duration nearest to a second. Where none does, the one that
// comes nearest. Nothing when no record of at most 99999999 s and at least
// 0.000001 s can state a frequency near it, or when it is not finite and
// positive. Each record has `annotation_bytes` of annotations, an even
// number.
std::optional<EdfRecordLayout> edf_record_layout(
    double frequency, ChannelCount channels,
    std::size_t annotation_bytes = kEdfAnnotationBytes);

// The bytes of one data record of `channels` signals and the annotations.
std::size_t edf_record_bytes(const EdfRecordLayout& layout, ChannelCount channels);

// A time counted from the start in the header, to the picosecond.
struct EdfTime {
  std::uint64_t seconds = 0;
  std::uint64_t picoseconds = 0;  // below 10^12
};

// The onset of a time-stamped annotation: "+12", "+0.5", "+3.000033333333".
std::string edf_onset_text(const EdfTime& time);
// The same into `text`, which holds kEdfLongestOnset characters and a null,
// without allocating; returns the characters written.
constexpr std::size_t kEdfLongestOnset = 1 + 20 + 1 + 12;
std::size_t write_edf_onset(const EdfTime& time, char* text);

// The time of `frame` of the file, counted from 0, whose first frame is at
// `first`, in the file's own frequency: samples per record over its
// duration. Exact for a frame that begins a record; rounded to the nearest
// picosecond otherwise. For files of at most kEdfMostRecords records.
EdfTime edf_frame_time(const EdfRecordLayout& layout, const EdfTime& first,
                       std::uint64_t frame);

#endif  // RAWPEEL_FORMAT_EDF_EDF_LAYOUT_H_
