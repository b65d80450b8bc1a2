#include "solvers/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace trelvik {

namespace {

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name no other writer in this or another process is likely to pick;
// O_EXCL settles the rest.
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 bits{std::random_device{}()};
  const std::string dir = directory_of(path);
  return (dir == "/" ? std::string() : dir) + "/." + file_name_of(path) + ".tmp." +
         std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(bits() % 1000000007u);
}

}  // namespace

ReplacementFile::ReplacementFile(std::string path, Destination destination, Flush flush)
    : path_(std::move(path)), flush_(flush) {
  if (path_.empty() || path_.back() == '/') {
    error_ = "not a file name";
    return;
  }
  struct stat existing {};
  const bool exists = ::lstat(path_.c_str(), &existing) == 0;
  if (exists && destination == Destination::kRegularOnly && !S_ISREG(existing.st_mode)) {
    error_ = S_ISLNK(existing.st_mode)   ? "is a symbolic link"
             : S_ISDIR(existing.st_mode) ? "is a directory"
                                         : "is not a regular file";
    return;
  }
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_ = temporary_name(path_);
    // Mode 0666 under the umask, as a plain create of the file would have.
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    temp_.clear();
    fail("cannot create a temporary file", error);
    return;
  }
  // An existing file keeps its permissions (a private file stays private).
  if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    fail("cannot write", error);
  }
}

ReplacementFile::~ReplacementFile() {
  abandon();
}

void ReplacementFile::fail(const char* what, int error) {
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(error);
}

void ReplacementFile::write(std::string_view data) {
  if (file_ == nullptr || !ok() || data.empty()) return;
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) fail("cannot write", errno);
}

bool ReplacementFile::commit() {
  if (file_ == nullptr) {
    abandon();
    return false;
  }
  if (std::fflush(file_) != 0 || (flush_ == Flush::kToDisk && ::fsync(::fileno(file_)) != 0))
    fail("cannot write", errno);
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) fail("cannot write", errno);
  if (ok() && std::rename(temp_.c_str(), path_.c_str()) != 0) fail("cannot replace", errno);
  if (!ok()) {
    abandon();
    return false;
  }
  temp_.clear();
  return true;
}

void ReplacementFile::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace trelvik
