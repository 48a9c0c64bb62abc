#include "platform/synth/synth_renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/synth/normalized_settings.h"
#include "platform/synth/render_probe.h"

namespace platform::synth {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t saturatingFrames(double frames) {
    if (!(frames > -9.0e18)) return INT64_MIN / 2;
    if (frames > 9.0e18) return INT64_MAX / 2;
    return static_cast<int64_t>(std::floor(frames));
}

}  // namespace

SynthRenderer::SynthRenderer(std::vector<fluid_synth_t*> lanes, TimedEventQueue& queue,
                             int32_t sampleRate, int32_t periodFrames, bool sounding,
                             int32_t latencyFrames)
    : queue_(queue),
      sampleRate_(sampleRate),
      latencyFrames_(latencyFrames > 0 ? latencyFrames : latencyFramesFor(periodFrames)),
      periodFrames_(periodFrames),
      periodNs_(static_cast<uint64_t>(periodFrames > 0 ? periodFrames : 0) * kNsPerSecond /
                static_cast<uint64_t>(sampleRate > 0 ? sampleRate : 1)),
      limiter_(sampleRate),
      router_(static_cast<int>(lanes.size())),
      load_(lanes.size()),
      placed_(kMaxChunkEvents),
      sounding_(sounding),
      heldApplied_(sounding) {
    if (!sounding) held_.reserve(kMaxHeldEvents);
    for (fluid_synth_t* synth : lanes)
        lanes_.push_back(
            {synth, std::vector<float>(kMaxChunkFrames), std::vector<float>(kMaxChunkFrames)});
    if (lanes_.size() > 1)
        crew_ = std::make_unique<LaneCrew>(static_cast<int>(lanes_.size()),
                                           [this](int lane) { renderLane(lane); });
}

void SynthRenderer::addLanes(const std::vector<fluid_synth_t*>& lanes) {
    if (lanes.empty()) return;
    // Everything made first, then taken over: a failure (memory, a thread) leaves the renderer
    // as it was.
    std::vector<Lane> all = lanes_;
    for (fluid_synth_t* synth : lanes)
        all.push_back(
            {synth, std::vector<float>(kMaxChunkFrames), std::vector<float>(kMaxChunkFrames)});
    std::vector<int32_t> load(all.size(), 0);
    auto crew = std::make_unique<LaneCrew>(static_cast<int>(all.size()),
                                           [this](int lane) { renderLane(lane); });
    crew_.reset();
    lanes_ = std::move(all);
    router_ = VoiceRouter(static_cast<int>(lanes_.size()));
    load_ = std::move(load);
    crew_ = std::move(crew);
}

int32_t SynthRenderer::activeVoices() const {
    if (!sounding()) return 0;
    int32_t voices = 0;
    for (const Lane& lane : lanes_)
        voices += fluid_synth_get_active_voice_count(lane.synth);
    return voices;
}

void SynthRenderer::followPeriod(int32_t periodFrames, int32_t latencyFrames) {
    if (periodFrames <= 0) return;
    periodFrames_.store(periodFrames, std::memory_order_relaxed);
    periodNs_ = static_cast<uint64_t>(periodFrames) * kNsPerSecond /
                static_cast<uint64_t>(sampleRate_ > 0 ? sampleRate_ : 1);
    latencyFrames_.store(latencyFrames > 0 ? latencyFrames : latencyFramesFor(periodFrames),
                         std::memory_order_relaxed);
}

void SynthRenderer::anchorAt(uint64_t nowNs) {
    anchorNs_ = nowNs;
    anchorFrame_ = position_;
}

void SynthRenderer::followClock(uint64_t nowNs, bool restart) {
    if (restart || nowNs > timeOfFrame(position_) + periodNs_) anchorAt(nowNs);
}

