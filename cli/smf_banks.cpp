#include "cli/smf_banks.h"

#include <array>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at;
    size_t end;

    bool more() const { return at < end; }
    int byte() { return at < end ? bytes[at++] : -1; }
    uint32_t varLen() {
        uint32_t value = 0;
        for (int i = 0; i < 5 && more(); ++i) {
            const int b = byte();
            value = (value << 7) | static_cast<uint32_t>(b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        return value;
    }
    void skip(uint32_t count) { at = count > end - at ? end : at + count; }
};

uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

}  // namespace

std::vector<std::string> scanBankSelects(const std::string& path) {
    std::vector<std::string> banks;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return banks;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);

    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' ||
        bytes[3] != 'd') {
        return banks;
    }
    size_t at = 8 + static_cast<size_t>(bigEndian(bytes, 4));
    // Bank selects count per channel for the whole file, as the loader keeps them.
    std::array<int, 16> msb;
    std::array<int, 16> lsb;
    msb.fill(-1);
    lsb.fill(-1);
    std::string pending = "-";
    int runningStatus = 0;
    while (at + 8 <= bytes.size() && bytes[at] == 'M' && bytes[at + 1] == 'T' &&
           bytes[at + 2] == 'r' && bytes[at + 3] == 'k') {
        const uint32_t length = bigEndian(bytes, at + 4);
        const size_t begin = at + 8;
        const size_t end = length > bytes.size() - begin ? bytes.size() : begin + length;
        Reader r{bytes, begin, end};
        bool channelMessages = false;
        int chunkChannel = -1;
        std::string bank = pending;
        while (r.more()) {
            r.varLen();
            if (!r.more()) break;
            int status = r.byte();
            if (status < 0x80) {
                --r.at;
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
            const int data1 = r.byte();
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
        if (at < begin) break;  // a length that wraps
    }
    return banks;
}

}  // namespace cli
