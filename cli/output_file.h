// An output written beside its target under a temporary name and renamed into place only when it
// is whole: on any failure the target keeps what it had, and the temporary file goes.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

class OutputFile {
  public:
    explicit OutputFile(std::string target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file in the target's folder (the folder of the file a symbolic link
    // names); false with the reason in words. A target that exists and is a device or a FIFO is
    // opened to be written straight instead (direct()); a directory is refused.
    bool open(std::string* reason);
    bool direct() const { return direct_; }
    // False from the first failed write on; the reason is kept for commit.
    bool write(const void* data, size_t size);
    // Closes the temporary file so that another writer (the synthesizer) can fill it by name.
    void handOver();
    enum Placing { kReplace, kKeepExisting };
    // Flushes to the disk, closes and renames over the target (kKeepExisting: only where no file
    // is); false with the reason (the first failed write's, if any), the temporary file removed.
    bool commit(std::string* reason, Placing placing = kReplace);

    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }
    // The first failed write's reason, or "".
    const std::string& failure() const { return failure_; }

  private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    std::string failure_;
    bool committed_ = false;
    bool direct_ = false;
};

// True when both paths name one existing file (device and inode), whatever the names.
bool sameFile(const std::string& a, const std::string& b);

// Why path cannot be read as an input file, or "" when it is an existing regular file: "no such
// file", "is a directory", "not a regular file", or the system's reason.
std::string inputProblem(const std::string& path);

}  // namespace cli
