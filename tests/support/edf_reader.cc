/*
 * Takes an EDF+ file apart in two stages. read_edf_header walks the fixed fields and those of each
 * signal with a HeaderCursor, which checks them as it goes; read_edf then uses the numbers found
 * there to cut the data records into samples and annotation lists. Faults are returned as text in
 * `problem`, next to whatever was read before them. read_edf goes no further after a fault in the
 * header, because its positions in the data are worked out from those fields.
 */
#include "edf_reader.h"

#include <cstdlib>

namespace {

// Also what the fields of one signal add up to: 16 + 80 + 5 * 8 + 80 + 8 + 32. A header for two
// signals is therefore 768 bytes long.
constexpr std::size_t kFixedBytes = 256;

// Walks the header field by field, noting the first thing wrong.
struct HeaderCursor {
  // A reference, not a copy: the bytes must outlive the cursor.
  const Bytes& bytes;
  std::size_t position = 0;
  std::string problem;

  // Keeps the first fault only, since one misplaced field tends to make those after it look wrong
  // too.
  void fail(const std::string& what) {
    if (problem.empty()) problem = what;
  }

  // The field of `width` bytes: printable ASCII, its text at its start and
  // blanks after it; returned without them.
  std::string field(std::size_t width, const std::string& name) {
    if (position + width > bytes.size()) {
      fail(name + ": the header ends inside it");
      // The position moves on even past the end, so the later fields fail here as well instead of
      // reading bytes that belong to this one.
      position += width;
      return "";
    }
    std::string text(bytes.begin() + static_cast<long>(position),
                     bytes.begin() + static_cast<long>(position + width));
    position += width;
    for (const char c : text)
      if (c < 32 || c > 126) fail(name + ": a byte that is not printable ASCII");
    // For a field of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty() && text[0] == ' ') fail(name + ": not left-justified");
    return text;
  }
};

// An optional minus and at least one digit: "-" and the empty text fail, "007" passes.
bool is_integer(const std::string& text) {
  std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > start &&
         text.find_first_not_of("0123456789", start) == std::string::npos;
}

// A decimal as EDF writes numbers: an optional minus, digits, and a point
// and digits after it, if any.
bool is_decimal(const std::string& text) {
  // Digits are needed on both sides of a point, so ".5" and "1." fail while "-0.5" passes.
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return is_integer(text);
  const std::string fraction = text.substr(point + 1);
  return is_integer(text.substr(0, point)) && !fraction.empty() &&
         fraction.find_first_not_of("0123456789") == std::string::npos;
}

void check_number(HeaderCursor* cursor, const std::string& text, const std::string& name,
                  bool integer) {
  if (integer ? !is_integer(text) : !is_decimal(text))
    cursor->fail(name + ": \"" + text + "\" is not " +
                 (integer ? "an integer" : "a number"));
}

// The annotation lists in the annotation signal of one record, and what
// follows the last of them: zeros only.
std::vector<EdfAnnotationList> annotation_lists(const std::string& bytes,
                                                std::string* problem) {
  std::vector<EdfAnnotationList> lists;
  std::size_t position = 0;
  // A zero where a list would begin marks the start of the padding.
  while (position < bytes.size() && bytes[position] != '\0') {
    EdfAnnotationList list;
    const std::size_t end = bytes.find('\0', position);
    if (end == std::string::npos) {
      *problem = "an annotation list without its closing zero";
      return lists;
    }
    const std::string tal = bytes.substr(position, end - position);
    position = end + 1;
    // A list is an onset, an optional duration after byte 21, then texts that each end in byte 20.
    // "+1.5", 21, "2", 20, "spike", 20 gives the onset "+1.5", the duration "2" and one text.
    // `tal` is never empty here, because the loop stops at a zero, so back() is valid.
    const std::size_t first_separator = tal.find('\x14');
    if (first_separator == std::string::npos || tal.back() != '\x14') {
      *problem = "an annotation list not ended by 20 and 0";
      return lists;
    }
    std::string timing = tal.substr(0, first_separator);
    const std::size_t duration_mark = timing.find('\x15');
    if (duration_mark != std::string::npos) {
      list.duration = timing.substr(duration_mark + 1);
      timing.erase(duration_mark);
    }
    list.onset = timing;
    if (list.onset.empty() || (list.onset[0] != '+' && list.onset[0] != '-') ||
        !is_decimal(list.onset.substr(1)))
      *problem = "an onset that is not a signed number: " + list.onset;
    std::size_t text_start = first_separator + 1;
    while (text_start < tal.size()) {
      // Finds a separator each time, because the last byte of `tal` was checked to be one. An
      // onset followed by two separators yields one empty text.
      const std::size_t text_end = tal.find('\x14', text_start);
      list.texts.push_back(tal.substr(text_start, text_end - text_start));
      text_start = text_end + 1;
    }
    lists.push_back(list);
  }
  // Lists that fill the signal exactly leave nothing to search, which counts as correct.
  if (bytes.find_first_not_of('\0', position) != std::string::npos)
    *problem = "bytes other than 0 after the last annotation list";
  return lists;
}

}  // namespace

