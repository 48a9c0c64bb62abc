// Writing the integer fields of events. Reads go through Lingo::intAt, which gives 0 for an
// element a short event lacks; writes pad a short event with 0 up to the field, so an event
// never has a gap.
#pragma once

#include <cstdint>

#include "frame/host_values.h"

namespace song {

inline void setIntField(const frame::HostValues& lingo, moa::LingoValue* list, int32_t index,
                        int32_t number) {
    int32_t count = lingo.count(list);
    if (index <= count) {
        lingo.setIntAt(list, index, number);
        return;
    }
    for (; count + 1 < index; ++count)
        lingo.appendInt(list, 0);
    lingo.appendInt(list, number);
}

}  // namespace song
