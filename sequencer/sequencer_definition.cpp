// How quillXtra defines itself to the shared frame: its classes, its two-piece method table, its
// instance record (the song) and its hooks.
#include "frame/entry_points.h"
#include "frame/interface_object.h"
#include "frame/xtra_definition.h"
#include "sequencer/engine_start.h"
#include "sequencer/interface_classes.h"
#include "sequencer/sequencer_method_lines.h"
#include "sequencer/song_instance.h"
#include "song/song_state.h"

namespace sequencer {
namespace {

// clang-format off
constexpr moa::ClassId kRegisterClassId {{0x71,0x58,0x74,0x72,0x2d,0x52,0x65,0x67, 0x6b,0x1d,0x93,0x40,0xc5,0x08,0x00,0x01}};
constexpr moa::ClassId kScriptClassId   {{0x71,0x58,0x74,0x72,0x2d,0x53,0x63,0x72, 0x6b,0x1d,0x93,0x40,0xc5,0x08,0x00,0x02}};
// clang-format on

const frame::XtraDefinition kDefinition{
    kRegisterClassId,
    kScriptClassId,
    MethodTable::pieces.data(),
    MethodTable::pieceCount,
    static_cast<uint32_t>(sizeof(song::SongState)),
    &createSongInstance,
    &destroySongInstance,
    &startEngineBeforeCall,
    MethodTable::handlers.data(),
    MethodTable::methodCount,
    &frame::createInterfaceObject<CVantorMIDIScript_IMoaMmXScript>,
    &frame::createInterfaceObject<CVantorMIDIRegister_IMoaRegister>,
};

}  // namespace
}  // namespace sequencer

QUILL_XTRA_ENTRY_POINTS(sequencer::kDefinition)
