// A fresh directory under the temporary one, made the current directory for
// the object's life (runs write their report into the current directory),
// then left and removed.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace trelvik::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name)
      : home_(std::filesystem::current_path()),
        dir_(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::current_path(home_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path home_, dir_;
};

}  // namespace trelvik::testing
