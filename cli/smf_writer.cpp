#include "cli/smf_writer.h"

#include <algorithm>
#include <cmath>

#include "timebase/variable_length.h"

namespace cli {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

using timebase::appendVarLen;
using timebase::kLongestVarLen;

// One track chunk's bytes from its events, sorted here.
class ChunkWriter {
  public:
    // Bytes that are none of the three kinds of event are left out.
    void add(int64_t tick, std::vector<uint8_t> bytes) {
        if (bytes.empty() || bytes[0] < 0x80) return;
        if (bytes[0] > 0xF0 && bytes[0] != 0xF7 && bytes[0] != 0xFF) return;
        if (bytes[0] == 0xFF && bytes.size() < 2) return;
        if (bytes[0] < 0xF0) {
            const uint8_t kind = bytes[0] & 0xF0;
            const size_t size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
            if (bytes.size() != size) return;
            for (size_t i = 1; i < size; ++i)
                if (bytes[i] >= 0x80) return;
        }
        events_.push_back({std::max<int64_t>(0, tick), std::move(bytes)});
    }

    std::vector<uint8_t> bytes() {
        std::stable_sort(
            events_.begin(), events_.end(),
            [](const SmfWriterEvent& a, const SmfWriterEvent& b) { return a.tick < b.tick; });
        std::vector<uint8_t> data;
        int64_t at = 0;
        uint8_t running = 0;
        for (const SmfWriterEvent& event : events_) {
            // A delta holds 28 bits: a longer pause goes in steps, each ended by an empty text.
            while (event.tick - at > kLongestVarLen) {
                appendVarLen(data, kLongestVarLen);
                data.insert(data.end(), {0xFF, 0x01, 0x00});
                at += kLongestVarLen;
                running = 0;
            }
            appendVarLen(data, static_cast<uint32_t>(event.tick - at));
            at = event.tick;
            const std::vector<uint8_t>& b = event.bytes;
            const uint8_t status = b[0];
            if (status == 0xFF) {
                data.push_back(0xFF);
                data.push_back(b[1]);
                appendVarLen(data, static_cast<uint32_t>(b.size() - 2));
                data.insert(data.end(), b.begin() + 2, b.end());
                running = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                data.push_back(status);
                appendVarLen(data, static_cast<uint32_t>(b.size() - 1));
                data.insert(data.end(), b.begin() + 1, b.end());
                running = 0;
            } else {
                if (status != running) data.push_back(status);
                running = status;
                data.insert(data.end(), b.begin() + 1, b.end());
            }
        }
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> chunk{'M', 'T', 'r', 'k'};
        put32(chunk, static_cast<uint32_t>(data.size()));
        chunk.insert(chunk.end(), data.begin(), data.end());
        return chunk;
    }

  private:
    std::vector<SmfWriterEvent> events_;
};

std::vector<uint8_t> meta(uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes{0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace

std::vector<uint8_t> smfBytes(const SmfWriterSong& song) {
    // Below 0 the word is an SMPTE division, written as it is.
    const int division =
        song.division < 0 ? std::max(song.division, -32768) : std::clamp(song.division, 1, 32767);
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    const size_t conductorChunks = song.conductor ? 1 : 0;
    const auto chunks =
        static_cast<uint16_t>(std::min<size_t>(song.tracks.size() + conductorChunks, 65535));
    file.push_back(static_cast<uint8_t>(chunks >> 8));
    file.push_back(static_cast<uint8_t>(chunks));
    file.push_back(static_cast<uint8_t>(division >> 8));
    file.push_back(static_cast<uint8_t>(division));

    ChunkWriter conductor;
    for (const SmfWriterTempo& tempo : song.tempos) {
        const double exact = tempo.bpm > 0 ? 60000000.0 / tempo.bpm : 500000.0;
        const auto us = static_cast<uint32_t>(std::clamp(std::round(exact), 1.0, 16777215.0));
        conductor.add(tempo.tick,
                      meta(0x51, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                                  static_cast<uint8_t>(us)}));
    }
    for (const SmfWriterMeter& meter : song.meters) {
        int power = 0;
        while (power < 7 && (1 << power) < meter.denominator)
            ++power;
        conductor.add(meter.tick,
                      meta(0x58, {static_cast<uint8_t>(std::clamp(meter.numerator, 1, 255)),
                                  static_cast<uint8_t>(power), 24, 8}));
    }
    std::vector<uint8_t> bytes;
    if (song.conductor) {
        bytes = conductor.bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }

    for (size_t t = 0; t + conductorChunks < chunks; ++t) {
        const SmfWriterTrack& track = song.tracks[t];
        ChunkWriter chunk;
        if (!track.name.empty())
            chunk.add(0, meta(0x03, std::vector<uint8_t>(track.name.begin(), track.name.end())));
        if (track.channel >= 0 && track.channel < 16 && track.program >= 0 && track.program < 128)
            chunk.add(0, {static_cast<uint8_t>(0xC0 | track.channel),
                          static_cast<uint8_t>(track.program)});
        for (const SmfWriterEvent& event : track.events)
            chunk.add(event.tick, event.bytes);
        bytes = chunk.bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

bool writeSmf(const SmfWriterSong& song, OutputFile& output, std::string* why) {
    const std::vector<uint8_t> bytes = smfBytes(song);
    output.write(bytes.data(), bytes.size());
    return output.commit(why);
}

bool writeSmfFile(const SmfWriterSong& song, const std::string& path, std::string* why,
                  OutputFile::Stopping stopping) {
    OutputFile output(path, stopping);
    return output.open(why) && writeSmf(song, output, why);
}

}  // namespace cli
