#include "cli/model_flattening.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "cli/smf_chunk_reader.h"
#include "cli/text_layout.h"

namespace cli {
ModelFlattening readFlattening(const std::string& path) {
    ModelFlattening result;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, &bytes) || bytes.size() < 14) return result;
    const std::vector<SmfChunk> chunks = trackChunks(bytes);
    result.read = !chunks.empty();
    int running = 0;  // carried from chunk to chunk, as the loader carries it
    for (const SmfChunk& chunk : chunks) {
        ChunkEvents events(bytes, chunk, running);
        FlattenedTrack track;
        SmfEvent event;
        while (events.next(&event)) {
            if (event.status == 0xFF && event.metaType == 0x51 &&
                event.dataEnd - event.dataBegin == 3) {
                const uint32_t us = static_cast<uint32_t>(bytes[event.dataBegin]) << 16 |
                                    static_cast<uint32_t>(bytes[event.dataBegin + 1]) << 8 |
                                    bytes[event.dataBegin + 2];
                ++result.tempos;
                if (us > 0) {
                    const double bpm = 60000000.0 / us;
                    const double off = std::fabs(bpm - std::round(bpm));
                    if (off >= 0.005) {  // finer is the file's own microsecond grid
                        ++result.roundedTempos;
                        result.largestRounding = std::max(result.largestRounding, off);
                    }
                }
            }
            if (event.status >= 0xF0) continue;
            track.channels = static_cast<uint16_t>(track.channels | 1u << (event.status & 0x0F));
            if ((event.status & 0xF0) == 0xC0) ++track.programChanges;
        }
        running = events.runningStatus();
        if (track.channels != 0) {
            track.number = static_cast<int>(result.tracks.size()) + 1;
            result.tracks.push_back(track);
        }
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

std::string ModelFlattening::summary(bool played) const {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (const int n = played ? 0 : multiChannelTracks(); n > 0)
        add(counted(n, "track") + " " + (n == 1 ? "plays" : "play") + " several channels as one");
    if (const int n = played ? 0 : reprogrammedTracks(); n > 0)
        add(counted(n, "track") + " " + (n == 1 ? "changes" : "change") +
            " program (only the last is kept)");
    // Played, the file's exact tempos are heard.
    if (const int n = played ? 0 : roundedTempos; n > 0)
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
