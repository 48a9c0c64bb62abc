#include "cli/model_flattening.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/text_layout.h"

namespace cli {
namespace {

uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The events of one track chunk, as far as they can be read.
class ChunkReader {
  public:
    ChunkReader(const std::vector<uint8_t>& bytes, size_t at, size_t end)
        : bytes_(bytes), at_(at), end_(end) {}
    bool more() const { return at_ < end_; }
    int byte() { return at_ < end_ ? bytes_[at_++] : -1; }
    void back() { --at_; }
    uint32_t varLen() {
        uint32_t value = 0;
        for (int i = 0; i < 4 && more(); ++i) {
            const int b = byte();
            value = (value << 7) | static_cast<uint32_t>(b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        return value;
    }
    void skip(uint32_t count) { at_ = count > end_ - at_ ? end_ : at_ + count; }
    size_t at() const { return at_; }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
};

}  // namespace

ModelFlattening readFlattening(const std::string& path) {
    ModelFlattening result;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' ||
        bytes[3] != 'd')
        return result;
    result.read = true;
    size_t at = 8 + static_cast<size_t>(bigEndian(bytes, 4));
    while (at >= 8 && at + 8 <= bytes.size() && bytes[at] == 'M' && bytes[at + 1] == 'T' &&
           bytes[at + 2] == 'r' && bytes[at + 3] == 'k') {
        const uint32_t length = bigEndian(bytes, at + 4);
        const size_t begin = at + 8;
        const size_t end = length > bytes.size() - begin ? bytes.size() : begin + length;
        ChunkReader r(bytes, begin, end);
        FlattenedTrack track;
        int running = 0;
        while (r.more()) {
            r.varLen();
            int status = r.byte();
            if (status < 0) break;
            if (status < 0x80) {
                if (running == 0) break;  // unreadable: the loader stops here too
                r.back();
                status = running;
            }
            if (status == 0xF0 || status == 0xF7) {
                r.skip(r.varLen());
                continue;
            }
            if (status == 0xFF) {
                const int type = r.byte();
                const uint32_t size = r.varLen();
                if (type == 0x51 && size == 3) {
                    const uint32_t us = static_cast<uint32_t>(r.byte()) << 16 |
                                        static_cast<uint32_t>(r.byte()) << 8 |
                                        static_cast<uint32_t>(r.byte());
                    ++result.tempos;
                    if (us > 0) {
                        const double bpm = 60000000.0 / us;
                        const double off = std::fabs(bpm - std::round(bpm));
                        if (off >= 0.005) {  // finer is the file's own microsecond grid
                            ++result.roundedTempos;
                            result.largestRounding = std::max(result.largestRounding, off);
                        }
                    }
                } else {
                    r.skip(size);
                }
                continue;
            }
            if (status > 0xF0) continue;
            running = status;
            track.channels = static_cast<uint16_t>(track.channels | 1u << (status & 0x0F));
            const int kind = status & 0xF0;
            if (kind == 0xC0) ++track.programChanges;
            r.byte();
            if (kind != 0xC0 && kind != 0xD0) r.byte();
        }
        if (track.channels != 0) {
            track.number = static_cast<int>(result.tracks.size()) + 1;
            result.tracks.push_back(track);
        }
        at = begin + length;
        if (at < begin) break;  // a length that wraps
    }
    return result;
}

int ModelFlattening::multiChannelTracks() const {
    int count = 0;
    for (const FlattenedTrack& track : tracks)
        if (std::popcount(track.channels) > 1) ++count;
    return count;
}

int ModelFlattening::reprogrammedTracks() const {
    int count = 0;
    for (const FlattenedTrack& track : tracks)
        if (track.programChanges > 1) ++count;
    return count;
}

std::string ModelFlattening::summary() const {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (const int n = multiChannelTracks(); n > 0)
        add(counted(n, "track") + " " + (n == 1 ? "plays" : "play") + " several channels as one");
    if (const int n = reprogrammedTracks(); n > 0)
        add(counted(n, "track") + " " + (n == 1 ? "changes" : "change") +
            " program (only the last is kept)");
    if (roundedTempos > 0)
        add(counted(roundedTempos, "tempo") + " " + (roundedTempos == 1 ? "is" : "are") +
            " rounded to whole bpm");
    return text;
}

std::vector<std::string> ModelFlattening::details() const {
    std::vector<std::string> lines;
    for (const FlattenedTrack& track : tracks) {
        std::string line;
        if (std::popcount(track.channels) > 1)
            line = "channels " + channelList(track.channels) + " of its chunk play as one";
        if (track.programChanges > 1)
            line += std::string(line.empty() ? "" : "; ") +
                    counted(track.programChanges, "program change") + ", the last kept";
        if (!line.empty()) lines.push_back("track " + std::to_string(track.number) + ": " + line);
    }
    if (roundedTempos > 0) {
        char text[128];
        std::snprintf(text, sizeof text, "%d of %d tempos rounded to whole bpm (at most %.2f bpm)",
                      roundedTempos, tempos, largestRounding);
        lines.push_back(text);
    }
    return lines;
}

std::string channelList(uint16_t channels) {
    std::string text;
    for (int c = 0; c < 16;) {
        if ((channels >> c & 1u) == 0) {
            ++c;
            continue;
        }
        int last = c;
        while (last + 1 < 16 && (channels >> (last + 1) & 1u) != 0)
            ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(c + 1) +
                (last > c ? "-" + std::to_string(last + 1) : "");
        c = last + 1;
    }
    return text;
}

}  // namespace cli
