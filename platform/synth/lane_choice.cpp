#include "platform/synth/lane_choice.h"

#include <sched.h>

#include <algorithm>
#include <cmath>

namespace platform::synth {

int32_t lanesForLoad(double voices, int32_t processors, int32_t mostLanes) {
    if (!(voices > 0)) return 1;
    const double wanted = std::floor(std::min(voices, 1.0e6) / kVoicesPerLane);
    const int32_t most = std::max<int32_t>(1, std::min(processors, mostLanes));
    return std::clamp<int32_t>(static_cast<int32_t>(wanted), 1, most);
}

int32_t usableProcessors() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
    return std::max(1, CPU_COUNT(&usable));
}

}  // namespace platform::synth
