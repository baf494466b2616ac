// A file the user asked for appears whole or not at all.
//
// A regular file (or a name not there yet) is written into a temporary file
// beside it, named ".NAME.XXXXXX" so that one found after a crash says what
// it was, and renamed over NAME only once the last write and the close have
// succeeded. A name that is a symbolic link replaces the file the link points
// to; the link stays. A device or a FIFO is written in place. Until it is
// committed, the temporary file is removed when the object goes, and also
// when the process is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE (a write
// to a pipe whose reader is gone); on Windows by Ctrl-C, Ctrl-Break or the
// console being closed. Windows replaces the old
// file with MoveFileExW; the file is always written in binary, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reelsmith {

class OutputFile {
 public:
  // Creates the temporary file (or opens the device); false when that fails.
  // At most one OutputFile is open at a time.
  bool open(const std::string& path);
  // Opens the process's standard output instead, written in place (in
  // binary on Windows); false when there is none to write.
  bool open_standard_output();

  // Writes everything or returns false; the file is then no longer any good.
  bool write(const std::uint8_t* data, std::size_t size);

  // Asks the file system for room for the `size` bytes to come, so that
  // writing them takes ready blocks instead of finding each as it comes (on
  // ext4 a tenth of the write's time). A refusal (no room, a file too large,
  // a file system that can't) changes nothing: the writes still say whether
  // the bytes fit. The file's size stays what is written.
  void reserve(std::int64_t size);

  // Closes the file and puts it in place; false when anything failed, in
  // which case the temporary file is gone and an old file is untouched.
  bool commit();

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Removes the temporary file, if any; what `commit` would have replaced stays.
  void discard();

  bool in_place() const { return in_place_; }
  // Why the last open, write or commit failed, in the system's words
  // ("Permission denied", "No space left on device").
  const std::string& error() const { return error_; }
  // The temporary file's name while there is one (empty when in place).
  const std::string& temporary_name() const { return temp_; }

  // Test seam: called before every write, so that a signal can be sent while
  // the file is half written.
  static void (*before_write)();

 private:
  bool open_file(const std::string& path);

  std::intptr_t handle_ = -1;  // the descriptor, or the HANDLE on Windows
  bool in_place_ = false;
  bool failed_ = false;
  std::string target_;  // what the temporary file is renamed to
  std::string temp_;
  std::string error_;
};

}  // namespace reelsmith
