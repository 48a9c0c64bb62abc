// The one rule every command that writes a file follows. The target may be a new name or a
// regular file, or a symbolic link to either (the link stays and its file is replaced); a device,
// a FIFO, a folder or a loop of links is refused. The file is written beside its target under a
// temporary name that carries the process id (".NAME.quill-PID-XXXXXX") and renamed into place
// only when whole: on any failure, and when a stop signal came before the rename, the target keeps
// what it had and the temporary file goes. Opening first removes the temporaries of the same
// target that a process no longer running left (killed before it could clean up).
//
// A command that refuses a target, or fails to write it, ends with status 1.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace cli {

class OutputFile {
  public:
    // kKeepOnStop: a stop signal is the normal end of the command (play --wav's Ctrl-C), and
    // what was written until then is still placed.
    enum Stopping { kAbandonOnStop, kKeepOnStop };
    // mode: the permissions of the finished file, less the umask.
    explicit OutputFile(std::string target, Stopping stopping = kAbandonOnStop, mode_t mode = 0666);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file in the target's folder (the folder of the file a symbolic link
    // names); false with the reason in words ("not a regular file", "is a directory", or the
    // system's reason). Never blocks, whatever the target is.
    bool open(std::string* reason);
    // False from the first failed write on; the reason is kept for commit.
    bool write(const void* data, size_t size);
    // Closes the temporary file so that another writer (the synthesizer) can fill it by name.
    void handOver();
    enum Placing { kReplace, kKeepExisting };
    // Flushes to the disk, closes and renames over the target (kKeepExisting: only where no file
    // is); false with the reason (the first failed write's, if any; "stopped" after a stop
    // signal), the temporary file removed.
    bool commit(std::string* reason, Placing placing = kReplace);

    // The file that is replaced: the target, or the file its links lead to, once open.
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }
    // The first failed write's reason, or "".
    const std::string& failure() const { return failure_; }

  private:
    std::string target_;
    Stopping stopping_;
    mode_t mode_;
    std::string temporary_;
    int fd_ = -1;
    std::string failure_;
    bool committed_ = false;
};

// Why path cannot be a command's output, or "" when it may: the reasons of OutputFile::open for
// what stands there now. Checked before any work, so that a refusal comes first.
std::string outputProblem(const std::string& path);

// The prefix of the temporary names of target, without its folder: ".NAME.quill-".
std::string temporaryPrefix(const std::string& target);

// Removes the temporaries of target whose process is no longer running; returns how many.
int removeStaleTemporaries(const std::string& target);

// True when both paths name one existing file (device and inode), whatever the names.
bool sameFile(const std::string& a, const std::string& b);

// Why path cannot be read as an input file, or "" when it is an existing regular file: "no such
// file", "is a directory", "not a regular file", or the system's reason.
std::string inputProblem(const std::string& path);

}  // namespace cli
