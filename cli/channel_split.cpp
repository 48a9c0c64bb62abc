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
#include "cli/smf_writer.h"

namespace cli {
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
    SmfWriterSong song;
    // The division word as it is (an SMPTE one too), and no conductor chunk: every meta event
    // stays in the chunk it was in, where the loader looks for it.
    song.division = static_cast<int16_t>(bytes[12] << 8 | bytes[13]);
    song.conductor = false;
    int running = 0;  // carried from chunk to chunk, as the loader carries it
    for (const SmfChunk& chunk : chunks) {
        std::vector<SmfWriterEvent> byChannel[16];
        std::vector<SmfWriterEvent> rest;  // meta and system exclusive, with the first channel
        std::string name;
        int first = -1;
        int64_t tick = 0;
        ChunkEvents events(bytes, chunk, running);
        SmfEvent event;
        while (events.next(&event)) {
            tick += event.delta;
            if (event.status == 0xFF && event.metaType == 0x2F) break;
            SmfWriterEvent timed{tick, {static_cast<uint8_t>(event.status)}};
            if (event.status == 0xFF) {
                timed.bytes.push_back(static_cast<uint8_t>(event.metaType));
                if (event.metaType == 0x03 && name.empty())
                    name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(event.dataBegin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(event.dataEnd));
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
            song.tracks.emplace_back().events = std::move(rest);
            continue;
        }
        // The first channel keeps the chunk's own events in their order.
        SmfWriterTrack lead;
        size_t r = 0;
        for (SmfWriterEvent& timed : byChannel[first]) {
            while (r < rest.size() && rest[r].tick <= timed.tick)
                lead.events.push_back(std::move(rest[r++]));
            lead.events.push_back(std::move(timed));
        }
        while (r < rest.size())
            lead.events.push_back(std::move(rest[r++]));
        song.tracks.push_back(std::move(lead));
        for (int channel = 0; channel < 16; ++channel) {
            if (channel == first || byChannel[channel].empty()) continue;
            SmfWriterTrack& own = song.tracks.emplace_back();
            own.name =
                (name.empty() ? std::string() : name + " ") + "ch " + std::to_string(channel + 1);
            own.events = std::move(byChannel[channel]);
        }
    }
    if (song.tracks.size() > 0xFFFF) {
        *error = "too many tracks once split";
        return false;
    }
    const std::vector<uint8_t> file = smfBytes(song);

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
