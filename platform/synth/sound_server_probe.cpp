// The PulseAudio probe: a context and one playback stream on a main loop of our own, iterated
// until the stream is ready, something fails, or the bound passes. Nothing is played.
#include "platform/synth/sound_server_probe.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>

namespace platform::synth {

namespace {

struct ProbeState {
    bool infoDone = false;
    std::string server;
};

void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* state = static_cast<ProbeState*>(data);
    if (info) {
        state->server = std::string(info->server_name ? info->server_name : "?") + " " +
                        (info->server_version ? info->server_version : "");
    }
    state->infoDone = true;
}

}  // namespace

ServerProbe probePulseServer(std::chrono::milliseconds bound) {
    using Steady = std::chrono::steady_clock;
    const auto end = Steady::now() + bound;
    ServerProbe result;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return result;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "quill");
    pa_stream* stream = nullptr;
    ProbeState state;
    // One pass of the loop, waiting no longer than what is left; false once the time is up.
    const auto iterate = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - Steady::now());
        if (left.count() <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 100000))) <
                0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
        return true;
    };
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool connected = false;
        for (;;) {
            const pa_context_state_t now = pa_context_get_state(context);
            if (now == PA_CONTEXT_READY) {
                connected = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(now)) break;
            if (!iterate()) {
                // Connecting at all took too long: there is a server, and it is not answering.
                result.answer = ServerAnswer::kSilent;
                break;
            }
        }
        if (connected) {
            result.answer = ServerAnswer::kSilent;
            if (pa_operation* info = pa_context_get_server_info(context, &serverInfo, &state)) {
                while (!state.infoDone && iterate()) {
                }
                pa_operation_unref(info);
            }
            result.server = state.server;
            const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 44100, 2};
            stream = pa_stream_new(context, "quill probe", &format, nullptr);
            if (stream &&
                pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_START_CORKED,
                                           nullptr, nullptr) >= 0) {
                for (;;) {
                    const pa_stream_state_t now = pa_stream_get_state(stream);
                    if (now == PA_STREAM_READY) {
                        result.answer = ServerAnswer::kAnswered;
                        break;
                    }
                    if (!PA_STREAM_IS_GOOD(now) || !iterate()) break;
                }
                pa_stream_disconnect(stream);
            }
        }
        pa_context_disconnect(context);
    }
    if (stream) pa_stream_unref(stream);
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

}  // namespace platform::synth
