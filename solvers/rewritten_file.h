// A file whose whole content is rewritten on every run, such as a run's
// report: an existing regular file is written over in place and cut to
// length, which costs a page-cache copy; replacing it (an O_TRUNC open, or a
// new file renamed over it) makes the file system start writing the new
// blocks out at once, a hundred microseconds or more per file on ext4.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "solvers/replacement_file.h"

namespace trelvik {

class RewrittenFile {
 public:
  // Checks `path` without following it: anything but a missing or a regular
  // file is refused (see ReplacementFile::Destination::kRegularOnly). An
  // existing regular file with one name, open for writing, is written over
  // at commit(); a missing one, one with other names (which keep their
  // content) or one that cannot be opened for writing goes through a
  // ReplacementFile.
  explicit RewrittenFile(std::string path);
  ~RewrittenFile();  // leaves the file as it was unless committed
  RewrittenFile(const RewrittenFile&) = delete;
  RewrittenFile& operator=(const RewrittenFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Kept in memory until commit(): until then the file is unchanged.
  void write(std::string_view data);

  // Writes the content over the file under an exclusive lock (so two runs
  // leave one of their contents whole) and cuts the file to its length.
  // Room beyond the old length is reserved first: where it cannot be had
  // (a full disk, a file size limit) nothing is written and the previous
  // content stays. A write that fails once started empties the file rather
  // than leave a mix of old and new. A reader that takes no lock can see a
  // mix only while the copy runs, and a process killed in that window
  // leaves one. False, with error() saying why, when the content was not
  // written.
  bool commit();

 private:
  void fail(const char* what, int error);
  bool commit_through_replacement();
  bool write_over();

  std::string path_;
  std::string text_;
  int fd_ = -1;
  std::unique_ptr<ReplacementFile> replacement_;
  std::string error_;
};

}  // namespace trelvik
