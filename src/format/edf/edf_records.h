// EDF+'s data records, made from the copy's frames. A record holds the
// samples of each signal in turn, then the annotation signal, whose first
// annotation tells when the record begins ("+12.5\x14\x14\0"). A last
// record that the frames do not fill is filled up with the digital value 0
// and also holds the annotation that marks where the recording ends
// ("+13.2\x14Recording ends\x14\0"), so that no filled sample passes for a
// recorded one.
#ifndef RAWPEEL_FORMAT_EDF_EDF_RECORDS_H_
#define RAWPEEL_FORMAT_EDF_EDF_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/edf/edf_header.h"
#include "format/output.h"
#include "format/output_file.h"
#include "plan/plan.h"

// The text of the annotation that marks where the recording ends.
constexpr const char* kEdfEndAnnotation = "Recording ends";

// Opens the file `name` as the EDF+ file `file` of `plan`, as plan_edf_file
// planned it; its room is allocated before the file is opened.
OpenedOutput open_edf_file(const char* name, const ConversionPlan& plan,
                           const EdfFile& file);

class EdfRecords final : public BodyEncoder {
 public:
  // For the frames of `plan`, as `file` lays them out. Allocates the room
  // for about a copy block of records.
  // `most_records`: the records a file holds at most, EDF's limit but in
  // tests.
  EdfRecords(EdfFile file, const ConversionPlan& plan,
             std::uint64_t most_records = kEdfMostRecords);

  std::size_t unit_bytes() const override { return record_bytes_; }
  std::uint64_t frames_per_unit() const override { return samples_; }
  // One record at least: a file of no frames holds one of filling, which
  // marks the end at its start.
  std::optional<std::uint64_t> expected_units() const override;
  void preamble(std::optional<std::uint64_t> units,
                std::vector<unsigned char>* bytes) const override;
  bool encode(const unsigned char* frames, std::size_t count,
              const Write& write) override;
  bool end(const Write& write) override;
  void segment_starts(std::size_t segment) override;
  std::string take_failure() override { return std::move(failure_); }

  // The report's fields once the body has ended: the frames added to fill
  // the last record, the samples per record, the record's duration and the
  // frequency the file states.
  void report_fields(std::uint64_t units_written, ReportFields* fields) const override;

 private:
  // A join's input that begins in the frames taken: at `frame` of them.
  struct Mark {
    std::uint64_t frame;
    std::size_t segment;
  };
  // Appends to the annotations of the record made next the marks that
  // begin in it or before it and have not found room yet, as many as fit
  // in `room`.
  void append_marks(char* tal, std::size_t* length, std::size_t room);
  // Makes a record of the first `frames` of `samples_` frames at `source`,
  // behind those in hand, filled up where they are fewer.
  bool add_record(const unsigned char* source, std::size_t frames, const Write& write);
  // Writes the records in hand.
  bool flush(const Write& write);
  unsigned char* record(std::size_t index) {
    return records_.data() + index * record_bytes_;
  }

  EdfFile file_;
  const ConversionPlan& plan_;
  std::size_t channels_;
  std::size_t samples_;       // per signal and record
  std::size_t frame_bytes_;   // of the frames taken
  std::size_t signal_bytes_;  // of the signals of data in a record
  std::size_t record_bytes_;
  // Frames taken that do not make a record yet.
  std::vector<unsigned char> pending_;
  std::size_t pending_frames_ = 0;
  // Records made and not written yet.
  std::vector<unsigned char> records_;
  std::size_t records_held_ = 0;
  std::size_t most_held_;
  std::uint64_t most_records_;
  std::uint64_t records_made_ = 0;
  std::uint64_t frames_taken_ = 0;
  std::vector<unsigned char> header_;  // with the record count not known
  // The marks taken and not yet written, from `next_mark_` on.
  std::vector<Mark> marks_;
  std::size_t next_mark_ = 0;
  bool end_marked_ = false;  // the annotation of the filling is written
  std::string failure_;
};

#endif  // RAWPEEL_FORMAT_EDF_EDF_RECORDS_H_
