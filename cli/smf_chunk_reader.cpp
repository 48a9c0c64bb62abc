#include "cli/smf_chunk_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "timebase/chunk_type.h"

namespace cli {
namespace {

uint32_t bigEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool tagIs(const uint8_t* bytes, const char* tag) {
    return bytes[0] == tag[0] && bytes[1] == tag[1] && bytes[2] == tag[2] && bytes[3] == tag[3];
}

// Reads from a descriptor at a position of its own, in pieces of at most 64 KiB.
class FileReader {
  public:
    explicit FileReader(int fd) : fd_(fd) {}
    // Appends count bytes from offset at to bytes; false when the file ends first or a read
    // fails (bad() tells which).
    bool append(uint64_t at, uint64_t count, std::vector<uint8_t>* bytes) {
        while (count > 0) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(count, 1 << 16));
            const size_t old = bytes->size();
            bytes->resize(old + part);
            const ssize_t got = ::pread(fd_, bytes->data() + old, part, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) {
                bytes->resize(old);
                continue;
            }
            bytes->resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
            if (got <= 0) {
                bad_ = got < 0;
                return false;
            }
            at += static_cast<uint64_t>(got);
            count -= static_cast<uint64_t>(got);
        }
        return true;
    }
    bool bad() const { return bad_; }

  private:
    int fd_;
    bool bad_ = false;
};

}  // namespace

bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // Not blocking on a FIFO or a device; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    FileReader reader(fd);
    // Only as far as the header and the track chunks reach: what follows the last chunk (a hole
    // of gigabytes, say) is never read, nor is a skipped chunk. A header is six bytes; one that
    // claims more than a megabyte starts no chunk worth reading.
    uint64_t at = 8;
    if (reader.append(0, 8, bytes) && tagIs(bytes->data(), "MThd") &&
        bigEndian(bytes->data() + 4) <= (1u << 20) &&
        reader.append(8, bigEndian(bytes->data() + 4), bytes)) {
        at += bigEndian(bytes->data() + 4);
        for (;;) {
            const size_t mark = bytes->size();
            if (!reader.append(at, 8, bytes)) break;
            const uint8_t* type = bytes->data() + mark;
            const uint64_t length = bigEndian(type + 4);
            if (timebase::isSkippedChunkType(type)) {
                bytes->resize(mark);
                if (length > size - std::min(size, at + 8)) break;  // the skip leaves the file
                at += 8 + length;
                continue;
            }
            if (!tagIs(type, "MTrk") || !reader.append(at + 8, length, bytes)) break;
            at += 8 + length;
        }
    }
    const bool bad = reader.bad();
    ::close(fd);
    return !bad;
}

std::vector<SmfChunk> trackChunks(const std::vector<uint8_t>& bytes) {
    std::vector<SmfChunk> chunks;
    if (bytes.size() < 14 || !tagIs(bytes.data(), "MThd")) return chunks;
    size_t at = 8 + static_cast<size_t>(bigEndian(bytes.data() + 4));
    while (at >= 8 && at <= bytes.size() && bytes.size() - at >= 8) {
        const uint8_t* type = bytes.data() + at;
        const uint32_t length = bigEndian(type + 4);
        const size_t begin = at + 8;
        if (timebase::isSkippedChunkType(type)) {
            if (length > bytes.size() - begin) break;
            at = begin + length;
            continue;
        }
        if (!tagIs(type, "MTrk")) break;
        const size_t end = length > bytes.size() - begin ? bytes.size() : begin + length;
        chunks.push_back({begin, end});
        at = begin + length;
        if (at < begin) break;  // a length that wraps
    }
    return chunks;
}

uint32_t ChunkEvents::varLen() {
    uint32_t value = 0;
    // As the loader reads it: any number of bytes, the high bits shifted out.
    while (at_ < end_) {
        const int b = byte();
        value = (value << 7) | static_cast<uint32_t>(b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    return value;
}

bool ChunkEvents::next(SmfEvent* event) {
    while (at_ < end_) {
        event->delta = varLen();
        int status = byte();
        if (status < 0) return false;
        if (status < 0x80) {
            if (running_ == 0) return false;  // unreadable: the loader stops here too
            --at_;
            status = running_;
        }
        event->status = status;
        event->metaType = -1;
        if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
            if (status == 0xFF) event->metaType = byte();
            const uint32_t size = varLen();
            event->dataBegin = at_;
            at_ = size > end_ - at_ ? end_ : at_ + size;
            event->dataEnd = at_;
            return true;
        }
        if (status > 0xF0) continue;  // system common bytes carry nothing the loader keeps
        running_ = status;
        const int kind = status & 0xF0;
        event->dataBegin = at_;
        at_ += kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        if (at_ > end_) return false;
        event->dataEnd = at_;
        return true;
    }
    return false;
}

}  // namespace cli
