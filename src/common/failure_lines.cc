/*
 * Builds the text of each failure line around the name it is given, as a new string the caller
 * owns. The functions keep no state and touch no file: the caller has already found the failure
 * and chooses the line. The interruption line differs, as it is written into the caller's own
 * string.
 */
#include "common/failure_lines.h"

#include "platform/platform.h"

std::string cannot_open(const std::string& name) { return "Cannot open " + name; }

std::string cannot_create(const std::string& name) { return "Cannot create " + name; }

std::string cannot_read(const std::string& name) { return "Cannot read " + name; }

std::string cannot_write(const std::string& name) { return "Cannot write " + name; }

std::string cannot_correct_frame_count(const std::string& name) {
  return "Cannot correct the frame count in " + name;
}

std::string cannot_replace_recording(const std::string& name) {
  return "Cannot replace " + name + ": it is a DDF recording";
}

std::string not_a_store(const std::string& name) {
  return name + " is not a Rawpeel store of a recording";
}

std::string store_of_a_part(const std::string& name) {
  return name + " holds a part of a recording, not the whole";
}

std::string cannot_join_a_join(const std::string& name) {
  return "Cannot join " + name + ": it holds a join, not one recording";
}

std::string store_damaged(const std::string& name, const std::string& what) {
  return name + " is damaged: " + what;
}

std::string not_as_its_format_says(const std::string& name) {
  return name + " does not begin as its format says";
}

std::string verification_failure(const std::string& name, std::uint64_t frame) {
  return "Verification failed: " + name + " differs from the recording at frame " +
         std::to_string(frame);
}

// Assign drops what the line held but reuses its room, and append adds to it. "Interrupted by "
// takes 15 characters, so 33 of the 48 reserved are left for the name.
void put_interruption_line(int signal, std::string* line) {
  line->assign("Interrupted by ");
  line->append(signal_name(signal));
}