uint64_t SynthRenderer::timeOfFrame(uint64_t frame) const {
    const double offsetNs = (static_cast<double>(frame) - static_cast<double>(anchorFrame_)) *
                            kNsPerSecond / sampleRate_;
    const double time = static_cast<double>(anchorNs_) + offsetNs;
    if (!(time > 0.0)) return 0;
    if (time >= 1.8e19) return UINT64_MAX;
    return static_cast<uint64_t>(time);
}

int64_t SynthRenderer::targetFrame(uint64_t sendNs) const {
    const double sinceAnchorNs = static_cast<double>(sendNs) - static_cast<double>(anchorNs_);
    return static_cast<int64_t>(anchorFrame_) +
           saturatingFrames(sinceAnchorNs * sampleRate_ / kNsPerSecond) +
           latencyFrames_.load(std::memory_order_relaxed);
}

void SynthRenderer::render(float* left, float* right, int32_t frames) {
    while (frames > 0) {
        const int32_t chunk = renderChunk(left, right, std::min(frames, kMaxChunkFrames));
        left += chunk;
        right += chunk;
        frames -= chunk;
    }
}

int32_t SynthRenderer::holdChunk(float* left, float* right, int32_t frames) {
    const int64_t blockEnd = static_cast<int64_t>(position_) + frames;
    while (held_.size() < kMaxHeldEvents) {
        if (!havePending_) havePending_ = queue_.pop(pending_);
        if (!havePending_) break;
        const int64_t target = targetFrame(pending_.sendNs);
        const int64_t nearestGrid = (target + kGridFrames / 2) / kGridFrames * kGridFrames;
        if (nearestGrid >= blockEnd) break;  // belongs to a later block
        held_.push_back(pending_);
        havePending_ = false;
    }
    const auto count = static_cast<size_t>(frames);
    float* mixLeft = lanes_[0].left.data();
    float* mixRight = lanes_[0].right.data();
    std::fill(mixLeft, mixLeft + count, 0.0f);
    std::fill(mixRight, mixRight + count, 0.0f);
    limiter_.process(mixLeft, mixRight, frames);
    std::copy(mixLeft, mixLeft + count, left);
    std::copy(mixRight, mixRight + count, right);
    position_ = static_cast<uint64_t>(blockEnd);
    return frames;
}

// The kept events in their order, each to its lane, before the first chunk that sounds.
void SynthRenderer::applyHeld() {
    heldApplied_ = true;
    for (size_t lane = 0; lane < lanes_.size(); ++lane)
        load_[lane] = fluid_synth_get_active_voice_count(lanes_[lane].synth);
    RenderProbe* probe = installedRenderProbe();
    for (const TimedEvent& event : held_) {
        if (probe) {
            probe->record({event.sendNs,
                           static_cast<uint64_t>(std::max<int64_t>(0, targetFrame(event.sendNs))),
                           position_, timeOfFrame(position_), event.status, event.data1,
                           event.data2});
        }
        const int lane = router_.route(event.status, event.data1, event.data2, load_.data());
        if (lane >= 0) {
            ++load_[static_cast<size_t>(lane)];
            apply(lanes_[static_cast<size_t>(lane)].synth, event);
        } else {
            for (Lane& each : lanes_)
                apply(each.synth, event);
        }
    }
    queue_.markApplied(held_.size());
    held_.clear();
}

