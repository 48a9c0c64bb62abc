// A host with the Xtra linked into the test program (the sequencer in tests marked IN_PROCESS,
// the utility in tests marked BUNDLE_UTILITY), loaded once for the whole program. Destroying the
// Xtra's own instance would end the process, so the host is never deleted; it stays reachable
// through a static for the leak checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/linked_xtra.h"
#include "host/value.h"

namespace testing_support {

inline constexpr const char* kTestSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct LinkedSequencer {
    host::Host* host = nullptr;
    host::Xtra* xtra = nullptr;
};

// The engine of a test: the in-process MIDI backend, no sound device, and the test SoundFont
// unless the environment names one.
inline void setTestEngineEnvironment() {
    setenv("QUILL_MIDI", "virtual", 1);
    setenv("QUILL_AUDIO", "null", 1);
    setenv("QUILL_SOUNDFONT", kTestSoundFont, 0);
}

// Loads the sequencer on the first call, after the test environment is set and `before` has
// run (more environment, virtual endpoints that must exist when the engine starts); later calls
// return the same host and Xtra and run nothing.
inline LinkedSequencer& linkedSequencer(const std::function<void()>& before = {}) {
    static LinkedSequencer made = [&] {
        setTestEngineEnvironment();
        if (before) before();
        LinkedSequencer loaded;
        loaded.host = new host::Host;
        std::string error;
        loaded.xtra = loaded.host->loadLinked(host::linkedEntryPoints(), &error);
        if (loaded.xtra == nullptr) {
            ADD_FAILURE() << "loading the linked Xtra: " << error;
            std::abort();
        }
        return loaded;
    }();
    return made;
}

inline host::Xtra& linkedXtra() {
    return *linkedSequencer().xtra;
}

// A child object of the other Xtra, its bundle (as "/quillXtra.so") loaded from the build into
// the same host; VOID, and a failure of the test, when the bundle does not load.
inline host::Value bundleObject(host::Host& host, const char* bundle,
                                const std::vector<host::Value>& args) {
    std::string error;
    host::Xtra* xtra = host.loadBundle(std::string(QUILL_XTRAS_DIR) + bundle, &error);
    if (xtra == nullptr) {
        ADD_FAILURE() << "loading " << bundle << ": " << error;
        return host::Value();
    }
    return xtra->newObject(args).result;
}

}  // namespace testing_support
