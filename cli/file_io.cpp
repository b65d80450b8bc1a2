#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "solvers/replacement_file.h"

namespace trelvik::cli {

namespace {

std::runtime_error io_error(const std::string& path, const std::string& what, int error) {
  return std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

}  // namespace

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(path, "cannot open", errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw io_error(path, "cannot read", error);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path + ": is a directory");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw io_error(path, "cannot read", error);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void check_writable(const std::string& path) {
  if (path.empty()) throw std::runtime_error("empty output file name");
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw std::runtime_error(path + ": is a directory");
  }
  // The file is written beside itself and renamed, so what counts is whether
  // its directory takes a new file: try one.
  const auto slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  std::string probe = dir + "/.trelvik-probe.XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) throw io_error(path, "cannot write in " + dir, errno);
  ::close(fd);
  ::unlink(probe.c_str());
}

void write_file_atomically(const std::string& path, const std::string& content) {
  if (path.empty()) throw std::runtime_error("empty output file name");
  ReplacementFile file(path, ReplacementFile::Destination::kAny);
  file.write(content);
  if (!file.commit()) throw std::runtime_error(path + ": " + file.error());
}

}  // namespace trelvik::cli
