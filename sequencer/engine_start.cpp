#include "sequencer/engine_start.h"

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "frame/host_services.h"
#include "platform/clock.h"
#include "platform/host_settings.h"
#include "platform/midi/output_loss_notice.h"
#include "playback/midi_io.h"
#include "playback/playback_methods.h"
#include "sequencer/sequencer_method_lines.h"
#include "song/live_output.h"
#include "timebase/file_channels.h"
#include "timebase/reader_settings.h"

namespace sequencer {

namespace {

// The settings the engine takes from its host, a line each: the sink, the render's clock, rate,
// gain and synthesizers, and the MIDI file reader's two. A name the host gives nothing under is
// read from the environment (platform/host_settings.h).
constexpr const char* kHostSettingNames[] = {
    "QUILL_AUDIO",
    "QUILL_RENDER_SECONDS",
    "QUILL_RENDER_RATE",
    "QUILL_RENDER_GAIN",
    "QUILL_RENDER_CORES",
    timebase::kFileChannelsVariable,
    timebase::kFileEventsVariable,
    platform::midi::kOutputLossVariable,
};

// Longer answers are no setting of ours; the environment's variable stands then.
constexpr int32_t kLongestSetting = 1 << 16;

void takeHostSettings(const frame::InstanceRecord& instance) {
    platform::forgetHostSettings();
    moa::HostCallback* callback = instance.header.callback;
    void* found = nullptr;
    if (callback == nullptr ||
        callback->AcquireInterface(moa::kIidHostSettings, &found) != moa::kOk || found == nullptr)
        return;
    auto* settings = static_cast<moa::HostSettings*>(found);
    std::string text(256, '\0');
    for (const char* name : kHostSettingNames) {
        int32_t length = 0;
        moa::HostResult result =
            settings->GetSetting(name, text.data(), static_cast<int32_t>(text.size()), &length);
        if (result == moa::kErrNoMemory && length >= 0 && length < kLongestSetting) {
            text.resize(static_cast<size_t>(length) + 1);
            result =
                settings->GetSetting(name, text.data(), static_cast<int32_t>(text.size()), &length);
        }
        if (result == moa::kOk && length >= 0 && static_cast<size_t>(length) < text.size())
            platform::takeHostSetting(name, text.substr(0, static_cast<size_t>(length)));
    }
    settings->Release();
}

bool settingIs(const char* name, const char* text) {
    return platform::setting(name) == text;
}

}  // namespace

// The flag is set before the lock exists: calls of the host never overlap, so nothing else
// can be here at the same time.
void startEngine(frame::InstanceRecord& instance) {
    engine::Lifetime& lifetime = engine::ownLifetime();
    if (lifetime.started) return;
    lifetime.started = true;
    engine::createEngineLock();
    // Held while the layer opens and the tasks start, so that they find the engine complete
    // when they first take the lock.
    engine::EngineLockGuard lock;
    lifetime.startMs = platform::nowMs();
    takeHostSettings(instance);
    timebase::keepFileChannelOne(
        settingIs(timebase::kFileChannelsVariable, timebase::kFileChannelsKept));
    timebase::keepFileEventsAsWritten(
        settingIs(timebase::kFileEventsVariable, timebase::kFileEventsWritten));
    song::installLiveOutput(&playback::sendShortMessage);
    playback::openMidi();
    playback::startEngineTasks(instance);
}

// Reading the input alone must not start anything: qxGetMIDIIn finds no input then.
void startEngineBeforeCall(frame::InstanceRecord& instance, int32_t selector) {
    if (!engine::instance().lifetime.started && selector != kSelectorGetMIDIIn)
        startEngine(instance);
}

}  // namespace sequencer
