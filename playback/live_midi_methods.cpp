// The global Lingo methods that work on MIDI directly: send, read the input ring, choose the
// output, thru, volumes, the file-load controller filter and the shutdown.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "frame/lingo.h"
#include "playback/input_ring.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"

namespace playback {

namespace {

using engine::EngineLockGuard;
using frame::Lingo;

// Output names are UTF-8 (plain ASCII included); a name that is not valid UTF-8 has no text
// form and is left out of the list.
bool isValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;  // sequence cut short
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// A volume percentage clamped to 0..100, as a factor.
double volumeFactor(const Lingo& lingo, const moa::CallRecord& call) {
    double percent = lingo.toDouble(Lingo::arg(call, 1), 0.0);
    if (!(percent >= 0.0)) percent = 0.0;  // NaN too
    if (percent > 100.0) percent = 100.0;
    return percent / 100.0;
}

// Ticks at a fixed 120 bpm, 480 per quarter note, in single precision as the engine always did.
int32_t ticksAt120Bpm(int32_t timeMs) {
    float ticks = static_cast<float>(timeMs);
    ticks = ticks * static_cast<float>(song::kDefaultBpm);
    ticks = ticks * static_cast<float>(song::kTicksPerQuarter);
    ticks = ticks / static_cast<float>(song::kMsPerMinute);
    return song::truncateToInt32(std::trunc(ticks + 0.5f));
}

}  // namespace

HostResult qxSendMIDI(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    const moa::LingoValue* message = Lingo::arg(call, 1);
    const int32_t count = lingo.count(message);
    if (count >= 1) {
        const int32_t status = lingo.intAt(message, 1);
        const int32_t data1 = count >= 2 ? lingo.intAt(message, 2) : 0;
        const int32_t data2 = count >= 3 ? lingo.intAt(message, 3) : 0;
        sendShortMessage(status, data1, data2, false);
    }
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult qxFlushMIDIIn(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    flushInput();
    Lingo(instance).setResultInt(call, 0);
    return moa::kOk;
}

HostResult qxGetMIDIIn(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    engine::InputRingEntry entry{};
    if (engine::instance().inputWaitingEnabled && takeInput(&entry)) {
        frame::OwnedValue list = lingo.newList();
        lingo.appendInt(list.get(), ticksAt120Bpm(entry.timeMs));
        lingo.appendInt(list.get(), static_cast<int32_t>(entry.message & 0xFF));
        lingo.appendInt(list.get(), static_cast<int32_t>(entry.message >> 8 & 0xFF));
        lingo.appendInt(list.get(), static_cast<int32_t>(entry.message >> 16 & 0xFF));
        if (lingo.ranOutOfMemory())
            lingo.setResultInt(call, moa::kErrNoMemory);
        else
            lingo.setResult(call, std::move(list));
    } else {
        lingo.setResultInt(call, 0);
    }
    return moa::kOk;
}

HostResult qxSendInputWaiting(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    engine::instance().inputWaitingEnabled = lingo.toInt(Lingo::arg(call, 1), 0) != 0;
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult qxGetOutputList(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    frame::OwnedValue list = lingo.newList();
    const int32_t outputs = outputCount();
    for (int32_t index = 0; index < outputs && index <= UINT16_MAX; ++index) {
        const std::optional<std::string> name = outputName(static_cast<uint16_t>(index));
        if (!name || !isValidUtf8(*name)) continue;
        frame::OwnedValue text = lingo.newText(name->c_str());
        lingo.append(list.get(), text.get());
    }
    if (lingo.ranOutOfMemory())
        lingo.setResultInt(call, moa::kErrNoMemory);
    else
        lingo.setResult(call, std::move(list));
    return moa::kOk;
}

HostResult qxSetOutput(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    int32_t n = lingo.toInt(Lingo::arg(call, 1), 0);
    if (n <= 0 || n > outputCount()) n = 0;
    selectOutput(n);
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult qxSetMIDIThruState(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    engine::instance().thruEnabled = lingo.toInt(Lingo::arg(call, 1), 0) != 0;
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult vnmSetInputVolume(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    engine::instance().inputVolume = volumeFactor(lingo, call);
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult vnmSetOutputVolume(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    engine::instance().outputVolume = volumeFactor(lingo, call);
    lingo.setResultInt(call, 0);
    return moa::kOk;
}

HostResult vnmGetInputVolume(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    lingo.setResult(call, lingo.newDouble(engine::instance().inputVolume * 100.0));
    return moa::kOk;
}

HostResult vnmGetOutputVolume(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    lingo.setResult(call, lingo.newDouble(engine::instance().outputVolume * 100.0));
    return moa::kOk;
}

HostResult vnmShutDown(ScriptInstance& instance, CallRecord& call) {
    // The shutdown takes EngineLock for its locked steps only: closing the devices and joining
    // the tasks must not hold it.
    const moa::HostResult result = shutdownEngine();
    Lingo(instance).setResultInt(call, result);
    return moa::kOk;
}

HostResult vnmGetNumInputs(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo(instance).setResultInt(call, inputCount());
    return moa::kOk;
}

HostResult vnmFilterEvents(ScriptInstance& instance, CallRecord& call) {
    EngineLockGuard lock;
    Lingo lingo(instance);
    const int32_t set = lingo.toInt(Lingo::arg(call, 1), 0);
    const auto bitmask = static_cast<uint32_t>(lingo.toInt(Lingo::arg(call, 2), 0));
    uint32_t& mask = engine::instance().controllerFilterMask;
    if (set != 0) {
        mask |= bitmask;
    } else {
        mask &= ~bitmask;
    }
    return moa::kOk;
}

}  // namespace playback
