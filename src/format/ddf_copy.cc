/*
 * Gives recordings back byte for byte from what a report kept of them, into one file or into a
 * folder with one file for each. start checks the names and writes the first header, take shares
 * the incoming frames out by each recording's frame count, and finish closes the last recording. A
 * recording is written as header, frames and tail, in that order, through write, which also feeds
 * the digest. end_recording compares that digest with the kept one before the file gets its final
 * name. Until finish has succeeded, discard takes back the files already placed.
 */
#include "format/ddf_copy.h"

#include <algorithm>

#include "common/failure_lines.h"
#include "ddf/header.h"

std::optional<std::string> ddf_refusal(const ConversionPlan& plan) {
  if (plan.keeps_source) return std::nullopt;
  return std::string(
      "Cannot write a part of a recording as DDF: its header states the start in "
      "whole seconds only, and its channels in a table that a part would rewrite");
}

OpenedOutput open_ddf_copy(const char* name, const ConversionPlan& plan) {
  OpenedOutput opened;
  auto copy = std::make_unique<DdfCopy>(name, plan);
  // A copy that cannot claim its target is destroyed on return, and the caller gets the error text
  // in place of an output.
  if (!copy->claim())
    opened.error = cannot_create(name);
  else
    opened.output = std::move(copy);
  return opened;
}

namespace {

// A name that a recording may be given back under inside the folder: a
// plain name, no path, nothing that leads out of it.
bool is_plain_name(const std::string& name) {
  // A zero byte is refused because the path is later passed on as a C string, which would end
  // there and name another file.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(path_separators()) == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The path of `name` inside the folder `folder`, as the user named it: one
// separator between them, whether or not the folder's name ends in one.
std::string path_in_folder(const std::string& folder, const std::string& name) {
  const bool ends_in_separator =
      !folder.empty() &&
      std::string(path_separators()).find(folder.back()) != std::string::npos;
  return ends_in_separator ? folder + name : folder + "/" + name;
}

}  // namespace

DdfCopy::DdfCopy(const char* name, const ConversionPlan& plan)
    : name_(name),
      frame_bytes_(plan.frame_bytes),
      into_folder_(path_kind(name) == PathKind::kFolder),
      cannot_write_(cannot_write(name)) {
  // A single file is opened now, so that claim can tell at once whether it worked. In a folder the
  // names are known only from the report, and begin_recording opens the files one by one.
  if (!into_folder_) file_ = create_replacement(name);
  digest_text_.reserve(2 * kSha256Bytes);
}

DdfCopy::~DdfCopy() { discard(); }

void DdfCopy::discard() {
  // The stream is non-null only while a recording is unfinished; end_recording sets it to null
  // once it has closed the file.
  if (file_.stream != nullptr) {
    std::fclose(file_.stream);
    file_.stream = nullptr;
    discard_replacement(file_);
  }
  // Files placed earlier are part of a set that was not completed: if the third recording fails,
  // the first two are removed as well.
  if (!made_true_)
    for (const std::string& placed : placed_) remove_file(placed.c_str());
  // Emptied so that the destructor, which calls this again after a failed finish, does not remove
  // the same names twice.
  placed_.clear();
}

bool DdfCopy::is_file_of(std::FILE* stream) const {
  return !into_folder_ && is_same_file(stream, name_.c_str());
}

bool DdfCopy::is_named_by(const char* name) const {
  return same_file_names(name_.c_str(), name);
}

bool DdfCopy::holds_a_recording() const {
  // The order matters: begins_as_a_recording opens the name and would wait on a FIFO, so it is
  // asked last, and only for a target that has a temporary name.
  return !into_folder_ && !file_.temporary_name.empty() &&
         begins_as_a_recording(file_.final_name.c_str());
}

bool DdfCopy::claim() {
  return into_folder_ ? is_writable_folder(name_.c_str()) : file_.stream != nullptr;
}

bool DdfCopy::write(const unsigned char* bytes, std::size_t count) {
  digest_.update(bytes, count);
  // A failure sticks: after the first one nothing more is written, and later calls return false
  // too.
  if (!write_failed_) write_failed_ = write_all(file_.stream, bytes, count) != count;
  return !write_failed_;
}

std::optional<std::string> DdfCopy::names_refusal() const {
  const std::vector<KeptRecording>& recordings = source_->recordings;
  if (!into_folder_)
    return recordings.size() == 1
               ? std::nullopt
               : std::optional<std::string>(
                     "Cannot write " + std::to_string(recordings.size()) +
                     " recordings into the file " + name_ + ": name a folder");
  // All names are checked before the first file is created, so a refusal leaves the folder as it
  // was. Nothing that exists in it is replaced.
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const std::string& name = recordings[i].name;
    const std::string path = path_in_folder(name_, name);
    if (!is_plain_name(name)) return cannot_create(path);
    for (std::size_t before = 0; before < i; ++before)
      if (recordings[before].name == name) return cannot_create(path) + ": named twice";
    if (path_kind(path.c_str()) != PathKind::kNothing)
      return "Cannot replace " + path + ": it exists";
  }
  return std::nullopt;
}

