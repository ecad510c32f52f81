// The lines that tell why a run failed on a file, made here alone, so that
// the console, the JSON report and a store's attributes say the same.
#ifndef RAWPEEL_COMMON_FAILURE_LINES_H_
#define RAWPEEL_COMMON_FAILURE_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>

std::string cannot_open(const std::string& name);    // "Cannot open NAME"
std::string cannot_create(const std::string& name);  // "Cannot create NAME"
std::string cannot_read(const std::string& name);    // "Cannot read NAME"
std::string cannot_write(const std::string& name);   // "Cannot write NAME"
// "Cannot correct the frame count in NAME": a preamble that cannot be
// rewritten once the frames are counted.
std::string cannot_correct_frame_count(const std::string& name);

// "Cannot replace NAME: it is a DDF recording": an output name that leads
// to a recording, which no run replaces.
std::string cannot_replace_recording(const std::string& name);

// The lines that refuse a Zarr store as an input. "NAME is not a Rawpeel
// store of a recording": a folder that is not a store this tool wrote, or
// whose metadata cannot be read or says what this tool never writes.
std::string not_a_store(const std::string& name);
// "NAME holds a part of a recording, not the whole": a store without the
// recording's checksum, of a part or of a copy that did not end whole.
std::string store_of_a_part(const std::string& name);
// "Cannot join NAME: it holds a join, not one recording": a store of a
// join named as an input of --join, whose inputs --format=ddf gives back.
std::string cannot_join_a_join(const std::string& name);
// "NAME is damaged: WHAT", WHAT such as "chunk samples/3.0 is missing".
std::string store_damaged(const std::string& name, const std::string& what);

// --verify: "NAME does not begin as its format says", an output whose
// preamble or header is not the one its format writes for its frames; and
// "Verification failed: NAME differs from the recording at frame N".
std::string not_as_its_format_says(const std::string& name);
std::string verification_failure(const std::string& name, std::uint64_t frame);

// "Out of memory": memory ran out, wherever in a run. A constant, since
// telling it must allocate nothing.
inline constexpr char kOutOfMemory[] = "Out of memory";

// Room enough for the line of any signal that stops a run.
constexpr std::size_t kInterruptionLineRoom = 48;

// Makes `line` "Interrupted by SIGTERM" for `signal`; within the room that
// `line` has, kInterruptionLineRoom reserved, it allocates nothing, since a
// signal may come when a run allocates no more.
void put_interruption_line(int signal, std::string* line);

#endif  // RAWPEEL_COMMON_FAILURE_LINES_H_
