/*
 * Collects rendered events in a buffer of fixed size and publishes one probe for the whole
 * process. A single writer fills each slot before it raises the count, so a reader that copies
 * only the slots below the count it loaded sees finished events, even while recording goes on.
 */
#include "platform/synth/render_probe.h"

#include <algorithm>

namespace platform::synth {

namespace {
std::atomic<RenderProbe*> installed{nullptr};
}  // namespace

RenderProbe::RenderProbe(size_t capacity)
    : capacity_(std::max<size_t>(1, capacity)),
      slots_(std::make_unique<RenderedEvent[]>(capacity_)) {}

void RenderProbe::record(const RenderedEvent& event) noexcept {
    const size_t index = count_.load(std::memory_order_relaxed);
    if (index >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slots_[index] = event;
    count_.store(index + 1, std::memory_order_release);
}

std::vector<RenderedEvent> RenderProbe::events() const {
    const size_t count = count_.load(std::memory_order_acquire);
    return std::vector<RenderedEvent>(slots_.get(), slots_.get() + count);
}

void installRenderProbe(RenderProbe* probe) {
    installed.store(probe, std::memory_order_release);
}

RenderProbe* installedRenderProbe() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace platform::synth