bool DdfCopy::begin_recording(std::size_t index) {
  current_ = index;
  frames_in_current_ = 0;
  const KeptRecording& recording = source_->recordings[index];
  if (into_folder_) {
    const std::string path = path_in_folder(name_, recording.name);
    file_ = create_replacement(path.c_str());
    if (file_.stream == nullptr) {
      failure_ = cannot_create(path);
      return false;
    }
  }
  // The kept headers lie back to back, and header_at_ is where the next one starts: after a header
  // of 1000 bytes the second is read from 1000. Recordings must therefore begin in index order,
  // each once.
  const bool written = write(source_->header.data() + header_at_,
                             static_cast<std::size_t>(recording.header_bytes));
  header_at_ += recording.header_bytes;
  return written;
}

bool DdfCopy::end_recording() {
  const KeptRecording& recording = source_->recordings[current_];
  const bool written = write(source_->tail.data() + tail_at_,
                             static_cast<std::size_t>(recording.tail_bytes));
  tail_at_ += recording.tail_bytes;
  put_sha256_hex(digest_.finish(), &digest_text_);
  if (!written) return false;
  // On a mismatch the file is still open under its temporary name; finish then calls discard,
  // which removes it, and returns this text.
  if (digest_text_ != recording.sha256) {
    failure_ = source_->mismatch;
    return false;
  }
  // Flushed first: Windows' C library tells a failure to write the last
  // block by fflush, not by fclose.
  const bool flushed = std::fflush(file_.stream) == 0;
  const bool closed = std::fclose(file_.stream) == 0;
  file_.stream = nullptr;
  // The stream is already null here, so discard would pass this file over; it has to be removed on
  // the spot.
  if (!flushed || !closed || !commit_replacement(file_)) {
    discard_replacement(file_);
    return false;
  }
  placed_.push_back(file_.final_name);
  return true;
}

bool DdfCopy::end_full_recordings() {
  const std::vector<KeptRecording>& recordings = source_->recordings;
  // A loop, because a recording may have no frames: with counts 100, 0 and 50, the hundredth frame
  // ends the first, and the second is begun and ended in the same call. The last recording is left
  // for finish to end.
  while (current_ + 1 < recordings.size() &&
         frames_in_current_ == recordings[current_].frames)
    if (!end_recording() || !begin_recording(current_ + 1)) return false;
  return true;
}

bool DdfCopy::start(const KeptReport& report) {
  source_ = report.source;
  if (source_ == nullptr || source_->recordings.empty()) return false;
  if (std::optional<std::string> refusal = names_refusal()) {
    failure_ = std::move(*refusal);
    return false;
  }
  return begin_recording(0);
}

bool DdfCopy::take(const unsigned char* frames, std::size_t count) {
  const std::vector<KeptRecording>& recordings = source_->recordings;
  while (count > 0) {
    // A recording ends once the next one's frames come: the bytes after
    // its last frame are kept by then.
    if (!end_full_recordings()) return false;
    // With recordings of 100 and 50 frames, a block of 120 is split into 100 and 20. After
    // end_full_recordings a recording that has a successor still lacks at least one frame, so the
    // subtraction cannot wrap and each pass moves on. The last recording takes whatever comes.
    std::uint64_t room = count;
    if (current_ + 1 < recordings.size())
      room =
          std::min<std::uint64_t>(room, recordings[current_].frames - frames_in_current_);
    const auto stretch = static_cast<std::size_t>(room);
    if (!write(frames, stretch * frame_bytes_)) return false;
    frames_in_current_ += stretch;
    frames_taken_ += stretch;
    frames += stretch * frame_bytes_;
    count -= stretch;
  }
  return true;
}

std::optional<std::string> DdfCopy::finish(const CopyOutcome& copy) {
  // Files are removed first; then a specific reason, such as a refused name or a mismatch, goes
  // before the general text.
  const auto failed = [this]() -> std::optional<std::string> {
    discard();
    return failure_.empty() ? cannot_write_ : failure_;
  };
  if (source_ == nullptr || write_failed_ || !failure_.empty()) return failed();
  // Only a whole recording is the recording.
  if (copy.end != CopyEnd::kEndOfInput || !source_->tail_known) {
    // Files are taken back, yet no error is returned: the output itself did not fail.
    discard();
    return std::nullopt;
  }
  // Frames that filled a recording before the last leave it open until now, as no further take
  // came to end it; the last one's tail follows.
  if (!end_full_recordings() || !end_recording()) return failed();
  frames_written_ = frames_taken_;
  // From here on discard, and with it the destructor, leaves the placed files alone.
  made_true_ = true;
  return std::nullopt;
}
