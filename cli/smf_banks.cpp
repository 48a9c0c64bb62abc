#include "cli/smf_banks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

// Reads a chunk's bytes from the file as they are needed: the memory it takes does not grow with
// the file, and a skip seeks.
struct Reader {
    std::FILE* file;
    uint64_t left;  // bytes of the chunk not read yet

    bool more() const { return left > 0; }
    int byte() {
        if (left == 0) return -1;
        // The file is this reader's alone: no lock taken per byte.
        const int b = getc_unlocked(file);
        if (b == EOF) {
            left = 0;
            return -1;
        }
        --left;
        return b;
    }
    uint32_t varLen() {
        uint32_t value = 0;
        for (int i = 0; i < 5 && more(); ++i) {
            const int b = byte();
            if (b < 0) break;
            value = (value << 7) | static_cast<uint32_t>(b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        return value;
    }
    void skip(uint64_t count) {
        if (count > left) count = left;
        if (std::fseek(file, static_cast<long>(count), SEEK_CUR) != 0) {
            left = 0;
            return;
        }
        left -= count;
    }
};

uint32_t bigEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

std::vector<std::string> scanBankSelects(const std::string& path) {
    std::vector<std::string> banks;
    // Not blocking on a FIFO or a device; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return banks;
    struct stat info {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (file = ::fdopen(fd, "rb")) == nullptr) {
        ::close(fd);
        return banks;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    uint8_t header[8];
    if (std::fread(header, 1, 8, file) != 8 || header[0] != 'M' || header[1] != 'T' ||
        header[2] != 'h' || header[3] != 'd' || size < 14) {
        std::fclose(file);
        return banks;
    }
    uint64_t at = 8 + static_cast<uint64_t>(bigEndian(header + 4));
    // Bank selects count per channel for the whole file, as the loader keeps them.
    std::array<int, 16> msb;
    std::array<int, 16> lsb;
    msb.fill(-1);
    lsb.fill(-1);
    std::string pending = "-";
    int runningStatus = 0;
    uint8_t chunkHeader[8];
    while (at + 8 <= size && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(chunkHeader, 1, 8, file) == 8 && chunkHeader[0] == 'M' &&
           chunkHeader[1] == 'T' && chunkHeader[2] == 'r' && chunkHeader[3] == 'k') {
        const uint64_t length = bigEndian(chunkHeader + 4);
        const uint64_t begin = at + 8;
        Reader r{file, std::min(length, size - begin)};
        bool channelMessages = false;
        int chunkChannel = -1;
        std::string bank = pending;
        while (r.more()) {
            r.varLen();
            if (!r.more()) break;
            int status = r.byte();
            if (status < 0) break;
            int first = -1;  // a data byte read where a status was expected (running status)
            if (status < 0x80) {
                first = status;
                status = runningStatus;
            }
            if (status == 0xF0 || status == 0xF7) {
                r.skip(r.varLen());
                continue;
            }
            if (status == 0xFF) {
                r.byte();
                r.skip(r.varLen());
                continue;
            }
            if (status >= 0xF1 || status < 0x80) {
                if (status < 0x80) break;  // unreadable: the loader stops here too
                continue;
            }
            if (chunkChannel < 0) chunkChannel = (status & 0x0F) == 0 ? 15 : status & 0x0F;
            channelMessages = true;
            runningStatus = (status & 0xF0) | chunkChannel;
            const int kind = status & 0xF0;
            const int data1 = first >= 0 ? first : r.byte();
            if (kind == 0xC0) {
                if (msb[chunkChannel] >= 0 && lsb[chunkChannel] >= 0) {
                    bank =
                        std::to_string(msb[chunkChannel]) + ":" + std::to_string(lsb[chunkChannel]);
                }
                continue;
            }
            if (kind == 0xD0) continue;
            const int data2 = r.byte();
            if (kind == 0xB0 && data1 == 0) msb[chunkChannel] = data2;
            if (kind == 0xB0 && data1 == 32) lsb[chunkChannel] = data2;
        }
        if (channelMessages) {
            banks.push_back(bank);
            pending.assign(1, '-');
        }
        at = begin + length;
    }
    std::fclose(file);
    return banks;
}

}  // namespace cli
