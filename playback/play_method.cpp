// qxPlay: turns a song into the play queue, the metronome list and the transport values, sends
// each track's channel set-up and hands over to the player task.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "platform/large_pages.h"
#include "playback/channel_setup.h"
#include "playback/midi_io.h"
#include "playback/play_queue.h"
#include "playback/playback_methods.h"
#include "playback/player_task.h"
#include "playback/track_notes.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "song/song_operations.h"
#include "song/song_state.h"
#include "timebase/tempo_map.h"

namespace playback {

namespace {

// One queued event while the queue is built: its time, its message and its track.
struct PendingEvent {
    int32_t time;
    int32_t status;
    int32_t data1;
    int32_t data2;
    int32_t track;
};

// Stable order by time into the nodes of a new queue, times moved by -shift: ties keep reading
// order (track, part, event). A sort by digits of the time from the lowest, each pass in reading
// order, in as many passes of 11 bits as the song's span of times needs (two for a song of a
// million ticks); the last pass writes the nodes themselves. *lastRead is the last node of the
// last read event's time: where insertion one by one in reading order would have left the cursor.
std::vector<QueueNode> orderIntoNodes(std::vector<PendingEvent>& events, int32_t shift,
                                      int32_t lastReadTime, int64_t* lastRead) {
    static constexpr int kDigitBits = 11;
    static constexpr size_t kDigits = size_t{1} << kDigitBits;
    static constexpr int kMostPasses = (32 + kDigitBits - 1) / kDigitBits;
    const size_t size = events.size();
    *lastRead = 0;
    std::vector<QueueNode> nodes;
    if (size == 0) return nodes;
    int32_t first = events.front().time;
    int32_t last = first;
    bool ordered = true;
    for (size_t i = 0; i < size; ++i) {
        first = std::min(first, events[i].time);
        last = std::max(last, events[i].time);
        ordered = ordered && (i == 0 || events[i - 1].time <= events[i].time);
    }
    const auto offset = [first](const PendingEvent& e) {
        return static_cast<uint32_t>(static_cast<int64_t>(e.time) - first);
    };
    const auto span = static_cast<uint32_t>(static_cast<int64_t>(last) - first);
    int passes = 0;
    while (passes < kMostPasses && (span >> (passes * kDigitBits)) != 0)
        ++passes;
    if (ordered) passes = 0;
    // One more for the loop-end marker.
    nodes.reserve(size + 1);
    platform::adviseHugePages(nodes);
    nodes.resize(size);
    const auto node = [shift](const PendingEvent& e) {
        return QueueNode{e.time - shift, e.status, e.data1, e.data2, e.track};
    };
    if (passes == 0) {
        for (size_t i = 0; i < size; ++i)
            nodes[i] = node(events[i]);
    } else {
        std::vector<std::array<size_t, kDigits>> starts(static_cast<size_t>(passes));
        for (auto& counts : starts)
            counts.fill(0);
        for (const PendingEvent& e : events) {
            const uint32_t o = offset(e);
            for (int p = 0; p < passes; ++p)
                ++starts[static_cast<size_t>(p)][(o >> (p * kDigitBits)) & (kDigits - 1)];
        }
        for (auto& counts : starts) {
            size_t sum = 0;
            for (size_t& count : counts)
                sum += std::exchange(count, sum);
        }
        std::vector<PendingEvent> buffer;
        if (passes > 1) {
            buffer.reserve(size);
            platform::adviseHugePages(buffer);
            buffer.resize(size);
        }
        for (int p = 0; p < passes; ++p) {
            auto& next = starts[static_cast<size_t>(p)];
            const int bit = p * kDigitBits;
            if (p + 1 == passes) {
                for (const PendingEvent& e : events)
                    nodes[next[(offset(e) >> bit) & (kDigits - 1)]++] = node(e);
            } else {
                for (const PendingEvent& e : events)
                    buffer[next[(offset(e) >> bit) & (kDigits - 1)]++] = e;
                events.swap(buffer);
            }
        }
    }
    // The nodes are in time order: the last one of that time.
    const auto afterLastRead =
        std::upper_bound(nodes.begin(), nodes.end(), lastReadTime - shift,
                         [](int32_t time, const QueueNode& n) { return time < n.time; });
    *lastRead = afterLastRead == nodes.begin() ? 0 : (afterLastRead - nodes.begin()) - 1;
    return nodes;
}

struct Window {
    int32_t start = 0;  // the queue origin
    int32_t right = 0;  // upper bound while looping, else 0
};

// The messages before the start that set what the channels sound with, reduced to what a start
// there begins with, in the file's order, at time 0: of each channel's program, channel pressure,
// pitch bend and each controller the last, and every message of the parameter-number controllers,
// whose meaning lies in their order. Linear in the messages.
std::vector<PendingEvent> chaseBefore(std::vector<std::pair<int64_t, PendingEvent>>& before) {
    static constexpr int32_t kSlots = 128 + 3;  // controllers, program, pressure, bend
    const auto slot = [](const PendingEvent& e) {
        const int32_t channel = e.status & song::kStatusChannelMask;
        switch (e.status & song::kStatusKindMask) {
            case song::kControlChange:
                return channel * kSlots + (e.data1 & song::kDataMask);
            case song::kProgramChange:
                return channel * kSlots + 128;
            case song::kChannelPressure:
                return channel * kSlots + 129;
            default:
                return channel * kSlots + 130;
        }
    };
    const auto inSequence = [](const PendingEvent& e) {
        if ((e.status & song::kStatusKindMask) != song::kControlChange) return false;
        const int32_t controller = e.data1 & song::kDataMask;
        return controller == 6 || controller == 38 || (controller >= 96 && controller <= 101);
    };
    std::stable_sort(before.begin(), before.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> last(static_cast<size_t>(song::kMidiChannels * kSlots), SIZE_MAX);
    for (size_t i = 0; i < before.size(); ++i)
        last[static_cast<size_t>(slot(before[i].second))] = i;
    std::vector<PendingEvent> chased;
    for (size_t i = 0; i < before.size(); ++i) {
        const PendingEvent& e = before[i].second;
        if (inSequence(e) || last[static_cast<size_t>(slot(e))] == i) chased.push_back(e);
    }
    return chased;
}

// The number of events in all parts of all tracks (what the queue will hold at most).
int64_t countEvents(song::SongState& song, const frame::HostValues& lingo) {
    int64_t total = 0;
    for (int32_t n = 1; n <= song.trackCount; ++n) {
        frame::OwnedValue partList = lingo.at(&song.tracks, n);
        const int32_t partCount = lingo.count(partList.get());
        for (int32_t j = 1; j <= partCount; ++j) {
            frame::OwnedValue part = lingo.at(partList.get(), j);
            frame::OwnedValue eventList = lingo.at(part.get(), 2);
            total += lingo.count(eventList.get());
        }
    }
    return total;
}

// Every event of every track, muted ones included, with times from the origin; sets the muted
// track mask. Returns the events in the order they were read; for a song read as written, after
// what the messages before the origin set on the channels (chaseBefore).
std::vector<PendingEvent> readEvents(song::SongState& song, const frame::HostValues& lingo,
                                     const Window& window) {
    const bool chase = engine::instance().reader.keepsEventsAsWritten && window.start > 0;
    std::vector<std::pair<int64_t, PendingEvent>> before;
    std::vector<PendingEvent> events;
    events.reserve(static_cast<size_t>(countEvents(song, lingo)));
    platform::adviseHugePages(events);
    for (int32_t n = 1; n <= song.trackCount; ++n) {
        {
            frame::OwnedValue properties = lingo.at(&song.trackProperties, n);
            frame::OwnedValue mute = lingo.prop(properties.get(), "mute");
            if (lingo.toInt(mute.get()) != 0 && n <= song::kMutableTracks)
                engine::ownTransport().mutedTrackMask |= 1u << (n - 1);
        }
        frame::OwnedValue partList = lingo.at(&song.tracks, n);
        const int32_t partCount = lingo.count(partList.get());
        for (int32_t j = 1; j <= partCount; ++j) {
            frame::OwnedValue part = lingo.at(partList.get(), j);
            frame::OwnedValue position = lingo.at(part.get(), 1);
            const int64_t partStart = song::positionToTick(song, position.get());
            frame::OwnedValue eventList = lingo.at(part.get(), 2);
            const int32_t eventCount = lingo.count(eventList.get());
            for (int32_t i = 1; i <= eventCount; ++i) {
                frame::OwnedValue event = lingo.at(eventList.get(), i);
                const moa::LingoValue* e = event.get();
                const int64_t t = lingo.intAt(e, 1) + partStart;
                if (t < window.start && chase && setsChannelState(lingo.intAt(e, 2))) {
                    before.push_back({t, PendingEvent{0, lingo.intAt(e, 2), lingo.intAt(e, 3),
                                                      lingo.intAt(e, 4), n}});
                }
                if (t < window.start || (window.right != 0 && t > window.right)) continue;
                // data1 and data2 of a shorter event read as VOID, which converts to 0.
                PendingEvent pending{song::saturateToInt32(t - window.start), lingo.intAt(e, 2),
                                     lingo.intAt(e, 3), lingo.intAt(e, 4), n};
                // A note that starts on the right locator only marks the turn of the loop.
                if (window.right != 0 && t == window.right &&
                    (pending.status & song::kStatusKindMask) == song::kNoteOn) {
                    pending.data2 = 1;
                }
                events.push_back(pending);
            }
        }
    }
    if (!before.empty()) {
        const std::vector<PendingEvent> chased = chaseBefore(before);
        events.insert(events.begin(), chased.begin(), chased.end());
    }
    return events;
}

// Returns the shift: the time of the earliest event when it plays at once, else 0.
int32_t queueEvents(std::vector<PendingEvent>& events, const Window& window, bool fromFirstEvent) {
    NodeList& queue = playQueue();
    // With only the song given, the earliest event plays at once.
    int32_t shift = 0;
    if (fromFirstEvent && !events.empty()) {
        shift = std::min_element(events.begin(), events.end(), [](const auto& x, const auto& y) {
                    return x.time < y.time;
                })->time;
    }
    const int32_t lastReadTime = events.empty() ? 0 : events.back().time;
    // One array for the whole song, in playing order, so the player walks memory forward.
    int64_t lastRead = 0;
    queue.adopt(orderIntoNodes(events, shift, lastReadTime, &lastRead), lastRead);
    // The loop-end marker: note 1 at velocity 1 on the first node's channel, after everything
    // else, so every pass lasts until the right locator.
    if (!queue.empty() && window.right > 0) {
        const QueueNode& first = *queue.head();
        queue.insertByTime({window.right - window.start - shift,
                            song::kNoteOn | (first.status & song::kStatusChannelMask), 1, 1,
                            first.track});
    }
    return shift;
}

// The voices the song keeps sounding on average over the time it plays: each note from its
// note-on to its note-off (a note never released, to the song's end; 10 s at most), with a
// release after it, the sum over the song's length. Notes pair by track, channel and key in
// reading order (a part's events come in time order). Milliseconds from the tempo map; linear in
// the events.
double averageVoices(const std::vector<PendingEvent>& events) {
    static constexpr double kReleaseMs = 300.0;
    static constexpr double kLongestNoteMs = 10000.0;
    if (events.empty()) return 0.0;
    int32_t first = events.front().time;
    int32_t last = first;
    for (const PendingEvent& e : events) {
        first = std::min(first, e.time);
        last = std::max(last, e.time);
    }
    const double endMs = timebase::ticksToMs(last);
    const double spanMs = std::max(1000.0, endMs - timebase::ticksToMs(first));
    double soundingMs = 0.0;
    const auto sound = [&soundingMs](double on, double off) {
        soundingMs += std::min(kLongestNoteMs, std::max(0.0, off - on)) + kReleaseMs;
    };
    // The held notes' start times of one track, by channel and key, oldest first from head. The
    // events come track by track (readEvents), so the table serves each track in turn.
    struct Held {
        std::vector<double> starts;
        size_t head = 0;
        bool listed = false;  // in touched
    };
    static constexpr size_t kKeys = size_t{song::kMidiChannels} << 7;
    std::vector<Held> held(kKeys);
    std::vector<size_t> touched;
    const auto endTrack = [&] {
        for (const size_t key : touched) {
            Held& h = held[key];
            for (size_t i = h.head; i < h.starts.size(); ++i)
                sound(h.starts[i], endMs);
            h.starts.clear();
            h.head = 0;
            h.listed = false;
        }
        touched.clear();
    };
    int32_t track = events.front().track;
    for (const PendingEvent& e : events) {
        if (e.track != track) {
            endTrack();
            track = e.track;
        }
        const int32_t kind = e.status & song::kStatusKindMask;
        if (kind != song::kNoteOff && kind != song::kNoteOn) continue;
        const auto key = static_cast<size_t>(((e.status & song::kStatusChannelMask) << 7) |
                                             (e.data1 & song::kDataMask));
        Held& h = held[key];
        if (kind == song::kNoteOn && (e.data2 & song::kDataMask) != 0) {
            if (!h.listed) touched.push_back(key);
            h.listed = true;
            h.starts.push_back(timebase::ticksToMs(e.time));
        } else if (h.head < h.starts.size()) {
            sound(h.starts[h.head++], timebase::ticksToMs(e.time));
            if (h.head == h.starts.size()) {
                h.starts.clear();
                h.head = 0;
            }
        }
    }
    endTrack();
    return soundingMs / spanMs;
}

// Bank select (only with both halves), program and volume for every track, muted ones included.
void sendChannelSetup(song::SongState& song, const frame::HostValues& lingo) {
    const auto send = [](int32_t status, int32_t data1, int32_t data2) {
        sendShortMessage(status, data1, data2, false);
    };
    for (int32_t n = 1; n <= song.trackCount; ++n) {
        frame::OwnedValue properties = lingo.at(&song.trackProperties, n);
        const auto intProperty = [&](const char* key) {
            frame::OwnedValue value = lingo.prop(properties.get(), key);
            return lingo.toInt(value.get());
        };
        const auto bankProperty = [&](const char* key) {
            frame::OwnedValue value = lingo.prop(properties.get(), key);
            return lingo.kind(value.get()) == moa::kKindInteger ? lingo.toInt(value.get())
                                                                : song::kNoBank;
        };
        const int32_t channel = (intProperty("channel") - 1) & song::kStatusChannelMask;
        const int32_t volume = intProperty("volume");
        const int32_t program = intProperty("programchange");
        const int32_t msb = bankProperty("msb");
        const int32_t lsb = bankProperty("lsb");
        if (msb != song::kNoBank && lsb != song::kNoBank) {
            send(song::kControlChange | channel, song::kBankSelectMsb, msb);
            send(song::kControlChange | channel, song::kBankSelectLsb, lsb);
        }
        send(song::kProgramChange | channel, program, 0);
        send(song::kControlChange | channel, song::kChannelVolume, volume);
    }
}

}  // namespace

HostResult qxPlay(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    // Without its player (it could not be started: memory, threads) nothing would ever play.
    if (engineTasksFailed()) return moa::kErrNoMemory;
    engine::Transport& transport = engine::ownTransport();

    // Whatever plays, this song or another, is cut off.
    if (transport.playState != engine::kIdle) {
        allNotesOff();
        playQueue().clear();
        transport.songZeroMs = 0;
        transport.playState = engine::kIdle;
    }

    Window window;
    bool fromFirstEvent = true;
    int32_t preroll = 0;
    bool prerollApplies = false;
    int32_t requestedStart = 0;
    int32_t prerollStart = 0;
    if (m.call.argCount > 1) {
        fromFirstEvent = false;
        window.start = song::positionToTick(m.song, m.arg(2));
        if (m.call.argCount > 2) preroll = song::positionToTick(m.song, m.arg(3));
        if (m.call.argCount > 3) prerollApplies = m.lingo.toInt(m.arg(4)) != 0;
        prerollApplies = prerollApplies && preroll > 0;
        requestedStart = window.start;
        if (prerollApplies) window.start = std::max(0, window.start - preroll);
        prerollStart = window.start;
    }

    // A loop needs a right locator after the left one; a pass of no length plays without looping
    // rather than sending every pass at once.
    bool looping = false;
    int32_t entryOffset = 0;
    if (m.song.loopCount != 0) {
        const int32_t left = song::positionToTick(m.song, &m.song.leftLocator);
        const int32_t right = song::positionToTick(m.song, &m.song.rightLocator);
        if (right > left) {
            looping = true;
            // A start at or beyond the right locator enters the loop at its beginning.
            entryOffset = window.start < right ? window.start - left : 0;
            window.start = left;
            window.right = right;
        }
    }
    transport.loopActive = looping;
    transport.loopEntryOffset = entryOffset;
    transport.startTick = window.start;
    transport.loopEndTick = window.right;

    timebase::rebuildTempoMap(m.song);
    // The pre-roll's length where it lies on the map, as far back as tick 0 reaches.
    transport.prerollMs =
        prerollApplies ? timebase::ticksToMs(requestedStart) - timebase::ticksToMs(prerollStart)
                       : 0;
    transport.mutedTrackMask = 0;
    transport.loopTempoPending = false;
    forgetTrackNotes();

    std::vector<PendingEvent> events = readEvents(m.song, m.lingo, window);
    const double voices = averageVoices(events);
    transport.playShift = queueEvents(events, window, fromFirstEvent);
    clearChannelSetup();
    sendChannelSetup(m.song, m.lingo);
    buildMetronome(transport.startTick);
    if (!prepareOutput(voices)) {
        // The synthesizer cannot sound: nothing plays, and the caller hears why.
        playQueue().clear();
        metronomeList().clear();
        return moa::kErrNoMemory;
    }

    m.song.isPlayingSong = 1;
    transport.playState = engine::kStarting;
    wakePlayer();
    return m.resultInt(0);
}

}  // namespace playback
