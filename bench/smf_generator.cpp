#include "bench/smf_generator.h"

#include <algorithm>
#include <cstdio>

#include "timebase/variable_length.h"

namespace smfgen {

namespace {

class Writer {
  public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

    void byte(uint32_t value) { out_.push_back(static_cast<uint8_t>(value)); }
    void text(const char* value) {
        while (*value != '\0')
            byte(static_cast<uint8_t>(*value++));
    }
    void bigEndian(uint32_t value, int bytes) {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            byte(value >> shift);
    }
    void varLen(uint32_t value) { timebase::appendVarLen(out_, value); }
    // Starts a chunk; finishChunk fills in its length.
    void startChunk(const char* type) {
        text(type);
        lengthAt_ = out_.size();
        bigEndian(0, 4);
    }
    void finishChunk() {
        const uint32_t length = static_cast<uint32_t>(out_.size() - lengthAt_ - 4);
        for (int i = 0; i < 4; ++i)
            out_[lengthAt_ + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }

  private:
    std::vector<uint8_t>& out_;
    size_t lengthAt_ = 0;
};

// A small deterministic generator, the same numbers on every platform.
class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t next(uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

  private:
    uint32_t state_;
};

struct Track {
    Writer& writer;
    uint8_t lastStatus = 0;
    uint32_t lastTick = 0;

    void channel(uint32_t tick, uint8_t status, uint8_t data1, int data2) {
        writer.varLen(tick - lastTick);
        lastTick = tick;
        if (status != lastStatus) writer.byte(status);
        lastStatus = status;
        writer.byte(data1);
        if (data2 >= 0) writer.byte(static_cast<uint32_t>(data2));
    }
    void meta(uint32_t tick, uint8_t type, const std::vector<uint8_t>& data) {
        writer.varLen(tick - lastTick);
        lastTick = tick;
        writer.byte(0xFF);
        writer.byte(type);
        writer.varLen(static_cast<uint32_t>(data.size()));
        for (const uint8_t b : data)
            writer.byte(b);
    }
};

std::vector<uint8_t> textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

Generated generate(const Options& options) {
    Generated generated;
    Writer writer(generated.bytes);
    const int32_t chunks = std::max(options.noteChunks, 1);
    generated.bytes.reserve(static_cast<size_t>(options.events) * 3 + 1024);

    writer.text("MThd");
    writer.bigEndian(6, 4);
    writer.bigEndian(1, 2);
    writer.bigEndian(static_cast<uint32_t>(chunks + 1), 2);
    writer.bigEndian(options.division, 2);

    // Conductor: tempo 120, 4/4, a name, then a tempo change half way in.
    writer.startChunk("MTrk");
    {
        Track conductor{writer};
        conductor.meta(0, 0x03, textBytes("Conductor"));
        conductor.meta(0, 0x58, {4, 2, 24, 8});
        conductor.meta(0, 0x51, {0x07, 0xA1, 0x20});
        conductor.meta(options.division * 64u, 0x51, {0x09, 0x27, 0xC0});
        conductor.meta(options.division * 64u, 0x2F, {});
        generated.fileEvents += 5;
    }
    writer.finishChunk();

    Random random(options.seed);
    for (int32_t chunk = 0; chunk < chunks; ++chunk) {
        const int64_t quota = options.events / chunks + (chunk < options.events % chunks ? 1 : 0);
        const uint8_t channel = static_cast<uint8_t>(chunk % 16);
        writer.startChunk("MTrk");
        Track track{writer};
        track.meta(0, 0x03, textBytes("Track " + std::to_string(chunk + 1)));
        track.channel(0, 0xC0 | channel, static_cast<uint8_t>(chunk * 7 % 128), -1);
        generated.fileEvents += 2;
        uint32_t tick = 0;
        int64_t stored = 0;
        while (stored < quota) {
            if (options.controllerEvery > 0 && stored % options.controllerEvery == 0) {
                static constexpr uint8_t kControllers[] = {7, 10, 11, 1, 64};
                const uint8_t controller = kControllers[random.next(5)];
                track.channel(tick, 0xB0 | channel, controller, static_cast<int>(random.next(128)));
                ++stored;
                continue;
            }
            if (quota - stored < 2) {  // a last odd event: one more controller
                track.channel(tick, 0xB0 | channel, 11, 100);
                ++stored;
                continue;
            }
            const uint8_t note = static_cast<uint8_t>(36 + random.next(48));
            const uint32_t length = 30 + random.next(200);
            track.channel(tick, 0x90 | channel, note, static_cast<int>(1 + random.next(126)));
            track.channel(tick + length, 0x90 | channel, note, 0);
            tick += length + random.next(60);
            stored += 2;
            ++generated.noteOns;
        }
        generated.lastChannelTick = std::max(generated.lastChannelTick, track.lastTick);
        generated.storedEvents += stored;
        generated.fileEvents += stored;
        track.meta(track.lastTick, 0x2F, {});
        ++generated.fileEvents;
        writer.finishChunk();
    }
    return generated;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace smfgen
