#include "timebase/track_event_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "timebase/smf_stream.h"
#include "timebase/tick_rescale.h"

namespace timebase {

namespace {

constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint32_t kLongestTrackName = 255;

int32_t byteCount(int64_t count) {
    return song::saturateToInt32(count);
}

frame::OwnedValue trackProperties(const frame::HostValues& lingo, song::SongState& song,
                                  int32_t trackNumber) {
    return lingo.at(&song.trackProperties, trackNumber);
}

void appendEntry(const frame::HostValues& lingo, moa::LingoValue* list,
                 std::initializer_list<int32_t> numbers) {
    frame::OwnedValue entry = lingo.newList();
    for (const int32_t number : numbers)
        lingo.appendInt(entry.get(), number);
    lingo.append(list, entry.get());
}

int32_t bpmOfMicrosecondsPerQuarter(uint32_t microseconds) {
    if (microseconds == 0) microseconds = 1;
    const float bpm = static_cast<float>(60000000.0 / static_cast<double>(microseconds));
    return song::truncateToInt32(bpm + 0.5f);
}

void setTrackName(const frame::HostValues& lingo, song::SongState& song, int32_t trackNumber,
                  const char* name) {
    frame::OwnedValue text = lingo.newText(name);
    if (song.chunkChannel >= 0) {
        frame::OwnedValue track = trackProperties(lingo, song, trackNumber);
        lingo.setProp(track.get(), "name", text.get());
        return;
    }
    // No channel yet: the name waits for the chunk's first channel message, or the next chunk's.
    if (song.pendingTrackName.bits != 0) lingo.values()->ReleaseValue(&song.pendingTrackName);
    song.pendingTrackName = text.release();
}

// Meta event after its status byte. Returns the bytes taken after the status byte, 0 on a failed
// read.
int64_t readMetaEvent(song::SongState& song, int32_t tick, int32_t trackNumber) {
    moa::HostStream* stream = song.base.stream;
    const frame::HostValues lingo(song.base);
    uint8_t type = 0;
    if (!readByte(stream, &type)) return 0;
    const VariableLength length = readVarLen(stream);
    const int64_t header = 1 + static_cast<int64_t>(length.byteCount);
    switch (type) {
        case kMetaTempo: {
            // A file in SMPTE time gives every event its place in real time; its ticks already
            // became song ticks at the default tempo (see rescaleTick). A tempo entry from it would
            // stretch those ticks a second time, so a note one second in would sound at two
            // seconds under a 60 bpm event. Such a file's tempo events are read past, not stored.
            if (divisionIsSmpte(engine::instance().reader.fileDivision)) {
                seekBy(stream, length.value);
                break;
            }
            // Every byte is read; a longer field keeps its last four.
            uint32_t microseconds = 0;
            for (uint32_t i = 0; i < length.value; ++i) {
                uint8_t byte = 0;
                if (!readByte(stream, &byte)) return 0;
                microseconds = microseconds << 8 | byte;
            }
            const int32_t bpm = bpmOfMicrosecondsPerQuarter(microseconds);
            // Read as written, the entry also keeps the file's exact length of a quarter, which
            // the tempo map plays in place of the whole bpm.
            if (engine::instance().reader.keepsEventsAsWritten && microseconds > 0 &&
                microseconds <= static_cast<uint32_t>(song::kInt32Max)) {
                appendEntry(lingo, &song.tempoList,
                            {tick, bpm, static_cast<int32_t>(microseconds)});
            } else {
                appendEntry(lingo, &song.tempoList, {tick, bpm});
            }
            break;
        }
        case kMetaTimeSignature: {
            if (song.timeSignatureGate == 0) {
                seekBy(stream, length.value);
                break;
            }
            uint8_t numerator = 0;
            uint8_t denominatorPower = 0;
            if (!readByte(stream, &numerator)) return 0;
            song.timeSignatureGate = 2;
            if (!readByte(stream, &denominatorPower)) return 0;
            const int32_t denominator = static_cast<int32_t>((1u << (denominatorPower % 32)) % 256);
            appendEntry(lingo, &song.timeSignatureList, {tick, numerator, denominator});
            // A field shorter than two bytes moves back, so the next event starts where it should.
            seekBy(stream, static_cast<int64_t>(length.value) - 2);
            break;
        }
        case kMetaTrackName: {
            const uint32_t used = std::min(length.value, kLongestTrackName);
            char name[kLongestTrackName + 1] = {};
            if (used > 0 && !readBytes(stream, name, static_cast<int32_t>(used))) return 0;
            name[used] = '\0';  // the name ends at its first zero byte anyway
            setTrackName(lingo, song, trackNumber, name);
            seekBy(stream, static_cast<int64_t>(length.value) - used);
            break;
        }
        default:
            seekBy(stream, length.value);
            break;
    }
    return header + length.value;
}

// The channel (0-15) a message of the file plays on: MIDI channel 1 is kept on channel 16,
// unless the host keeps it where it is.
int32_t placedChannel(int32_t status) {
    const int32_t nibble = status & song::kStatusChannelMask;
    return nibble == 0 && !engine::instance().reader.keepsChannelOne ? song::kMidiChannels - 1
                                                                     : nibble;
}

// The chunk's first channel message fixes its channel; a waiting name goes to the track now.
void takeChunkChannel(const frame::HostValues& lingo, song::SongState& song, int32_t trackNumber,
                      uint8_t status) {
    const int32_t nibble = placedChannel(status);
    frame::OwnedValue track = trackProperties(lingo, song, trackNumber);
    lingo.setPropInt(track.get(), "channel", nibble + 1);
    // A chunk that continues an earlier one's channel without a program change of its own plays
    // with the program that channel already has: its track takes that program, so starting the
    // song does not set the channel back to program 0.
    if (song.channelProgram[nibble] != song::kNoProgram)
        lingo.setPropInt(track.get(), "programchange", song.channelProgram[nibble]);
    song.chunkChannel = nibble;
    if (lingo.kind(&song.pendingTrackName) == moa::kKindString) {
        lingo.setProp(track.get(), "name", &song.pendingTrackName);
        lingo.values()->ReleaseValue(&song.pendingTrackName);
        frame::OwnedValue empty = lingo.newList();
        song.pendingTrackName = empty.release();
    }
}

// An integer element, from the chunk's small integers when it is one of them.
moa::HostResult setIntAt(const frame::HostValues& lingo, const ChunkEvents& chunk,
                         moa::LingoValue* list, int32_t index, int32_t number) {
    if (const moa::LingoValue* small = chunk.smallInteger(number)) {
        return lingo.setAt(list, index, small);
    }
    return lingo.setIntAt(list, index, number);
}

void storeEvent(const frame::HostValues& lingo, ChunkEvents& chunk, int32_t tick, int32_t status,
                int32_t data1, int32_t data2, bool withLength) {
    // Setting the last element first sizes the list once (setting past the end pads it, as
    // setAt does in Lingo); appending one by one would regrow it for every element, and the
    // events are nearly all the memory a song takes.
    frame::OwnedValue event = lingo.newList();
    // Only the sizing and the append can run out of memory; an event lost there fails the load
    // rather than leave a song that silently lacks it.
    const moa::HostResult sized = withLength ? setIntAt(lingo, chunk, event.get(), 5, 0)
                                             : setIntAt(lingo, chunk, event.get(), 4, data2);
    setIntAt(lingo, chunk, event.get(), 1, tick);
    setIntAt(lingo, chunk, event.get(), 2, status);
    setIntAt(lingo, chunk, event.get(), 3, data1);
    if (withLength) setIntAt(lingo, chunk, event.get(), 4, data2);
    if (sized != moa::kOk || lingo.append(chunk.list.get(), event.get()) != moa::kOk) {
        chunk.storeFailed = true;
        return;
    }
    ++chunk.count;
}

void setNoteLength(const frame::HostValues& lingo, ChunkEvents& chunk, int32_t eventIndex,
                   int32_t length) {
    if (length == 0) return;  // already 0
    frame::OwnedValue event = lingo.at(chunk.list.get(), eventIndex);
    setIntAt(lingo, chunk, event.get(), 5, length);
}

}  // namespace

int32_t controllerFilterBit(int32_t controller) {
    // Coarse controllers 1..13 and their fine partners 33..45 share a group; then the switches.
    static constexpr int8_t kCoarseBits[14] = {-1, 0, 1, -1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10};
    if (controller >= 0 && controller <= 13) return kCoarseBits[controller];
    if (controller >= 32 && controller <= 45) return kCoarseBits[controller - 32];
    if (controller >= 64 && controller <= 69) return 11 + (controller - 64);
    return -1;
}

int32_t readTrackEvent(song::SongState& song, int32_t fileTick, int32_t trackNumber,
                       ChunkEvents& chunk) {
    moa::HostStream* stream = song.base.stream;
    const engine::Engine& engine = engine::instance();
    const frame::HostValues lingo(song.base);
    const int32_t tick = rescaleTick(fileTick);

    uint8_t first = 0;
    if (!readByte(stream, &first)) return 0;
    int64_t count = 0;
    uint8_t status = first;
    // Running status: the byte is already the first data byte; keeping it is the same as giving
    // it back to the stream and reading it again.
    const bool running = first < song::kNoteOff;
    if (running) {
        status = engine.reader.runningStatus;
    } else {
        count = 1;
    }

    if (status == song::kSystemExclusive || status == song::kEndOfExclusive) {
        const VariableLength length = readVarLen(stream);
        seekBy(stream, length.value);
        return byteCount(count + length.byteCount + length.value);
    }
    if (status == song::kMetaEvent) {
        const int64_t meta = readMetaEvent(song, tick, trackNumber);
        return meta == 0 ? 0 : byteCount(count + meta);
    }
    if (status > song::kSystemExclusive)
        return byteCount(count);  // other system messages carry no data here

    if (tick > song.lastEventTick) song.lastEventTick = tick;
    if (song.chunkChannel < 0) takeChunkChannel(lingo, song, trackNumber, status);
    // As written, a message keeps its own channel; in the song model, the chunk's.
    const bool asWritten = engine.reader.keepsEventsAsWritten;
    const int32_t channel = asWritten ? placedChannel(status) : song.chunkChannel;
    engine::ownFileReader().runningStatus =
        static_cast<uint8_t>((status & song::kStatusKindMask) | channel);
    status = engine.reader.runningStatus;

    uint8_t data1 = first;
    const int32_t kind = status & song::kStatusKindMask;
    switch (kind) {
        case song::kNoteOff:
        case song::kNoteOn:
        case song::kPolyPressure:
        case song::kControlChange:
        case song::kPitchBend: {
            // Both data bytes in one read when the status byte was present: when either is
            // missing the event fails all the same.
            uint8_t data[2] = {first, 0};
            if (running ? !readByte(stream, &data[1]) : !readBytes(stream, data, 2)) return 0;
            data1 = data[0];
            const uint8_t data2 = data[1];
            count += 2;
            if (kind == song::kControlChange) {
                const bool bank = data1 == song::kBankSelectMsb || data1 == song::kBankSelectLsb;
                if (data1 == song::kBankSelectMsb) song.bankMsb[channel] = data2;
                if (data1 == song::kBankSelectLsb) song.bankLsb[channel] = data2;
                if (bank) {
                    if (asWritten) storeEvent(lingo, chunk, tick, status, data1, data2, true);
                    return byteCount(count);
                }
                const int32_t bit = controllerFilterBit(data1);
                if (bit >= 0 && (engine.reader.controllerFilterMask >> bit & 1u) != 0) {
                    return byteCount(count);
                }
            }
            const bool noteOff = kind == song::kNoteOff || (kind == song::kNoteOn && data2 == 0);
            const int32_t storedStatus = noteOff ? song::kNoteOff + channel : status;
            storeEvent(lingo, chunk, tick, storedStatus, data1, data2, true);
            // As written, a chunk holds notes of several channels: each pairs on its own.
            const auto key = static_cast<uint16_t>(data1 + (asWritten ? channel * 256 : 0));
            if (noteOff) {
                chunk.noteLengths.noteOff(tick, key, [&](int32_t eventIndex, int32_t length) {
                    setNoteLength(lingo, chunk, eventIndex, length);
                });
            } else if (kind == song::kNoteOn) {
                chunk.noteLengths.noteOn(chunk.count, tick, key);
            }
            return byteCount(count);
        }
        case song::kChannelPressure:
            if (!running && !readByte(stream, &data1)) return 0;
            count += 1;
            storeEvent(lingo, chunk, tick, status, data1, 0, false);
            return byteCount(count);
        case song::kProgramChange: {
            if (!running && !readByte(stream, &data1)) return 0;
            count += 1;
            song.channelProgram[channel] = data1;
            // As written the change plays where it is; the track's own program (sent when the
            // song starts) is still its channel's last, as in the song model.
            if (asWritten) {
                storeEvent(lingo, chunk, tick, status, data1, 0, false);
                if (channel != song.chunkChannel) return byteCount(count);
            }
            frame::OwnedValue track = trackProperties(lingo, song, trackNumber);
            lingo.setPropInt(track.get(), "programchange", data1);
            if (song.bankMsb[channel] != song::kNoBank && song.bankLsb[channel] != song::kNoBank) {
                lingo.setPropInt(track.get(), "msb", song.bankMsb[channel]);
                lingo.setPropInt(track.get(), "lsb", song.bankLsb[channel]);
            }
            return byteCount(count);
        }
        default:
            // A running status that is no channel status, such as the 0 before any message.
            return byteCount(count);
    }
}

}  // namespace timebase
