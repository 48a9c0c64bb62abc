#include "cli/channel_split.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/smf_chunk_reader.h"

namespace cli {
namespace {

struct Timed {
    uint64_t tick;
    std::vector<uint8_t> bytes;  // the whole event, status included
};

void putVarLen(std::vector<uint8_t>& out, uint64_t value) {
    value = std::min<uint64_t>(value, 0x0FFFFFFF);
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    while (n-- > 1)
        out.push_back(groups[n] | 0x80);
    out.push_back(groups[0]);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t>& file, const std::vector<Timed>& events) {
    std::vector<uint8_t> body;
    uint64_t last = 0;
    for (const Timed& event : events) {
        putVarLen(body, event.tick - last);
        last = event.tick;
        body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
}

Timed nameEvent(const std::string& name) {
    Timed event{0, {0xFF, 0x03}};
    putVarLen(event.bytes, name.size());
    event.bytes.insert(event.bytes.end(), name.begin(), name.end());
    return event;
}

}  // namespace

bool writeChannelSplitCopy(const std::string& path, std::string* copy, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, &bytes)) {
        *error = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    const std::vector<SmfChunk> chunks = trackChunks(bytes);
    // Nothing to split (no header, or no track chunk where the loader looks for one): the file
    // is loaded as it is, so that the split says of it what the load alone says.
    copy->clear();
    if (chunks.empty()) return true;
    std::vector<std::vector<Timed>> outChunks;
    int running = 0;  // carried from chunk to chunk, as the loader carries it
    for (const SmfChunk& chunk : chunks) {
        std::vector<Timed> byChannel[16];
        std::vector<Timed> rest;  // meta and system exclusive, with the first channel
        std::string name;
        int first = -1;
        uint64_t tick = 0;
        ChunkEvents events(bytes, chunk, running);
        SmfEvent event;
        while (events.next(&event)) {
            tick += event.delta;
            if (event.status == 0xFF && event.metaType == 0x2F) break;
            Timed timed{tick, {static_cast<uint8_t>(event.status)}};
            if (event.status == 0xFF) {
                timed.bytes.push_back(static_cast<uint8_t>(event.metaType));
                putVarLen(timed.bytes, event.dataEnd - event.dataBegin);
                if (event.metaType == 0x03 && name.empty())
                    name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(event.dataBegin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(event.dataEnd));
            } else if (event.status >= 0xF0) {
                putVarLen(timed.bytes, event.dataEnd - event.dataBegin);
            }
            timed.bytes.insert(timed.bytes.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(event.dataBegin),
                               bytes.begin() + static_cast<std::ptrdiff_t>(event.dataEnd));
            if (event.status >= 0xF0) {
                rest.push_back(std::move(timed));
                continue;
            }
            const int channel = event.status & 0x0F;
            if (first < 0) first = channel;
            byChannel[channel].push_back(std::move(timed));
        }
        running = events.runningStatus();
        if (first < 0) {
            outChunks.push_back(std::move(rest));
            continue;
        }
        // The first channel keeps the chunk's own events in their order.
        std::vector<Timed> lead;
        size_t r = 0;
        for (Timed& timed : byChannel[first]) {
            while (r < rest.size() && rest[r].tick <= timed.tick)
                lead.push_back(std::move(rest[r++]));
            lead.push_back(std::move(timed));
        }
        while (r < rest.size())
            lead.push_back(std::move(rest[r++]));
        outChunks.push_back(std::move(lead));
        for (int channel = 0; channel < 16; ++channel) {
            if (channel == first || byChannel[channel].empty()) continue;
            std::vector<Timed> own;
            own.push_back(nameEvent((name.empty() ? std::string() : name + " ") + "ch " +
                                    std::to_string(channel + 1)));
            for (Timed& timed : byChannel[channel])
                own.push_back(std::move(timed));
            outChunks.push_back(std::move(own));
        }
    }
    if (outChunks.size() > 0xFFFF) {
        *error = "too many tracks once split";
        return false;
    }
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBigEndian(file, static_cast<uint32_t>(outChunks.size()), 2);
    file.push_back(bytes[12]);  // the division, unchanged
    file.push_back(bytes[13]);
    for (const std::vector<Timed>& chunk : outChunks)
        putChunk(file, chunk);

    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/quill-split-XXXXXX";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *error = std::string("cannot make a copy with its channels split: ") + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < file.size()) {
        const ssize_t n = ::write(fd, file.data() + written, file.size() - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            *error = std::string("cannot write the split copy: ") + std::strerror(errno);
            ::close(fd);
            std::remove(pattern.data());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        *error = std::string("cannot write the split copy: ") + std::strerror(errno);
        std::remove(pattern.data());
        return false;
    }
    *copy = pattern.data();
    return true;
}

SongFile::~SongFile() {
    if (!copy_.empty()) std::remove(copy_.c_str());
}

bool SongFile::open(const std::string& path, bool split, std::string* error) {
    path_ = path;
    if (!split) return true;
    if (!writeChannelSplitCopy(path, &copy_, error)) return false;
    if (!copy_.empty()) path_ = copy_;
    return true;
}

}  // namespace cli
