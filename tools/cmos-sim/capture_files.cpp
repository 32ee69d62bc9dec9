/*
 * Opens, finishes and cleans up output files, and holds a lock on a directory. An OutputFile takes
 * one of two paths: open(), writes through file(), commit(); or open(), hand_over(), an outside
 * writer, commit_written(). file_ is set on the first path and handed_over_ on the second, and
 * finishing clears them, so the discard() in the destructor removes only what was left unfinished.
 * A LockedDir keeps its lock as long as its descriptor stays open.
 */
#include "tools/cmos-sim/capture_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace cmos_sim {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A temporary name beside `path`, unique to this process.
std::string temporary_for(const std::string &path) {
  const std::filesystem::path p(path);
  // For out/t.jsonl in process 412 this gives out/.t.jsonl.tmp-412. Staying in the same directory
  // keeps the rename on one file system.
  return (p.parent_path() / ("." + p.filename().string() + ".tmp-" + std::to_string(::getpid()))).string();
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &option, const std::string &path, std::string &err) {
  option_ = option;
  path_ = path;
  if (path == "-") {
    file_ = stdout;
    writing_ = path;
    return true;
  }
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    err = option + " " + path + ": is a directory";
    return false;
  }
  // A device or a pipe takes the data as it comes; anything else is written
  // beside its place and renamed.
  renamed_ = !exists || S_ISREG(st.st_mode);
  writing_ = renamed_ ? temporary_for(path) : path;
  file_ = std::fopen(writing_.c_str(), "wb");
  if (!file_) {
    err = option + " " + path + ": cannot create: " + errno_text(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string &err) {
  if (!file_) return true;
  // ferror() also catches earlier writes whose results nobody looked at, as in write_whole_file().
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  int e = ok ? 0 : errno;
  // Standard output belongs to the process, so it is flushed but not closed.
  if (file_ == stdout) {
    file_ = nullptr;
  } else {
    // Closing can bring up a write error of its own; an earlier error keeps its errno.
    if (std::fclose(file_) != 0 && ok) {
      ok = false;
      e = errno;
    }
    file_ = nullptr;
    if (ok && renamed_ && std::rename(writing_.c_str(), path_.c_str()) != 0) {
      err = option_ + " " + path_ + ": cannot rename into place: " + errno_text(errno);
      ::unlink(writing_.c_str());
      return false;
    }
  }
  if (!ok) {
    // The stream's error flag can be set while errno is 0, hence EIO.
    err = option_ + " " + path_ + ": writing failed: " + errno_text(e ? e : EIO);
    if (renamed_) ::unlink(writing_.c_str());
  }
  return ok;
}

void OutputFile::hand_over() {
  if (file_ && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
  // writing_, path_ and renamed_ stay as they are, since commit_written() and discard() need them.
  handed_over_ = true;
}

bool OutputFile::commit_written(bool written, std::string &err) {
  if (!handed_over_) return true;
  // Cleared first, so that a later discard() leaves the finished file alone.
  handed_over_ = false;
  if (!written) {
    err = option_ + " " + path_ + ": writing failed";
    if (renamed_) ::unlink(writing_.c_str());
    return false;
  }
  if (renamed_ && std::rename(writing_.c_str(), path_.c_str()) != 0) {
    err = option_ + " " + path_ + ": cannot rename into place: " + errno_text(errno);
    ::unlink(writing_.c_str());
    return false;
  }
  return true;
}

void OutputFile::discard() {
  if (handed_over_) {
    handed_over_ = false;
    if (renamed_) ::unlink(writing_.c_str());
  }
  if (!file_) return;
  if (file_ != stdout) {
    std::fclose(file_);
    if (renamed_) ::unlink(writing_.c_str());
  }
  file_ = nullptr;
}

bool write_whole_file(const std::string &option, const std::string &path, const std::string &text,
                      std::string &err) {
  OutputFile f;
  if (!f.open(option, path, err)) return false;
  std::fwrite(text.data(), 1, text.size(), f.file());
  return f.commit(err);
}

LockedDir::~LockedDir() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockedDir::open(const std::string &option, const std::string &path, std::string &err) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    err = option + " " + path + ": cannot create directory: " + ec.message();
    return false;
  }
  // Close-on-exec keeps a child program from inheriting the descriptor, and the lock with it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    err = option + " " + path + ": cannot open directory: " + errno_text(errno);
    return false;
  }
  // LOCK_NB fails at once instead of waiting for the other holder. The kernel drops the lock when
  // the process ends, so a crash leaves no stale lock.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    err = option + " " + path + ": in use by another capture";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // On this failure fd_ stays open and locked until the destructor closes it.
  if (::access(path.c_str(), W_OK) != 0) {
    err = option + " " + path + ": cannot write into the directory: " + errno_text(errno);
    return false;
  }
  return true;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace cmos_sim
