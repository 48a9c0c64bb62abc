// Writes the demo song: eight bars in three parts (piano, bass, drums) at 100 bpm, as a format 1
// Standard MIDI File with a conductor chunk. Usage: make-demo-song OUT.mid
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kDivision = 480;
constexpr int kBar = 4 * kDivision;

struct TimedMessage {
    int tick;
    std::vector<uint8_t> bytes;
};

void putVarLen(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> chunk(std::vector<TimedMessage> messages) {
    std::vector<uint8_t> body;
    int last = 0;
    for (const auto& m : messages) {
        putVarLen(body, static_cast<uint32_t>(m.tick - last));
        last = m.tick;
        body.insert(body.end(), m.bytes.begin(), m.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> out{'M', 'T', 'r', 'k'};
    putBigEndian(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<TimedMessage> named(const std::string& name) {
    std::vector<uint8_t> meta{0xFF, 0x03, static_cast<uint8_t>(name.size())};
    meta.insert(meta.end(), name.begin(), name.end());
    return {{0, meta}};
}

void note(std::vector<TimedMessage>& track, int channel, int tick, int length, int pitch,
          int velocity) {
    track.push_back({tick,
                     {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(pitch),
                      static_cast<uint8_t>(velocity)}});
    track.push_back(
        {tick + length, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(pitch), 0x40}});
}

// Events of one chunk must be in time order; note-offs sort before note-ons at equal ticks.
void sortByTime(std::vector<TimedMessage>& track, size_t from) {
    std::stable_sort(track.begin() + static_cast<long>(from), track.end(),
                     [](const TimedMessage& a, const TimedMessage& b) {
                         if (a.tick != b.tick) return a.tick < b.tick;
                         return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) != 0x80;
                     });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-song OUT.mid\n");
        return 2;
    }

    // Conductor: name, 4/4, 100 bpm (600000 microseconds per quarter note).
    auto conductor = named("Quill demo");
    conductor.push_back({0, {0xFF, 0x58, 0x04, 4, 2, 24, 8}});
    conductor.push_back({0, {0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0}});

    // Chords of a I-vi-IV-V progression in C, twice.
    const int roots[8] = {48, 45, 41, 43, 48, 45, 41, 43};
    const int thirds[8] = {4, 3, 4, 4, 4, 3, 4, 4};

    auto piano = named("Piano");
    piano.push_back({0, {0xC0, 0}});
    piano.push_back({0, {0xB0, 7, 100}});
    size_t pianoFrom = piano.size();
    const int melody[32] = {76, 74, 72, 74, 76, 76, 76, 79, 72, 71, 69, 71, 72, 72, 72, 76,
                            77, 76, 74, 72, 69, 72, 77, 81, 79, 77, 76, 74, 71, 74, 79, 83};
    for (int bar = 0; bar < 8; ++bar) {
        const int root = roots[bar] + 12;
        for (int beat = 0; beat < 4; ++beat) {
            int t = bar * kBar + beat * kDivision;
            note(piano, 0, t, kDivision - 40, melody[(bar % 8) * 4 + beat], 96);
        }
        note(piano, 0, bar * kBar, kBar - 60, root, 64);
        note(piano, 0, bar * kBar, kBar - 60, root + thirds[bar], 64);
        note(piano, 0, bar * kBar, kBar - 60, root + 7, 64);
    }
    note(piano, 0, 8 * kBar, 2 * kBar, 72, 90);
    note(piano, 0, 8 * kBar, 2 * kBar, 60, 70);
    sortByTime(piano, pianoFrom);

    auto bass = named("Bass");
    bass.push_back({0, {0xC1, 33}});
    size_t bassFrom = bass.size();
    for (int bar = 0; bar < 8; ++bar) {
        for (int beat = 0; beat < 4; beat += 2) {
            int pitch = roots[bar] - 12 + (beat == 2 ? 7 : 0);
            note(bass, 1, bar * kBar + beat * kDivision, 2 * kDivision - 60, pitch, 100);
        }
    }
    note(bass, 1, 8 * kBar, 2 * kBar, 36, 100);
    sortByTime(bass, bassFrom);

    auto drums = named("Drums");
    size_t drumsFrom = drums.size();
    for (int bar = 0; bar < 8; ++bar) {
        for (int eighth = 0; eighth < 8; ++eighth) {
            int t = bar * kBar + eighth * kDivision / 2;
            note(drums, 9, t, 100, 42, eighth % 2 == 0 ? 80 : 55);            // closed hi-hat
            if (eighth == 0 || eighth == 4) note(drums, 9, t, 100, 36, 110);  // kick
            if (eighth == 2 || eighth == 6) note(drums, 9, t, 100, 38, 100);  // snare
        }
    }
    note(drums, 9, 8 * kBar, 200, 49, 110);  // crash on the last chord
    sortByTime(drums, drumsFrom);

    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4};
    putBigEndian(file, kDivision, 2);
    for (auto* track : {&conductor, &piano, &bass, &drums}) {
        auto bytes = chunk(*track);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }

    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