EdfContents read_edf_header(const Bytes& bytes) {
  EdfContents contents;
  HeaderCursor cursor{bytes, 0, ""};
  EdfHeaderFields& header = contents.header;
  header.version = cursor.field(8, "version");
  header.patient = cursor.field(80, "patient");
  header.recording = cursor.field(80, "recording");
  header.start_date = cursor.field(8, "start date");
  header.start_time = cursor.field(8, "start time");
  header.header_bytes = cursor.field(8, "header bytes");
  header.reserved = cursor.field(44, "reserved");
  header.records = cursor.field(8, "records");
  header.duration = cursor.field(8, "duration");
  header.signal_count = cursor.field(4, "signals");
  check_number(&cursor, header.header_bytes, "header bytes", true);
  check_number(&cursor, header.records, "records", true);
  check_number(&cursor, header.duration, "duration", false);
  check_number(&cursor, header.signal_count, "signals", true);
  const long signals = std::strtol(header.signal_count.c_str(), nullptr, 10);
  if (signals < 1 || signals > 9999) cursor.fail("signals: " + header.signal_count);
  // Has to return before the count is used: it sizes the list of signals and decides how many
  // fields are read.
  if (!cursor.problem.empty()) {
    contents.problem = cursor.problem;
    return contents;
  }
  const auto count = static_cast<std::size_t>(signals);
  if (std::strtol(header.header_bytes.c_str(), nullptr, 10) !=
      static_cast<long>(kFixedBytes * (count + 1)))
    cursor.fail("header bytes: " + header.header_bytes + " for " + header.signal_count +
                " signals");
  header.signals.resize(count);
  // EDF stores these fields grouped by kind, not by signal: all labels, then all transducers, and
  // so on. With two signals the labels stand at 256 and 272 and the first transducer at 288.
  // `number` is 0 for free text, 1 for a decimal and 2 for an integer, and the calls below must
  // keep the order of the file.
  const auto each = [&](std::string EdfSignalFields::*member, std::size_t width,
                        const std::string& name, int number) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string label = name + " of signal " + std::to_string(i + 1);
      std::string& value = header.signals[i].*member;
      value = cursor.field(width, label);
      if (number > 0) check_number(&cursor, value, label, number == 2);
    }
  };
  each(&EdfSignalFields::label, 16, "label", 0);
  each(&EdfSignalFields::transducer, 80, "transducer", 0);
  each(&EdfSignalFields::unit, 8, "unit", 0);
  each(&EdfSignalFields::physical_minimum, 8, "physical minimum", 1);
  each(&EdfSignalFields::physical_maximum, 8, "physical maximum", 1);
  each(&EdfSignalFields::digital_minimum, 8, "digital minimum", 2);
  each(&EdfSignalFields::digital_maximum, 8, "digital maximum", 2);
  each(&EdfSignalFields::prefiltering, 80, "prefiltering", 0);
  each(&EdfSignalFields::samples, 8, "samples", 2);
  each(&EdfSignalFields::reserved, 32, "reserved", 0);
  contents.problem = cursor.problem;
  return contents;
}

EdfContents read_edf(const Bytes& bytes) {
  EdfContents contents = read_edf_header(bytes);
  if (!contents.problem.empty()) return contents;
  const EdfHeaderFields& header = contents.header;
  const std::size_t header_bytes = kFixedBytes * (header.signals.size() + 1);
  // There is at least one signal here, since a count below 1 was already reported as a fault.
  if (header.signals.back().label != "EDF Annotations") {
    contents.problem = "the last signal is not the annotations";
    return contents;
  }
  std::vector<std::size_t> samples;
  std::size_t record_bytes = 0;
  for (const EdfSignalFields& signal : header.signals) {
    samples.push_back(std::strtoul(signal.samples.c_str(), nullptr, 10));
    record_bytes += 2 * samples.back();
  }
  const long records = std::strtol(header.records.c_str(), nullptr, 10);
  // The sizes must agree exactly, so a cut-off last record or stray bytes are refused, and the
  // loops below stay inside the bytes. The subtraction cannot wrap, because the header was read in
  // full.
  if (records < 0 ||
      bytes.size() - header_bytes != static_cast<std::size_t>(records) * record_bytes) {
    contents.problem = "records: " + header.records + " of " +
                       std::to_string(record_bytes) + " bytes, for " +
                       std::to_string(bytes.size() - header_bytes) +
                       " bytes after the header";
    return contents;
  }
  const std::size_t data_signals = header.signals.size() - 1;
  contents.samples.resize(data_signals);
  std::size_t position = header_bytes;
  for (long record = 0; record < records; ++record) {
    // A record holds all samples of its first signal, then all of the second; appending them per
    // signal joins the records. Samples are 16 bits, low byte first, so FF FF becomes 65535 and
    // then -1.
    for (std::size_t signal = 0; signal < data_signals; ++signal)
      for (std::size_t sample = 0; sample < samples[signal]; ++sample, position += 2)
        contents.samples[signal].push_back(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[position] | bytes[position + 1] << 8)));
    // The annotation signal is measured in samples of 2 bytes like the others, though it holds
    // text: 30 samples are 60 bytes.
    const std::size_t annotation_bytes = 2 * samples.back();
    const std::string annotation_signal(
        bytes.begin() + static_cast<long>(position),
        bytes.begin() + static_cast<long>(position + annotation_bytes));
    position += annotation_bytes;
    std::string problem;
    contents.annotations.push_back(annotation_lists(annotation_signal, &problem));
    // The first faulty record is the one reported, but the records after it are still decoded.
    if (!problem.empty() && contents.problem.empty())
      contents.problem = "record " + std::to_string(record + 1) + ": " + problem;
  }
  return contents;
}
