// The global Lingo methods that work on MIDI directly: send, read the input ring, choose the
// output, thru, volumes, the file-load controller filter and the shutdown.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "frame/host_values.h"
#include "playback/input_ring.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "song/method_context.h"
#include "song/midi_constants.h"
#include "song/saturating_cast.h"
#include "timebase/reader_settings.h"

namespace playback {

namespace {

using frame::HostValues;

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
double volumeFactor(const HostValues& lingo, const moa::CallRecord& call) {
    double percent = lingo.toDouble(HostValues::arg(call, 1), 0.0);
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

HostResult qxSendMIDI(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const moa::LingoValue* message = m.arg(1);
    const int32_t count = m.lingo.count(message);
    if (count >= 1) {
        const int32_t status = m.lingo.intAt(message, 1);
        const int32_t data1 = count >= 2 ? m.lingo.intAt(message, 2) : 0;
        const int32_t data2 = count >= 3 ? m.lingo.intAt(message, 3) : 0;
        sendShortMessage(status, data1, data2, false);
    }
    return m.resultInt(0);
}

HostResult qxFlushMIDIIn(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    flushInput();
    return m.resultInt(0);
}

HostResult qxGetMIDIIn(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    engine::InputRingEntry entry{};
    if (engine::instance().devices.inputWaitingEnabled && takeInput(&entry)) {
        frame::OwnedValue list = m.lingo.newList();
        m.lingo.appendInt(list.get(), ticksAt120Bpm(entry.timeMs));
        m.lingo.appendInt(list.get(), static_cast<int32_t>(entry.message & 0xFF));
        m.lingo.appendInt(list.get(), static_cast<int32_t>(entry.message >> 8 & 0xFF));
        m.lingo.appendInt(list.get(), static_cast<int32_t>(entry.message >> 16 & 0xFF));
        if (m.lingo.ranOutOfMemory())
            m.lingo.setResultInt(m.call, moa::kErrNoMemory);
        else
            m.lingo.setResult(m.call, std::move(list));
    } else {
        m.lingo.setResultInt(m.call, 0);
    }
    return moa::kOk;
}

HostResult qxSendInputWaiting(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    engine::ownDevices().inputWaitingEnabled = m.lingo.toInt(m.arg(1), 0) != 0;
    return m.resultInt(0);
}

HostResult qxGetOutputList(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    frame::OwnedValue list = m.lingo.newList();
    const int32_t outputs = outputCount();
    for (int32_t index = 0; index < outputs && index <= UINT16_MAX; ++index) {
        const std::optional<std::string> name = outputName(static_cast<uint16_t>(index));
        if (!name || !isValidUtf8(*name)) continue;
        frame::OwnedValue text = m.lingo.newText(name->c_str());
        m.lingo.append(list.get(), text.get());
    }
    if (m.lingo.ranOutOfMemory())
        m.lingo.setResultInt(m.call, moa::kErrNoMemory);
    else
        m.lingo.setResult(m.call, std::move(list));
    return moa::kOk;
}

HostResult qxSetOutput(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    int32_t n = m.lingo.toInt(m.arg(1), 0);
    if (n <= 0 || n > outputCount()) n = 0;
    selectOutput(n);
    return m.resultInt(0);
}

HostResult qxSetMIDIThruState(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    engine::ownDevices().thruEnabled = m.lingo.toInt(m.arg(1), 0) != 0;
    return m.resultInt(0);
}

HostResult vnmSetInputVolume(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    engine::ownDevices().inputVolume = volumeFactor(m.lingo, m.call);
    return m.resultInt(0);
}

HostResult vnmSetOutputVolume(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    engine::ownDevices().outputVolume = volumeFactor(m.lingo, m.call);
    return m.resultInt(0);
}

HostResult vnmGetInputVolume(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    m.lingo.setResult(m.call, m.lingo.newDouble(engine::instance().devices.inputVolume * 100.0));
    return moa::kOk;
}

HostResult vnmGetOutputVolume(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    m.lingo.setResult(m.call, m.lingo.newDouble(engine::instance().devices.outputVolume * 100.0));
    return moa::kOk;
}

HostResult vnmShutDown(InstanceRecord& instance, CallRecord& call) {
    // The shutdown takes EngineLock for its locked steps only: closing the devices and joining
    // the tasks must not hold it.
    const moa::HostResult result = shutdownEngine();
    HostValues(instance).setResultInt(call, result);
    return moa::kOk;
}

HostResult vnmGetNumInputs(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    return m.resultInt(inputCount());
}

HostResult vnmFilterEvents(InstanceRecord& instance, CallRecord& call) {
    const song::MethodContext m(instance, call);
    const int32_t set = m.lingo.toInt(m.arg(1), 0);
    const auto bitmask = static_cast<uint32_t>(m.lingo.toInt(m.arg(2), 0));
    timebase::filterControllers(set != 0, bitmask);
    return moa::kOk;
}

}  // namespace playback
