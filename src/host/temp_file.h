// A file written whole beside its final name and put in place in one step,
// so that no reader ever sees a partial file and the old one survives any
// failure. The order is the type's: Create(), then CopyStep() until the
// source is copied (and Flush() if the caller needs to know the copy is on
// the disk first), then Keep() or Discard(); a TempFile that goes out of
// scope unkept is discarded.
#pragma once

#include <string>

namespace host {

class TempFile {
 public:
  // The most one CopyStep() copies through a buffer.
  static constexpr long kCopyStep = 4L << 20;
  // The most one CopyStep() asks the kernel to copy inside itself (POSIX):
  // a signal, a board's lease break among them, cuts such a step short, so
  // it may be longer for fewer calls.
  static constexpr long kKernelCopyStep = 8L << 20;
  // The most any CopyStep() copies.
  static constexpr long kMostCopyStep =
      kKernelCopyStep > kCopyStep ? kKernelCopyStep : kCopyStep;

  TempFile() = default;
  ~TempFile() { Discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new, empty file beside the DOS path `final_path`, named
  // ".morven-" + the final name + "-" + six letters or digits. First removes
  // every file of that pattern (the final name matched without regard to
  // case) that a run left behind when it was killed: regular files only,
  // in that directory only, and none that a live TempFile of this or another
  // process holds. The new file gets the permission bits of the open file
  // `like` (a handle of host::Open()), so that a copy is no more open to
  // others than its original, and its owner and group where this process
  // may set them (the superuser may; anyone else may set a group it is in):
  // a copy made by the superuser still belongs to the original's owner.
  // With -1, the permissions and owner any new file gets. Discards any file
  // this object held. 0, or -1 (nothing is created).
  //
  // On Windows a live TempFile holds its file with no sharing at all, so the
  // sweep's delete of it fails; the new file's permissions are those its
  // directory gives, and Keep() renames it through its own handle, then
  // flushes it again. What it takes of `like` are its hidden, system and
  // read-only attributes, set once it is kept; an old file at the final
  // name that is read-only gives way all the same (and stays as it was when
  // the rename fails).
  int Create(const char* final_path, int like = -1);

  // Copies the next stretch of at most kMostCopyStep bytes from the position of
  // `source` (a handle of host::Open()) onto the end of the file, inside the
  // host's kernel where it can (no byte passes through the program), through
  // a buffer where it cannot. Returns the count copied, 0 once `source` is
  // at its end, or -1 (on a failure, or with no file created). Between two
  // steps the caller may give up with Discard().
  long CopyStep(int source);

  // Flushes what was copied to the disk, so that a caller may know the copy
  // is on the disk before it lets go of the source; Keep() then flushes it
  // no more. 0, or -1 (the file stays held: Keep() or Discard()).
  int Flush();

  // Flushes the file to the disk, renames it over the final name in one step
  // and flushes the directory. 0; or -1 when the data could not be flushed,
  // a signal has asked the run to stop (process.h) by the time it is, or the
  // rename failed (the temporary is removed and the old file is untouched),
  // or when the directory could not be flushed (the new file is in place,
  // but may not yet be on the disk).
  int Keep();

  // Removes the file, if one is held and not kept. Never fails.
  void Discard();

 private:
  // POSIX: starts the disk's write of what a step copied (CopyStep()).
  void PaceWriteback(long copied);
  // One CopyStep() through a buffer, with the host's Read() and Write():
  // for a host or files whose kernel does not copy.
  static long CopyThroughBuffer(int source, int target);

  int handle_ = -1;
  long long copied_ = 0;         // bytes copied so far
  long long paced_ = 0;          // of those, bytes the disk has written
  bool through_buffer_ = false;  // the kernel would not copy these files
  bool flushed_ = false;         // on the disk since the last CopyStep()
  std::string path_;             // host path of the file while it is held
  std::string final_path_;       // host path of the final name
  // Windows: the attributes the kept file takes of `like`.
  unsigned long attributes_ = 0;
};

}  // namespace host
