// An EDF+ reader of the tests' own, written from the format's published
// layout and apart from the tool's writer: it takes a file's header apart
// field by field, checks each byte against the layout (printable ASCII,
// fields left-justified and filled with blanks, numbers where numbers
// stand, sizes that agree), and decodes the data records: each signal's
// samples and the time-stamped annotation lists.
#ifndef RAWPEEL_TESTS_SUPPORT_EDF_READER_H_
#define RAWPEEL_TESTS_SUPPORT_EDF_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

// The fields of one signal, as written, blanks after them dropped.
struct EdfSignalFields {
  std::string label;
  std::string transducer;
  std::string unit;
  std::string physical_minimum;
  std::string physical_maximum;
  std::string digital_minimum;
  std::string digital_maximum;
  std::string prefiltering;
  std::string samples;
  std::string reserved;
};

struct EdfHeaderFields {
  std::string version;
  std::string patient;
  std::string recording;
  std::string start_date;
  std::string start_time;
  std::string header_bytes;
  std::string reserved;
  std::string records;
  std::string duration;
  std::string signal_count;
  std::vector<EdfSignalFields> signals;
};

// One time-stamped annotation list: its onset and duration as written (the
// duration empty when there is none), and its texts.
struct EdfAnnotationList {
  std::string onset;
  std::string duration;
  std::vector<std::string> texts;
};

struct EdfContents {
  EdfHeaderFields header;
  // The first thing found that breaks the layout; empty when none is.
  std::string problem;
  // Each signal of data, every record's samples one after another.
  std::vector<std::vector<std::int16_t>> samples;
  // The annotation lists of each record, in order.
  std::vector<std::vector<EdfAnnotationList>> annotations;
};

// Reads `bytes` as an EDF+ file whose last signal is the annotations.
EdfContents read_edf(const Bytes& bytes);

// Reads the header alone: the first `bytes` of a file, at least the fixed
// 256 and then 256 for each signal.
EdfContents read_edf_header(const Bytes& bytes);

#endif  // RAWPEEL_TESTS_SUPPORT_EDF_READER_H_
