#include "solvers/rewritten_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace trelvik {

namespace {

// A lock held longer than this is not a run writing its report (that takes
// microseconds) but a stopped or hung process: the report then goes
// through a replacement instead of waiting for it.
constexpr auto kLockPatience = std::chrono::milliseconds(250);
constexpr auto kLockRetry = std::chrono::milliseconds(2);

// File systems that write an overwritten block elsewhere: an overwrite there
// needs free space and may fail midway, so they get a replacement.
constexpr long kCopyOnWriteFileSystems[] = {
    0x9123683E,  // btrfs
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, for the close's own error (a network file system reports
  // failed writes there).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file with one name whose blocks are all there (not sparse), on a
// file system that overwrites in place.
bool can_write_over(int fd, const struct stat& s) {
  if (!S_ISREG(s.st_mode) || s.st_nlink != 1) return false;
  if (s.st_blocks * 512 < s.st_size) return false;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  for (const long type : kCopyOnWriteFileSystems) {
    if (static_cast<long>(fs.f_type) == type) return false;
  }
  return true;
}

bool within_file_size_limit(off_t length) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(length) <= limit.rlim_cur;
}

bool lock_within_patience(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace

RewrittenFile::RewrittenFile(std::string path) : path_(std::move(path)) {
  struct stat named {};
  const bool regular = !path_.empty() && path_.back() != '/' &&
                       ::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode);
  if (regular) return;
  // Missing (created beside it now) or refused.
  replacement_ = std::make_unique<ReplacementFile>(
      path_, ReplacementFile::Destination::kRegularOnly, ReplacementFile::Flush::kNone);
  if (!replacement_->ok()) error_ = replacement_->error();
}

void RewrittenFile::fail(const char* what, int error) {
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(error);
}

void RewrittenFile::write(std::string_view data) {
  if (!ok() || committed_) return;
  if (replacement_) {
    replacement_->write(data);
    if (!replacement_->ok()) error_ = replacement_->error();
    return;
  }
  text_.append(data);
}

bool RewrittenFile::commit() {
  if (committed_) {
    fail("cannot write", EBADF);
    return false;
  }
  committed_ = true;
  if (replacement_) {
    const bool committed = replacement_->commit();
    if (!committed && ok()) error_ = replacement_->error();
    return committed && ok();
  }
  if (!ok()) return false;
  switch (write_over()) {
    case Outcome::kWritten:
      return true;
    case Outcome::kFailed:
      return false;
    case Outcome::kReplace:
      break;
  }
  return commit_through_replacement();
}

bool RewrittenFile::commit_through_replacement() {
  replacement_ = std::make_unique<ReplacementFile>(
      path_, ReplacementFile::Destination::kRegularOnly, ReplacementFile::Flush::kNone);
  replacement_->write(text_);
  if (replacement_->ok() && replacement_->commit()) return true;
  error_ = replacement_->error();
  return false;
}

RewrittenFile::Outcome RewrittenFile::write_over() {
  // The name is looked at without opening what it names (O_PATH: a FIFO or a
  // device is not opened, a link not followed); only the regular file found
  // is then opened for writing, through its descriptor, not its name.
  Descriptor handle(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat found {};
  if (handle.get() < 0 || ::fstat(handle.get(), &found) != 0 ||
      !can_write_over(handle.get(), found))
    return Outcome::kReplace;
  if (!within_file_size_limit(static_cast<off_t>(text_.size()))) return Outcome::kReplace;
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(handle.get());
  Descriptor file(::open(by_descriptor.c_str(), O_WRONLY | O_CLOEXEC));
  struct stat opened {};
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !same_file(opened, found))
    return Outcome::kReplace;
  if (!lock_within_patience(file.get())) return Outcome::kReplace;
  // Under the lock the name must still be this file with this one name:
  // one deleted, renamed over or linked elsewhere during the run gets a
  // replacement.
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0 || !same_file(named, found) || named.st_nlink != 1)
    return Outcome::kReplace;
  const Outcome outcome = write_over_locked(file.get());
  // The lock goes with the close.
  if (file.close() != 0 && outcome == Outcome::kWritten) {
    fail("cannot write", errno);
    return Outcome::kFailed;
  }
  return outcome;
}

RewrittenFile::Outcome RewrittenFile::write_over_locked(int fd) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    fail("cannot write", errno);
    return Outcome::kFailed;
  }
  const auto length = static_cast<off_t>(text_.size());
  if (length > now.st_size) {
    int reserved = 0;
    do {
      reserved = ::fallocate(fd, 0, now.st_size, length - now.st_size);
    } while (reserved != 0 && errno == EINTR);
    if (reserved != 0) {
      const int error = errno;
      // A reservation that failed midway may have grown the file.
      [[maybe_unused]] const int restored = ::ftruncate(fd, now.st_size);
      if (error == EOPNOTSUPP || error == ENOSYS) return Outcome::kReplace;
      fail("cannot write", error);
      return Outcome::kFailed;
    }
  }
  off_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, text_.data() + done, static_cast<size_t>(length - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail("cannot write", n < 0 ? errno : EIO);
      break;
    }
    done += n;
  }
  if (done == length && ::ftruncate(fd, length) != 0) fail("cannot write", errno);
  if (!ok()) {
    // Old and new content mixed would read as a whole file: none. Should
    // this fail too, nothing more can be done; the failure is reported.
    [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    return Outcome::kFailed;
  }
  return Outcome::kWritten;
}

}  // namespace trelvik
