// The handler of every selector of the method table.
#pragma once

#include "frame/xtra_definition.h"
#include "sequencer/method_table.h"

namespace sequencer {

extern const frame::MethodHandler kHandlers[kMethodCount];

}  // namespace sequencer
