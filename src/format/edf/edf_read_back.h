// --verify of an EDF+ output: its data records read back, each signal's
// samples put back into frames, as the tool's own reader of the file.
#ifndef RAWPEEL_FORMAT_EDF_EDF_READ_BACK_H_
#define RAWPEEL_FORMAT_EDF_EDF_READ_BACK_H_

#include <cstdint>

#include "format/read_back.h"
#include "plan/plan.h"

// Reads the file `name` as EDF+: its header's signals (the plan's channels
// and the annotations), then its records; "NAME does not begin as its
// format says" when the header does not describe the plan's frames.
OpenedReadBack read_back_edf_file(const char* name, const ConversionPlan& plan,
                                  std::uint64_t frames);

#endif  // RAWPEEL_FORMAT_EDF_EDF_READ_BACK_H_
