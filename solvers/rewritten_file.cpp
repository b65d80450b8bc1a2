#include "solvers/rewritten_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelvik {

namespace {

int lock(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

RewrittenFile::RewrittenFile(std::string path) : path_(std::move(path)) {
  struct stat named {};
  const bool regular_with_one_name = !path_.empty() && path_.back() != '/' &&
                                     ::lstat(path_.c_str(), &named) == 0 &&
                                     S_ISREG(named.st_mode) && named.st_nlink == 1;
  if (regular_with_one_name) {
    // O_NOFOLLOW and O_NONBLOCK: should the name have been swapped since the
    // lstat, a link is not followed and a FIFO does not block; the fstat
    // then confirms that the file opened is the one checked.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd_ >= 0 && !(::fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) return;
  }
  replacement_ = std::make_unique<ReplacementFile>(
      path_, ReplacementFile::Destination::kRegularOnly, ReplacementFile::Flush::kNone);
  if (!replacement_->ok()) error_ = replacement_->error();
}

RewrittenFile::~RewrittenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RewrittenFile::fail(const char* what, int error) {
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(error);
}

void RewrittenFile::write(std::string_view data) {
  if (!ok()) return;
  if (replacement_) {
    replacement_->write(data);
    if (!replacement_->ok()) error_ = replacement_->error();
    return;
  }
  text_.append(data);
}

bool RewrittenFile::commit() {
  if (replacement_) {
    const bool committed = replacement_->commit();
    if (!committed && ok()) error_ = replacement_->error();
    return committed && ok();
  }
  if (fd_ < 0 || !ok()) return false;
  const bool written = write_over();
  const int closed = ::close(fd_);
  fd_ = -1;
  if (written && closed != 0) fail("cannot write", errno);
  return written && ok();
}

// The file system cannot reserve room (fallocate unsupported): the content
// goes to a new file renamed over the old one instead.
bool RewrittenFile::commit_through_replacement() {
  replacement_ = std::make_unique<ReplacementFile>(
      path_, ReplacementFile::Destination::kRegularOnly, ReplacementFile::Flush::kNone);
  replacement_->write(text_);
  if (replacement_->ok() && replacement_->commit()) return true;
  error_ = replacement_->error();
  return false;
}

bool RewrittenFile::write_over() {
  if (lock(fd_, LOCK_EX) != 0) {
    fail("cannot lock", errno);
    return false;
  }
  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    fail("cannot write", errno);
    return false;
  }
  const auto length = static_cast<off_t>(text_.size());
  if (length > now.st_size) {
    const int reserved = ::fallocate(fd_, 0, now.st_size, length - now.st_size);
    if (reserved != 0) {
      const int error = errno;
      if (error == EOPNOTSUPP || error == ENOSYS) {
        lock(fd_, LOCK_UN);
        return commit_through_replacement();
      }
      fail("cannot write", error);
      return false;
    }
  }
  off_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_, text_.data() + done, static_cast<size_t>(length - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail("cannot write", n < 0 ? errno : EIO);
      // Old and new content mixed would read as a whole report: none. Should
      // this fail too, nothing more can be done; the write's failure is
      // reported.
      [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
      return false;
    }
    done += n;
  }
  if (::ftruncate(fd_, length) != 0) {
    fail("cannot write", errno);
    return false;
  }
  // The lock goes with the close.
  return true;
}

}  // namespace trelvik
