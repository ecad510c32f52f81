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

void put_interruption_line(int signal, std::string* line) {
  line->assign("Interrupted by ");
  line->append(signal_name(signal));
}
