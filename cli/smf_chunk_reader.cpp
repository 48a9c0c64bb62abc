#include "cli/smf_chunk_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace cli {
namespace {

uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

bool tagAt(const std::vector<uint8_t>& bytes, size_t at, const char* tag) {
    return at + 8 <= bytes.size() && bytes[at] == tag[0] && bytes[at + 1] == tag[1] &&
           bytes[at + 2] == tag[2] && bytes[at + 3] == tag[3];
}

}  // namespace

bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->clear();
    // Appends up to count bytes; false at the file's end.
    const auto take = [&](uint64_t count) {
        const size_t at = bytes->size();
        while (count > 0 && in) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(count, 1 << 16));
            bytes->resize(at + part);
            in.read(reinterpret_cast<char*>(bytes->data() + bytes->size() - part),
                    static_cast<std::streamsize>(part));
            const auto got = static_cast<size_t>(in.gcount());
            bytes->resize(bytes->size() - part + got);
            if (got < part) return false;
            count -= got;
        }
        return count == 0;
    };
    // Only as far as the header and the track chunks reach: what follows the last chunk (a hole
    // of gigabytes, say) is never read.
    // A header is six bytes; one that claims more than a megabyte starts no chunk worth reading.
    if (take(8) && tagAt(*bytes, 0, "MThd") && bigEndian(*bytes, 4) <= (1u << 20) &&
        take(bigEndian(*bytes, 4))) {
        for (size_t at = bytes->size(); take(8) && tagAt(*bytes, at, "MTrk"); at = bytes->size()) {
            if (!take(bigEndian(*bytes, at + 4))) break;
        }
    }
    return !in.bad();
}

std::vector<SmfChunk> trackChunks(const std::vector<uint8_t>& bytes) {
    std::vector<SmfChunk> chunks;
    if (bytes.size() < 14 || !tagAt(bytes, 0, "MThd")) return chunks;
    size_t at = 8 + static_cast<size_t>(bigEndian(bytes, 4));
    while (at >= 8 && tagAt(bytes, at, "MTrk")) {
        const uint32_t length = bigEndian(bytes, at + 4);
        const size_t begin = at + 8;
        const size_t end = length > bytes.size() - begin ? bytes.size() : begin + length;
        chunks.push_back({begin, end});
        at = begin + length;
        if (at < begin) break;  // a length that wraps
    }
    return chunks;
}

uint32_t ChunkEvents::varLen() {
    uint32_t value = 0;
    for (int i = 0; i < 4 && at_ < end_; ++i) {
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
