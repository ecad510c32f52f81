// The plain copy inside the system: where the frames go to the output file
// exactly as they stand in the input, and both are regular files of one file
// system, the system can copy them itself, never passing them through the
// tool's memory. Where that was measured faster, it does; elsewhere the tool
// reads and writes.
#ifndef RAWPEEL_COPY_SYSTEM_COPY_H_
#define RAWPEEL_COPY_SYSTEM_COPY_H_

#include <cstdint>
#include <vector>

#include "copy/frame_sink.h"
#include "ddf/forward_reader.h"
#include "platform/platform.h"

struct ConversionPlan;
struct CopyResult;

// Linux's numbers for the kinds of file system whose copies were measured:
// tmpfs (/dev/shm), and ext2, ext3 and ext4, which share theirs.
constexpr std::uint64_t kTmpfsKind = 0x01021994;
constexpr std::uint64_t kExtKind = 0xEF53;

// How the plain copy goes from `input` to `output`. `words_unchanged`: the
// output takes the input's bytes as they are, and no sink must see them.
CopyWay choose_copy_way(bool words_unchanged, const FileFacts& input,
                        const FileFacts& output);

// Bytes copied by the system in one step, at most: whole frames of about
// 8 MiB, so that a signal, and the progress line, wait no longer than such
// a step takes.
constexpr std::size_t kSystemCopyStepBytes = std::size_t{8} << 20;

// Copies, by `way` (not kReadWrite), the frames of the range that `plan` selects, from
// where `input` stands (the range's first frame) into `target`'s copy_target(), counting
// them into `target` and handing their count to the other `sinks`, which only count.
// Stops at the end of the range or of the input, at a failure, or at a signal; `*result`
// then tells it, as copy_frames does. False when the system cannot copy between these
// files: nothing was copied, and the frames must be read and written.
bool copy_frames_in_system(CopyWay way, ForwardReader* input, const ConversionPlan& plan,
                           FrameSink* target, const std::vector<FrameSink*>& sinks,
                           CopyResult* result);

#endif  // RAWPEEL_COPY_SYSTEM_COPY_H_
