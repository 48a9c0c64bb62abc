#include "frame/xtra_definition.h"

namespace frame {
namespace {

// Set during the bundle's static initialisation, before any thread or host call.
const XtraDefinition* registered = nullptr;

}  // namespace

void registerXtra(const XtraDefinition& definition) {
    if (registered == nullptr) registered = &definition;
}

const XtraDefinition& xtraDefinition() {
    // Without a registration the frame serves no class and no method.
    static const XtraDefinition none{};
    return registered != nullptr ? *registered : none;
}

}  // namespace frame
