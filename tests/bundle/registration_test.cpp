// Registration of the real bundle by the host, its stored method table, and calls by selector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

constexpr const char* kBundle = QUILL_XTRAS_DIR "/quillXtra.so";

// The host that registered the bundle keeps the Xtra's own instance, whose destruction would end
// the process: it is never deleted.
host::Host& registeredHost() {
    static host::Host* h = [] {
        setenv("QUILL_MIDI", "virtual", 1);
        setenv("QUILL_AUDIO", "null", 1);
        return new host::Host;
    }();
    return *h;
}

host::Xtra& sequencer() {
    static host::Xtra* xtra = [] {
        std::string error;
        host::Xtra* loaded = registeredHost().loadBundle(kBundle, &error);
        if (loaded == nullptr || loaded->registrationResult() != moa::kOk) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return loaded;
    }();
    return *xtra;
}

const std::string kMethodTable =
    "xtra quillXtra -- this Xtra replaces quillXtra functionality for Vantor music products\n"
    "new object me, integer tracks\n"
    "-- MIDI Global methods --\n"
    "* qxSendMIDI list event\n"
    "* qxFlushMIDIIn\n"
    "* qxGetMIDIIn\n"
    "* qxSetMetronomeChan integer channel\n"
    "* qxSetMetronomeNote integer noteNum\n"
    "* qxSetMetronomeVelocity integer velo\n"
    "* qxSetMetronome integer state\n"
    "* qxSendInputWaiting integer activate\n"
    "* qxGetEternalTick\n"
    "* qxGetOutputList\n"
    "* qxSetOutput integer outputNumber\n"
    "* qxSetMIDIThruState integer state\n"
    "* qxGetState\n"
    "* qxPanic\n"
    "* vnmSetInputVolume double volume\n"
    "* vnmSetOutputVolume double volume\n"
    "* vnmGetInputVolume\n"
    "* vnmGetOutputVolume\n"
    "* vnmShutDown\n"
    "* vnmGetNumInputs\n"
    "* vnmFilterEvents integer set, integer bitmask\n"
    "-- MIDI Child object methods --\n"
    "qxBuildTrack object mySong, integer trackNum, list partList\n"
    "qxCreateTrack object mySong\n"
    "qxGetTrackCount object mySong\n"
    "qxGetTrackName object mySong, integer trackNum\n"
    "qxGetTrackChannel object mySong, integer trackNum\n"
    "qxMergeTracks object mySong, integer fromTrack, integer toTrack\n"
    "qxGetTrack object mySong, integer trackNum\n"
    "qxClearTrack object mySong, integer trackNum\n"
    "qxSetTrackMute object mySong, integer trackNum, integer muteState\n"
    "qxDeleteTrack object mySong, integer trackNum\n"
    "qxSetTrackVolume object mySong, integer trackNum, integer volume\n"
    "qxOpenSMF object mySong, string filePath\n"
    "qxSaveSMF object mySong, string filePath\n"
    "qxCreatePart object mySong, integer trackNum, any startPosition, list eventList\n"
    "qxJoinParts object mySong, integer fromPartID, integer toPartID\n"
    "qxGetTick object mySong\n"
    "qxGetLastEvent object mySong, symbol format\n"
    "qxSetLocatorL object mySong, any leftPos\n"
    "qxSetLocatorR object mySong, any rightPos\n"
    "qxSetLoopState object mySong, integer loopCount\n"
    "qxSetTempo object mySong, any tempo\n"
    "qxSetTrackInstrument object mySong, integer trackNum, integer programNumber\n"
    "qxGetTempoList object mySong\n"
    "qxGetTimeSignList object mySong\n"
    "qxSetTimeSign object mySong, list timeSignList\n"
    "qxPlay *\n"
    "qxStop object mySong\n"
    "qxGetTrackInstrument object mySong, integer trackID\n"
    "qxGetLoopState object mySong\n";

const host::Host::RegistryRecord* findRecord(const host::Host& h, const std::string& key) {
    for (const host::Host::RegistryRecord& record : h.registry())
        if (record.key == key) return &record;
    return nullptr;
}

TEST(Registration, StoresTheMethodTableAndTheLoadOptions) {
    host::Xtra& xtra = sequencer();
    EXPECT_EQ(xtra.name(), "quillXtra");
    const host::Host::RegistryRecord* table = findRecord(registeredHost(), "msgTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->type, 9);
    EXPECT_TRUE(table->interfaceId == moa::kIidMmXScript);
    EXPECT_EQ(table->rawData, kMethodTable + std::string(1, '\0'));
    int lines = 0;
    for (char c : table->data)
        lines += c == '\n';
    EXPECT_EQ(lines, 54);
    EXPECT_EQ(xtra.methods().size(), 51u);

    const host::Host::RegistryRecord* options =
        findRecord(registeredHost(), "XtraLoadControlOptions");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->type, 3);
    EXPECT_TRUE(options->interfaceId == moa::kIidLoadOptions);
    EXPECT_TRUE(options->classId == table->classId);
    EXPECT_EQ(options->rawData, std::string("\x03\x00\x00\x00", 4));
}

// Hosts that refuse registration make no own instance, so they may go again.
TEST(Registration, RefusesOtherHostsAndOldVersions) {
    const struct {
        const char* name;
        const char* version;
        moa::HostResult expected;
    } cases[] = {
        {"Director", "11.5", moa::kOk},
        {"Director", "6.0", moa::kOk},
        {"Director", "10.1", moa::kOk},
        {"Director", "5.0.1", moa::kErrVersionTooOld},
        {"Director", "5", moa::kErrVersionTooOld},
        {"Director", "4.0", moa::kErrVersionTooOld},
        {"Director", "", moa::kErrVersionTooOld},
        {"director", "11.5", moa::kErrNoInterface},
        {"Director 11", "11.5", moa::kErrNoInterface},
        {"Direct", "11.5", moa::kErrNoInterface},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        auto* h = new host::Host(host::HostOptions{c.name, c.version});
        std::string error;
        host::Xtra* xtra = h->loadBundle(kBundle, &error);
        ASSERT_NE(xtra, nullptr) << error;
        EXPECT_EQ(xtra->registrationResult(), c.expected);
        if (c.expected == moa::kOk) {
            // Registered: its own instance lives as long as the process.
            EXPECT_NE(findRecord(*h, "msgTable"), nullptr);
            static auto* kept = new std::vector<host::Host*>;
            kept->push_back(h);
            continue;
        }
        EXPECT_TRUE(h->registry().empty());
        delete h;
    }
}

TEST(Dispatch, SelectorsOutsideTheTableReturnZeroAndStoreNothing) {
    for (int32_t selector : {51, -1}) {
        host::CallResult answer = sequencer().callSelector(selector, {});
        EXPECT_EQ(answer.code, moa::kOk) << selector;
        EXPECT_TRUE(answer.result.isVoid()) << selector;
    }
    // The last two lines of the table reach their handlers.
    host::CallResult song = sequencer().newObject({host::Value::integer(2)});
    ASSERT_EQ(song.code, moa::kOk);
    EXPECT_EQ(sequencer()
                  .call("qxGetTrackInstrument", {song.result, host::Value::integer(2)})
                  .result.literal(),
              "0");
    EXPECT_FALSE(sequencer().call("qxGetLoopState", {song.result}).result.isVoid());
}

}  // namespace
