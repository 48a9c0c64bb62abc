// Every sequencer method with hostile arguments, on an idle song, on a playing song and after the
// engine has been shut down: each call answers with a code its method may give, and the song it
// was called on still keeps the model's invariants.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "frame/script_object.h"
#include "host/host.h"
#include "host/value.h"
#include "host/xtra.h"
#include "platform/midi/virtual/virtual_midi.h"
#include "song/song_state.h"
#include "tests/hardening/argument_sweep.h"
#include "tests/support/linked_sequencer.h"
#include "tests/support/test_support.h"

namespace {

using hardening::ArgumentKinds;
using hardening::SweepCall;
using hardening::SweepTable;
using host::CallResult;
using host::MethodInfo;
using host::Value;
using testing_support::lingo;

constexpr int32_t kBad = moa::kErrBadArgument;          // BadArgumentResult
constexpr int32_t kNoInterface = moa::kErrNoInterface;  // what qxSaveSMF always answers
constexpr const char* kShutDown = "vnmShutDown";

struct Engine {
    host::Host* host = nullptr;
    host::Xtra* sequencer = nullptr;
    Value utilityObject;  // a child object of the other Xtra
};

Engine& engine() {
    static Engine* made = [] {
        auto* e = new Engine;  // never destroyed: the sequencer's own instance ends the process
        const testing_support::LinkedSequencer& linked = testing_support::linkedSequencer([] {
            setenv("QUILL_SOUNDFONT", testing_support::kTestSoundFont, 1);
            platform::midi::virtual_midi::createDestination("Sweep Out");
        });
        e->host = linked.host;
        e->sequencer = linked.xtra;
        e->utilityObject = testing_support::bundleObject(*e->host, "/VantorUtility.so", {});
        return e;
    }();
    return *made;
}

CallResult call(std::string_view method, const std::vector<Value>& args) {
    return engine().sequencer->call(method, args);
}

// What each method may hand back to the host; a method not named here answers 0.
std::set<int32_t> allowedCodes(const std::string& method) {
    static const std::map<std::string, std::set<int32_t>> codes = {
        {"new", {0, kBad}},
        {"qxBuildTrack", {0, kBad}},
        {"qxClearTrack", {0, kBad}},
        {"qxCreatePart", {0, kBad}},
        {"qxDeleteTrack", {0, kBad}},
        {"qxGetTrackChannel", {0, kBad}},
        {"qxGetTrackInstrument", {0, kBad}},
        {"qxMergeTracks", {0, kBad}},
        {"qxSetTrackInstrument", {0, kBad}},
        {"qxSetTrackMute", {0, kBad}},
        {"qxSetTrackVolume", {0, kBad}},
        {"qxSaveSMF", {kNoInterface}},
    };
    auto found = codes.find(method);
    return found != codes.end() ? found->second : std::set<int32_t>{0};
}

// Values that a careful script would pass, so that a hostile value in one position reaches as far
// into the method as it can.
Value sensibleArgument(const MethodInfo& method, size_t position) {
    const std::string name =
        position < method.argumentNames.size() ? method.argumentNames[position] : "";
    const std::string type =
        position < method.argumentTypes.size() ? method.argumentTypes[position] : "";
    if (method.variableArguments) {  // qxPlay's start, pre-roll and pre-roll switch
        static const char* const play[] = {"[0, 1, 1, 0]", "[0, 1, 1, 0]", "0"};
        return lingo(play[std::min<size_t>(position, 2)]);
    }
    static const std::map<std::string, std::string> byName = {
        {"partList", "[[[0, 1, 1, 0], [[0, 144, 60, 100, 240], [480, 144, 64, 90, 240]]]]"},
        {"eventList", "[[0, 144, 62, 100, 0], [240, 128, 62, 0, 0]]"},
        {"startPosition", "[0, 2, 1, 0]"},
        {"leftPos", "[0, 1, 1, 0]"},
        {"rightPos", "[1, 1, 1, 0]"},
        {"timeSignList", "[[0, 4, 4]]"},
        {"tempo", "[[0, 120], [960, 90]]"},
        {"event", "[144, 60, 0]"},
        {"format", "#ms"},
        {"filePath", "\"/nonexistent-quill-sweep/song.mid\""},
        {"loopCount", "-1"},
        {"volume", "100.0"},
    };
    auto found = byName.find(name);
    if (found != byName.end()) return lingo(found->second);
    if (type == "double") return Value::floating(50.0);
    return Value::integer(1);
}

std::vector<Value> sensibleArguments(const MethodInfo& method) {
    std::vector<Value> args;
    for (size_t p = 0; p < hardening::positionsOf(method); ++p)
        args.push_back(sensibleArgument(method, p));
    return args;
}

song::SongState& stateOf(const Value& object) {
    auto* body = dynamic_cast<host::XtraObject*>(object.asObject());
    if (body == nullptr) {
        ADD_FAILURE() << "not a child object";
        std::abort();
    }
    return song::songOf(static_cast<frame::ScriptObject*>(body->script())->instance());
}

// The model's invariants, as the methods show them and as the song's own lists hold them;
// empty when they hold.
std::string songViolation(const Value& song) {
    const CallResult count = call("qxGetTrackCount", {song});
    if (count.code != 0 || count.result.kind() != moa::kKindInteger)
        return "qxGetTrackCount answered " + std::to_string(count.code) + ", " +
               count.result.literal();
    const int32_t tracks = count.result.asInt();
    {
        engine::EngineLockGuard lock;
        const song::SongState& state = stateOf(song);
        const Value partLists = Value::borrow(state.tracks);
        const Value properties = Value::borrow(state.trackProperties);
        if (state.trackCount != tracks || partLists.count() != tracks ||
            properties.count() != tracks)
            return "trackCount " + std::to_string(tracks) + ", tracks " +
                   std::to_string(partLists.count()) + ", trackProperties " +
                   std::to_string(properties.count());
        static const char* const keys[] = {"channel", "volume", "mute", "programchange", "name"};
        for (int32_t t = 1; t <= tracks; ++t) {
            if (partLists.at(t).kind() != moa::kKindList)
                return "track " + std::to_string(t) + " is " + partLists.at(t).literal();
            const Value props = properties.at(t);
            if (props.kind() != moa::kKindPropList)
                return "properties of track " + std::to_string(t) + " are " + props.literal();
            for (const char* key : keys) {
                if (props.findProp(Value::symbol(key)) == 0)
                    return "track " + std::to_string(t) + " lacks #" + key + ": " + props.literal();
            }
        }
    }
    for (int32_t t = 1; t <= tracks; ++t) {
        const CallResult parts = call("qxGetTrack", {song, Value::integer(t)});
        if (parts.code != 0 || parts.result.kind() != moa::kKindList)
            return "qxGetTrack " + std::to_string(t) + " answered " + std::to_string(parts.code) +
                   ", " + parts.result.literal().substr(0, 80);
        for (const char* getter : {"qxGetTrackChannel", "qxGetTrackName", "qxGetTrackInstrument"}) {
            const CallResult answer = call(getter, {song, Value::integer(t)});
            if (answer.code != 0 || answer.result.isVoid() ||
                (answer.result.kind() == moa::kKindInteger && answer.result.asInt() == kBad))
                return std::string(getter) + " " + std::to_string(t) + " answered " +
                       std::to_string(answer.code) + ", " + answer.result.literal();
        }
    }
    const CallResult beyond = call("qxGetTrack", {song, Value::integer(tracks + 1)});
    if (beyond.code != 0 || beyond.result.kind() != moa::kKindInteger ||
        beyond.result.asInt() != kBad)
        return "qxGetTrack beyond the last track answered " + std::to_string(beyond.code) + ", " +
               beyond.result.literal();
    return "";
}

// Two tracks: one built from parts, one with two parts made by qxCreatePart (IDs 1 and 2), a
// time signature, a tempo list and a one-bar loop.
Value smallSong() {
    Value song = engine().sequencer->newObject({Value::integer(2)}).result;
    call("qxBuildTrack",
         {song, Value::integer(1),
          lingo("[[[0, 1, 1, 0], [[0, 144, 60, 100, 240], [960, 144, 67, 100, 240]]]]")});
    call("qxCreatePart", {song, Value::integer(2), lingo("[0, 1, 1, 0]"),
                          lingo("[[0, 144, 48, 90, 0], [480, 128, 48, 0, 0]]")});
    call("qxCreatePart", {song, Value::integer(2), lingo("[0, 3, 1, 0]"),
                          lingo("[[0, 144, 52, 90, 0], [240, 128, 52, 0, 0]]")});
    call("qxSetTimeSign", {song, lingo("[[0, 4, 4]]")});
    call("qxSetTempo", {song, Value::integer(120)});
    call("qxSetLocatorL", {song, lingo("[0, 1, 1, 0]")});
    call("qxSetLocatorR", {song, lingo("[1, 1, 1, 0]")});
    call("qxSetLoopState", {song, Value::integer(-1)});
    return song;
}

// The same song with a note every 16 ticks on track 1, so that the player sends something in
// nearly every cycle while it plays.
Value denseSong() {
    Value song = smallSong();
    std::vector<Value> events;
    for (int32_t tick = 0; tick < 1920; tick += 16)
        events.push_back(
            Value::list({Value::integer(tick), Value::integer(144), Value::integer(48 + tick % 24),
                         Value::integer(80), Value::integer(4)}));
    call("qxBuildTrack",
         {song, Value::integer(1),
          Value::list({Value::list({lingo("[0, 1, 1, 0]"), Value::list(std::move(events))})})});
    return song;
}

int32_t playState() {
    engine::EngineLockGuard lock;
    return engine::instance().transport.playState;
}

bool waitFor(int32_t state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (playState() != state) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the song keeps that playback reads, as a literal: a call that changed it gets its song
// played.
std::string storedData(const Value& song) {
    engine::EngineLockGuard lock;
    const song::SongState& state = stateOf(song);
    return Value::list({Value::borrow(state.tempoList), Value::borrow(state.timeSignatureList),
                        Value::borrow(state.leftLocator), Value::borrow(state.rightLocator),
                        Value::integer(state.loopCount), Value::borrow(state.tracks)})
        .literal();
}

std::string tempoOf(const Value& song) {
    engine::EngineLockGuard lock;
    return Value::borrow(stateOf(song).tempoList).literal();
}

// Lets the player send for a few cycles what qxPlay queued, then stops the song; empty when
// every step answered.
std::string letItPlay(const Value& song) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (playState() == engine::kStarting) {
        if (std::chrono::steady_clock::now() > end) return "the player never started it";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    const CallResult tick = call("qxGetTick", {song});
    if (tick.code != 0 || tick.result.kind() != moa::kKindInteger)
        return "qxGetTick answered " + std::to_string(tick.code) + ", " + tick.result.literal();
    const CallResult stop = call("qxStop", {song});
    if (stop.code != 0) return "qxStop answered " + std::to_string(stop.code);
    if (!waitFor(engine::kIdle)) return "the player never stopped it";
    return "";
}

std::string playbackFault(const Value& song) {
    const CallResult play = call("qxPlay", {song});
    if (play.code != 0) return "qxPlay answered " + std::to_string(play.code);
    return letItPlay(song);
}

enum class SongMode { idle, playing, afterShutDown };

const char* modeName(SongMode mode) {
    switch (mode) {
        case SongMode::idle:
            return "idle";
        case SongMode::playing:
            return "playing";
        case SongMode::afterShutDown:
            return "shut down";
    }
    return "";
}

class Sweep {
  public:
    explicit Sweep(SongMode mode) : mode_(mode), table_(kinds_) {
        Engine& e = engine();
        other_ = smallSong();
        kinds_.add("song", "another song", other_);
        kinds_.add("obj", "a VantorUtility object", e.utilityObject);
        table_ = SweepTable(kinds_);
    }
    ~Sweep() {
        if (playing_.kind() == moa::kKindObject) call("qxStop", {playing_});
    }

    void run(const std::set<std::string>& skipped) {
        for (const MethodInfo& method : engine().sequencer->methods()) {
            if (skipped.count(method.name) != 0) continue;
            const std::vector<Value> sensible = sensibleArguments(method);
            for (SweepCall& c : hardening::callsFor(method, kinds_, sensible))
                runOne(method, c);
        }
    }

    bool failed() const { return table_.failed(); }
    std::string table() const { return table_.render(); }

  private:
    // The two tracks and two parts the song began with, and no long list taken in, so that
    // checks stay cheap.
    static bool keepsItsShape(const Value& song) {
        constexpr int32_t kSmall = 16;
        constexpr int32_t kDenseEvents = 1000;
        engine::EngineLockGuard lock;
        const song::SongState& state = stateOf(song);
        if (state.trackCount != 2 || Value::borrow(state.parts).count() != 2) return false;
        for (const moa::LingoValue& list :
             {state.tempoList, state.timeSignatureList, state.leftLocator, state.rightLocator}) {
            if (Value::borrow(list).count() > kSmall) return false;
        }
        const Value tracks = Value::borrow(state.tracks);
        for (int32_t t = 1; t <= tracks.count(); ++t) {
            const Value parts = tracks.at(t);
            if (parts.count() > kSmall) return false;
            for (int32_t p = 1; p <= parts.count(); ++p) {
                if (parts.at(p).at(2).count() > kDenseEvents) return false;
            }
        }
        return true;
    }

    // The song the call goes to: a new one when idle; the playing one, started again when a
    // call before stopped it or changed its tracks.
    Value target(const std::string& row, const std::string& column) {
        if (mode_ != SongMode::playing) return smallSong();
        if (playState() == engine::kStarting) waitFor(engine::kPlaying);
        if (!retempoed_ && playing_.kind() == moa::kKindObject && playState() == engine::kPlaying &&
            keepsItsShape(playing_))
            return playing_;
        if (playing_.kind() == moa::kKindObject) call("qxStop", {playing_});
        call("qxSetOutput", {Value::integer(1)});
        playing_ = denseSong();
        retempoed_ = false;
        call("qxPlay", {playing_});
        if (!waitFor(engine::kPlaying))
            table_.fail(row, column, 'S', "the song did not start playing again");
        return playing_;
    }

    void runOne(const MethodInfo& method, const SweepCall& c) {
        const std::string row = method.name + " (" + modeName(mode_) + ")";
        const Value song = target(row, c.column);
        std::vector<Value> args;
        if (!method.global && method.name != "new") args.push_back(song);
        args.insert(args.end(), c.args.begin(), c.args.end());

        const bool replay = mode_ == SongMode::idle && !method.global;
        const std::string tempoBefore = mode_ == SongMode::playing ? tempoOf(song) : "";
        // A global method with arguments may change what the player sends.
        const bool settles =
            mode_ == SongMode::playing && method.global && hardening::positionsOf(method) > 0;
        const std::string before = replay ? storedData(song) : "";

        watchdog_.arm(row + ", " + c.what);
        const CallResult answer =
            method.name == "new" ? engine().sequencer->newObject(args) : call(method.name, args);
        watchdog_.disarm();

        // A tempo change reaches the player at once; a song at a tempo of 0 or 2^31-1 plays its
        // loop many times a cycle, which would only slow down the calls that follow.
        if (mode_ == SongMode::playing && tempoOf(song) != tempoBefore) retempoed_ = true;

        bool passed = true;
        const std::set<int32_t> allowed = allowedCodes(method.name);
        if (allowed.count(answer.code) == 0) {
            table_.fail(row, c.column, 'C',
                        c.what + ": answered " + std::to_string(answer.code) + ", allowed " +
                            hardening::describeCodes(allowed));
            passed = false;
        } else if (answer.code != 0 && method.name != "new" &&
                   !(answer.result.kind() == moa::kKindInteger &&
                     answer.result.asInt() == answer.code)) {
            table_.fail(row, c.column, 'R',
                        c.what + ": answered " + std::to_string(answer.code) +
                            " but its Lingo result is " + answer.result.literal());
            passed = false;
        }
        // new makes its song either way; the call's own song is the one to check then.
        const Value checked = method.name == "new" ? answer.result : song;
        if (checked.kind() == moa::kKindObject) {
            const std::string broken = songViolation(checked);
            if (!broken.empty()) {
                table_.fail(row, c.column, 'I', c.what + ": " + broken);
                passed = false;
            }
        }
        // The player never reads the song's lists, only what qxPlay makes of them: a song whose
        // lists the call changed is played, and a song the call itself played is let play.
        const bool played = method.name == "qxPlay";
        if (passed && replay && (played || storedData(song) != before)) {
            watchdog_.arm(row + ", playing what " + c.what + " left");
            const std::string fault = played ? letItPlay(song) : playbackFault(song);
            watchdog_.disarm();
            if (!fault.empty()) {
                table_.fail(row, c.column, 'P', c.what + ", then playing the song: " + fault);
                passed = false;
            }
        }
        if (passed && mode_ == SongMode::idle && method.global) {
            // What a global setting does to the queue and the clicks, without waiting for them.
            const CallResult play = call("qxPlay", {song});
            const CallResult stop = call("qxStop", {song});
            if (play.code != 0 || stop.code != 0) {
                table_.fail(row, c.column, 'P',
                            c.what + ", then qxPlay and qxStop answered " +
                                std::to_string(play.code) + " and " + std::to_string(stop.code));
                passed = false;
            }
        }
        // One player cycle that sends under the setting the call left.
        if (settles) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (passed) table_.pass(row, c.column);
    }

    SongMode mode_;
    ArgumentKinds kinds_;
    SweepTable table_;
    Value other_;
    Value playing_;
    bool retempoed_ = false;
    hardening::CallWatchdog watchdog_{std::chrono::seconds(30)};
};

TEST(SequencerSweep, EveryMethodAnswersHostileArgumentsOnAnIdleSong) {
    Sweep sweep(SongMode::idle);
    const int64_t values = Value::liveHeapValues();
    sweep.run({kShutDown});
    EXPECT_FALSE(sweep.failed()) << sweep.table();
    // Every song of the sweep is gone again, and with it all it took in.
    EXPECT_EQ(Value::liveHeapValues(), values);
}

TEST(SequencerSweep, EveryMethodAnswersHostileArgumentsOnAPlayingSong) {
    Sweep sweep(SongMode::playing);
    sweep.run({kShutDown});
    EXPECT_FALSE(sweep.failed()) << sweep.table();
}

// A script may call a song method on the Xtra itself instead of on a song: the host's own
// instance then gets it, with whatever stands where the song object would. Selectors outside the
// table answer 0 and store nothing.
TEST(SequencerSweep, SongMethodsOnTheXtrasOwnInstanceAndSelectorsOutsideTheTable) {
    host::Xtra& xtra = *engine().sequencer;
    ArgumentKinds kinds;
    SweepTable table(kinds);
    hardening::CallWatchdog watchdog(std::chrono::seconds(30));
    for (const MethodInfo& method : xtra.methods()) {
        if (method.global || method.name == "new") continue;
        const std::string row = method.name + " (own instance)";
        for (const SweepCall& c : hardening::callsFor(method, kinds, sensibleArguments(method))) {
            std::vector<Value> args{Value()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            watchdog.arm(row + ", " + c.what);
            const CallResult answer = xtra.callSelector(method.selector, args);
            watchdog.disarm();
            const std::set<int32_t> allowed = allowedCodes(method.name);
            if (allowed.count(answer.code) == 0)
                table.fail(row, c.column, 'C',
                           c.what + ": answered " + std::to_string(answer.code) + ", allowed " +
                               hardening::describeCodes(allowed));
            else
                table.pass(row, c.column);
        }
    }
    const int32_t outside[] = {-1, static_cast<int32_t>(xtra.methods().size()),
                               std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()};
    for (int32_t selector : outside) {
        const std::string row = "selector " + std::to_string(selector);
        for (const hardening::ArgumentKind& kind : kinds.all()) {
            const CallResult answer = xtra.callSelector(selector, {kind.value, kind.value});
            if (answer.code != 0 || !answer.result.isVoid())
                table.fail(row, kind.column, 'C',
                           kind.description + ": answered " + std::to_string(answer.code) + ", " +
                               answer.result.literal());
            else
                table.pass(row, kind.column);
        }
    }
    if (const MethodInfo* stop = xtra.findMethod("qxStop")) xtra.callSelector(stop->selector, {});
    EXPECT_FALSE(table.failed()) << table.render();
}

// Last: nothing starts the engine again once it is shut down.
TEST(SequencerSweep, EveryMethodStillAnswersAfterShutDown) {
    const Value song = smallSong();
    call("qxPlay", {song});
    ASSERT_TRUE(waitFor(engine::kPlaying));
    const CallResult down = call(kShutDown, {});
    EXPECT_EQ(down.code, 0);
    EXPECT_EQ(down.result.literal(), "0");
    Sweep sweep(SongMode::afterShutDown);
    sweep.run({});
    EXPECT_FALSE(sweep.failed()) << sweep.table();
}

}  // namespace