int32_t SynthRenderer::renderChunk(float* left, float* right, int32_t frames) {
    if (!heldApplied_) {
        if (!sounding()) return holdChunk(left, right, frames);
        applyHeld();
    }
    const int64_t blockStart = static_cast<int64_t>(position_);
    int64_t blockEnd = blockStart + frames;
    int64_t cursor = blockStart;
    RenderProbe* probe = installedRenderProbe();
    for (size_t lane = 0; lane < lanes_.size(); ++lane)
        load_[lane] = fluid_synth_get_active_voice_count(lanes_[lane].synth);
    placedCount_ = 0;
    for (;;) {
        if (!havePending_) havePending_ = queue_.pop(pending_);
        if (!havePending_) break;
        const int64_t target = targetFrame(pending_.sendNs);
        const int64_t nearestGrid = (target + kGridFrames / 2) / kGridFrames * kGridFrames;
        const int64_t applyAt = std::max(cursor, nearestGrid);
        if (applyAt >= blockEnd) break;  // belongs to a later block
        if (placedCount_ == placed_.size()) {
            blockEnd = applyAt;  // the rest of the burst goes with the next chunk
            break;
        }
        const int lane =
            router_.route(pending_.status, pending_.data1, pending_.data2, load_.data());
        if (lane >= 0) ++load_[static_cast<size_t>(lane)];
        placed_[placedCount_++] = {static_cast<int32_t>(applyAt - blockStart), lane, pending_};
        cursor = applyAt;
        if (probe) {
            probe->record({pending_.sendNs, static_cast<uint64_t>(std::max<int64_t>(0, target)),
                           static_cast<uint64_t>(applyAt),
                           timeOfFrame(static_cast<uint64_t>(applyAt)), pending_.status,
                           pending_.data1, pending_.data2});
        }
        havePending_ = false;
    }
    chunkFrames_ = static_cast<int32_t>(blockEnd - blockStart);
    if (crew_) {
        crew_->run();
    } else {
        renderLane(0);
    }
    queue_.markApplied(placedCount_);
    const auto count = static_cast<size_t>(chunkFrames_);
    float* mixLeft = lanes_[0].left.data();
    float* mixRight = lanes_[0].right.data();
    for (size_t lane = 1; lane < lanes_.size(); ++lane) {
        const float* laneLeft = lanes_[lane].left.data();
        const float* laneRight = lanes_[lane].right.data();
        for (size_t i = 0; i < count; ++i) {
            mixLeft[i] += laneLeft[i];
            mixRight[i] += laneRight[i];
        }
    }
    for (size_t i = 0; i < count; ++i) {
        mixLeft[i] *= makeupGain_;
        mixRight[i] *= makeupGain_;
    }
    limiter_.process(mixLeft, mixRight, chunkFrames_);
    std::copy(mixLeft, mixLeft + count, left);
    std::copy(mixRight, mixRight + count, right);
    position_ = static_cast<uint64_t>(blockEnd);
    return chunkFrames_;
}

// The lane's events in their order, each at its frame, with the sound between them.
void SynthRenderer::renderLane(int index) {
    Lane& lane = lanes_[static_cast<size_t>(index)];
    int32_t cursor = 0;
    const auto write = [&lane](int32_t from, int32_t to) {
        if (to > from)
            fluid_synth_write_float(lane.synth, to - from, lane.left.data(), from, 1,
                                    lane.right.data(), from, 1);
    };
    for (size_t i = 0; i < placedCount_; ++i) {
        const Placed& placed = placed_[i];
        if (placed.lane != index && placed.lane != VoiceRouter::kEveryLane) continue;
        write(cursor, placed.frame);
        cursor = placed.frame;
        apply(lane.synth, placed.event);
    }
    write(cursor, chunkFrames_);
}

void SynthRenderer::apply(fluid_synth_t* synth, const TimedEvent& event) {
    const int channel = event.status & 0x0F;
    const int data1 = event.data1 & 0x7F;
    const int data2 = event.data2 & 0x7F;
    switch (event.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth, channel, data1);
            break;
        case 0x90:
            if (data2 == 0) {
                fluid_synth_noteoff(synth, channel, data1);
            } else {
                fluid_synth_noteon(synth, channel, data1, data2);
            }
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth, channel, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth, channel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth, channel, data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth, channel, data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7));
            break;
        default:
            if (event.status == 0xFF) fluid_synth_system_reset(synth);
            break;
    }
}

RenderTiming renderTiming(const SynthSettings& settings) {
    const SynthSettings used = normalizedSettings(settings);
    return {used.sampleRate, SynthRenderer::latencyFramesFor(used.periodFrames),
            SynthRenderer::kGridFrames, PeakLimiter(used.sampleRate).delayFrames()};
}

}  // namespace platform::synth
