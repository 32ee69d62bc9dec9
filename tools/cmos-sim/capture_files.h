// The capture's output files. Each is opened before the board runs, so that
// a path that cannot be written is refused at once, and every message names
// the option it came from. A regular file is written under a temporary name
// in its own directory and renamed into place when it is complete, so that a
// reader never sees half of it and of two captures into the same path the
// last to finish wins whole. "-" is standard output; a device or a pipe is
// written as it is.
#pragma once

#include <cstdio>
#include <string>

namespace cmos_sim {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Opens `path` for `option` ("--trace"); false and the reason in `err`
  // ("--trace /x/t.jsonl: cannot create: No such file or directory").
  bool open(const std::string &option, const std::string &path, std::string &err);
  bool is_open() const { return file_ != nullptr; }
  std::FILE *file() const { return file_; }
  // Where the data goes until commit (the temporary name, or the path).
  const std::string &writing_path() const { return writing_; }
  const std::string &path() const { return path_; }
  bool is_stdout() const { return path_ == "-"; }

  // Flushes and closes the file and renames it into place; false and the
  // reason when any write, the close or the rename failed (the temporary
  // file is then removed).
  bool commit(std::string &err);
  // Closes and removes what was written (a regular file only).
  void discard();

  // Closes the file for a writer that opens writing_path() itself;
  // commit_written() then renames it into place (`written`: all of that
  // writer's writes and its close went through).
  void hand_over();
  bool commit_written(bool written, std::string &err);

 private:
  std::string option_;
  std::string path_;
  std::string writing_;
  std::FILE *file_ = nullptr;
  bool renamed_ = false;      // written under a temporary name
  bool handed_over_ = false;  // closed here, written by another
};

// Writes `text` into `path` through a temporary name; false and the reason.
bool write_whole_file(const std::string &option, const std::string &path, const std::string &text,
                      std::string &err);

// A report directory, created if need be and locked while a capture uses it:
// a second capture into the same directory is refused while the first runs.
class LockedDir {
 public:
  LockedDir() = default;
  ~LockedDir();
  LockedDir(const LockedDir &) = delete;
  LockedDir &operator=(const LockedDir &) = delete;
  // False and the reason ("--report r: in use by another capture").
  bool open(const std::string &option, const std::string &path, std::string &err);

 private:
  int fd_ = -1;
};

// Keeps SIGXFSZ from killing the process, so that a file over the size
// limit is a write error to report.
void ignore_file_size_signal();

}  // namespace cmos_sim
