// Whole-file reads and all-or-nothing writes for the command-line tool.
#pragma once

#include <string>

namespace trelvik::cli {

// Reads a whole file; throws std::runtime_error naming the file when it
// cannot be opened or read.
std::string read_file(const std::string& path);

// Writes `content` to a temporary file in the directory of `path`, then
// renames it over `path`, so an existing file is either kept as it was or
// replaced whole. Throws std::runtime_error naming the file on failure; the
// temporary file is removed.
void write_file_atomically(const std::string& path, const std::string& content);

// Checks, before any work, that `path` can be written: its directory exists
// and takes a new file, and it is not a directory itself. Throws
// std::runtime_error naming the file otherwise; leaves nothing behind.
void check_writable(const std::string& path);

}  // namespace trelvik::cli
