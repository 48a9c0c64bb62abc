// qxOpenSMF: replaces a song with the contents of a Standard MIDI File, formats 0 and 1 alike.
// Every track chunk with a channel message becomes a track with one part at the song's start;
// chunks of meta events only (a conductor chunk) give their tempo, time signatures and name to
// the song and to the next track instead.
#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/song_operations.h"
#include "timebase/chunk_type.h"
#include "timebase/smf_stream.h"
#include "timebase/song_file.h"
#include "timebase/tick_rescale.h"
#include "timebase/timebase_methods.h"
#include "timebase/track_event_reader.h"

namespace timebase {

namespace {

constexpr moa::HostResult kNotMidiFile = 4;
constexpr uint32_t kHeaderFieldsLength = 6;

bool readChunkType(moa::HostStream* stream, char (&type)[4]) {
    return readBytes(stream, type, 4);
}

bool isType(const char (&type)[4], const char* expected) {
    return std::memcmp(type, expected, 4) == 0;
}

moa::HostResult appendPart(const frame::HostValues& lingo, song::SongState& song,
                           int32_t trackNumber, ChunkEvents& chunk) {
    frame::OwnedValue position = lingo.newList();
    for (const int32_t element : {0, 1, 1, 0})
        lingo.appendInt(position.get(), element);
    frame::OwnedValue part = lingo.newList();
    // The chunk's list goes into the part as it is: nothing else holds it.
    if (lingo.append(part.get(), position.get()) != moa::kOk ||
        lingo.append(part.get(), chunk.list.get()) != moa::kOk) {
        return moa::kErrNoMemory;
    }
    frame::OwnedValue partList = lingo.at(&song.tracks, trackNumber);
    return lingo.append(partList.get(), part.get());
}

// Reads one track chunk's events after its type. Returns 0, or kNotMidiFile when the chunk length
// or an event cannot be read, or kErrNoMemory when an event could not be stored.
moa::HostResult readTrackChunk(const frame::HostValues& lingo, song::SongState& song,
                               int32_t trackNumber, ChunkEvents& chunk) {
    moa::HostStream* stream = song.base.stream;
    uint32_t length = 0;
    if (!readBigEndian32(stream, &length)) return kNotMidiFile;
    // A length of 2^31 or more counts as negative: no events.
    int64_t remaining = static_cast<int32_t>(length);
    uint32_t fileTick = 0;  // wraps like the 32-bit sum it is
    while (remaining > 0) {
        const VariableLength delta = readVarLen(stream);
        fileTick += delta.value;
        remaining -= delta.byteCount;
        if (remaining <= 0) break;
        const int32_t consumed =
            readTrackEvent(song, static_cast<int32_t>(fileTick), trackNumber, chunk);
        if (chunk.storeFailed) return moa::kErrNoMemory;
        if (consumed == 0) return kNotMidiFile;
        remaining -= consumed;
    }
    return moa::kOk;
}

moa::HostResult readSongFile(const frame::HostValues& lingo, song::SongState& song,
                             const moa::LingoValue* path, ChunkEvents& chunk) {
    moa::HostResult result = openSongFile(song, path);
    if (result != moa::kOk) return result;
    moa::HostStream* stream = song.base.stream;

    char type[4];
    uint32_t headerLength = 0;
    if (!readChunkType(stream, type) || !readBigEndian32(stream, &headerLength)) {
        return kNotMidiFile;
    }
    if (!isType(type, "MThd")) return kNotMidiFile;
    uint16_t format = 0;
    uint16_t trackChunks = 0;
    uint16_t division = 0;
    readBigEndian16(stream, &format);
    readBigEndian16(stream, &trackChunks);
    if (readBigEndian16(stream, &division)) {
        engine::ownFileReader().fileDivision = static_cast<int16_t>(division);
        if (!divisionIsUsable(engine::instance().reader.fileDivision)) return kNotMidiFile;
    }
    if (headerLength > kHeaderFieldsLength) seekBy(stream, headerLength - kHeaderFieldsLength);

    int32_t trackNumber = 0;
    bool newTrackWanted = true;
    for (;;) {
        if (!readChunkType(stream, type)) break;
        // A chunk of a type this reader does not know is passed over by its length, as if it
        // were not there; one cut short, or reaching past the file's end, ends the reading.
        if (isSkippedChunkType(reinterpret_cast<const uint8_t*>(type))) {
            uint32_t length = 0;
            if (!readBigEndian32(stream, &length)) break;
            seekBy(stream, length);
            continue;
        }
        if (!isType(type, "MTrk")) break;
        if (newTrackWanted) {
            ++trackNumber;
            // As written, a channel keeps the volume it has until the file sets one, and the
            // track's volume, sent when the song starts, is that volume.
            const int32_t volume = engine::instance().reader.keepsEventsAsWritten
                                       ? song::kDefaultChannelVolume
                                       : song::kFullTrackVolume;
            if (song::appendTrack(song, volume, 0, 0, trackNumber, nullptr) != moa::kOk)
                return moa::kErrNoMemory;
        }
        song.chunkChannel = -1;
        chunk.list = lingo.newList();
        chunk.count = 0;
        chunk.noteLengths.startChunk();

        result = readTrackChunk(lingo, song, trackNumber, chunk);
        if (result != moa::kOk) return result;

        if (song.timeSignatureGate > 1) song.timeSignatureGate = 0;
        newTrackWanted = song.chunkChannel >= 0;
        if (song.chunkChannel >= 0 && appendPart(lingo, song, trackNumber, chunk) != moa::kOk)
            return moa::kErrNoMemory;
    }
    return moa::kOk;
}

}  // namespace

HostResult qxOpenSMF(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);

    song::stopSong(m.song, true);
    m.song.timeSignatureGate = 1;
    std::fill(std::begin(m.song.bankMsb), std::end(m.song.bankMsb), song::kNoBank);
    std::fill(std::begin(m.song.bankLsb), std::end(m.song.bankLsb), song::kNoBank);
    std::fill(std::begin(m.song.channelProgram), std::end(m.song.channelProgram), song::kNoProgram);
    ChunkEvents chunk(m.lingo);
    song::resetSong(m.song);

    const moa::HostResult result = readSongFile(m.lingo, m.song, m.arg(2), chunk);
    m.lingo.setResultInt(m.call, result);

    chunk.list.reset();
    if (instance.stream != nullptr) {
        instance.stream->Release();
        instance.stream = nullptr;
    }
    return moa::kOk;
}

}  // namespace timebase
