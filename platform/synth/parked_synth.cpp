#include "platform/synth/parked_synth.h"

#include <sys/stat.h>

#include <mutex>

namespace platform::synth {

namespace {

struct Parking {
    std::mutex mutex;
    std::string key;
    SynthInstance instance;
};

// Never destroyed: a graph may be disposed while the process exits.
Parking& parking() {
    static Parking* instance = new Parking;
    return *instance;
}

void release(SynthInstance& instance) {
    if (instance.synth) delete_fluid_synth(instance.synth);
    if (instance.settings) delete_fluid_settings(instance.settings);
    instance = {};
}

}  // namespace

SynthInstance takeParkedSynth(const std::string& key) {
    Parking& p = parking();
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.instance.synth || p.key != key) return {};
    SynthInstance taken = p.instance;
    p.instance = {};
    p.key.clear();
    return taken;
}

void parkSynth(const std::string& key, SynthInstance instance) {
    Parking& p = parking();
    std::lock_guard<std::mutex> guard(p.mutex);
    release(p.instance);
    p.key = key;
    p.instance = instance;
}

std::string parkingKey(const std::string& soundFont, const std::string& extra) {
    struct stat info {};
    if (stat(soundFont.c_str(), &info) != 0) return {};
    return soundFont + "|" + std::to_string(info.st_size) + "|" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "|" +
           extra;
}

}  // namespace platform::synth
