// A format of the output, as a row of the table of formats
// (output_format.h): its refusals and what it plans for itself, and either a
// preamble (a pure function from counts to bytes) before frames written as
// they come, or an output of its own (a file of records, a store of chunks).
// A new format is a row of the table and a file, or a folder, of its own
// under format/.
#ifndef RAWPEEL_FORMAT_FORMAT_ROW_H_
#define RAWPEEL_FORMAT_FORMAT_ROW_H_

#include <vector>

#include "format/format_plan.h"
#include "format/output.h"
#include "format/read_back.h"
#include "plan/frame_shape.h"
#include "plan/plan.h"

struct OutputFormat {
  const char* name;         // as --format takes it
  const char* description;  // how --help says it: "as a NumPy .npy file"
  // Plans what the format needs of its own for what `plan` writes, by
  // `options`, once the rest of the plan is made; or refuses it, when the
  // format cannot describe it.
  FormatPlanning (*plan)(const ConversionPlan& plan, const FormatOptions& options);
  // Puts into `bytes`, in place of what they held, the bytes before the
  // frames, for a format whose file is a preamble and the frames; none for
  // raw. The size depends only on the channel count, so that a preamble can
  // be rewritten in place once the frames are counted; and the bytes are put
  // within the room `bytes` has, so that rewriting a preamble allocates
  // nothing.
  void (*preamble)(const FrameShape& shape, std::vector<unsigned char>* bytes);
  // The format holds signed words only: unsigned words are written with
  // their top bit flipped, the usual conversion of offset binary.
  bool signed_words_only;
  // Opens the output `name` for what `plan` writes, changing nothing that
  // exists yet. Where the frames follow a preamble this is the output file;
  // a format whose frames do not (records, a store of chunks) opens an
  // output of its own.
  OpenedOutput (*open)(const char* name, const ConversionPlan& plan);
  // The output keeps the run's report beside the frames, so the run keeps
  // as much of the header's text as --json shows.
  bool keeps_report;
  // Of a whole recording, the output keeps the recording's own bytes (its
  // header, those after its last whole frame, its SHA-256), so that it can
  // stand in for it.
  bool keeps_source;
  // An output name's extension implies the format (see format_implied_by).
  bool implied_by_extension;
  // Opens the output `name`, complete and holding `frames` frames of
  // `plan`, to read it back (--verify).
  OpenedReadBack (*read_back)(const char* name, const ConversionPlan& plan,
                              std::uint64_t frames);
  // Into a folder that stands at its name, the output writes files of its
  // own (each recording given back), each checked as it is written, and
  // none read back by --verify.
  bool writes_into_folder;
  // The output compares the SHA-256 of every byte it writes with that of
  // each recording it keeps, and fails on a mismatch with the line that
  // the input gave: an input that knows each recording's SHA-256 already
  // (a store) need not compute it again.
  bool digests_what_it_writes;
};

#endif  // RAWPEEL_FORMAT_FORMAT_ROW_H_
