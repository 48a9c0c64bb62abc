// The interface object classes of quillXtra: the frame's, under the Xtra's own names.
#pragma once

#include "frame/register_object.h"
#include "frame/script_object.h"

namespace sequencer {

class CVantorMIDIScript_IMoaMmXScript final : public frame::ScriptObject {
  public:
    using ScriptObject::ScriptObject;
};

class CVantorMIDIRegister_IMoaRegister final : public frame::RegisterObject {
  public:
    using RegisterObject::RegisterObject;
};

}  // namespace sequencer
