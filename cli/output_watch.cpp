#include "cli/output_watch.h"

#include <strings.h>

#include <string>

#include "cli/escaped_text.h"
#include "cli/xtra_settings.h"
#include "platform/midi/output_loss_notice.h"

namespace cli {

namespace {

// One for the process, made before the engine starts and never closed (the engine keeps its
// write end).
platform::midi::OutputLossListener& lossListener() {
    static auto* listener = [] {
        auto* made = new platform::midi::OutputLossListener;
        if (made->writeEnd() >= 0)
            quill::tellXtras(platform::midi::kOutputLossVariable, std::to_string(made->writeEnd()));
        return made;
    }();
    return *listener;
}

bool sameName(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

OutputWatch::OutputWatch() {
    lossListener();
}

void OutputWatch::chose(host::Xtra& xtra, int32_t number) {
    const host::Value outputs = xtra.call("qxGetOutputList", {}).result;
    std::string name;
    if (number >= 1 && number <= outputs.count()) name = outputs.at(number).asString();
    std::lock_guard<std::mutex> guard(mutex_);
    lossListener().heard();  // losses of what was chosen before
    xtra_ = &xtra;
    name_ = name;
    lost_ = false;
}

void OutputWatch::followCalls(host::Host& host) {
    host.setCallObserver([this](host::Xtra& xtra, std::string_view method,
                                const std::vector<host::Value>& args, bool answered) {
        if (!sameName(xtra.name(), "quillXtra")) return;
        // The shutdown closes the outputs: what became of the chosen one is settled before it.
        if (!answered && sameName(method, "vnmShutDown")) {
            settle();
            return;
        }
        if (!answered) return;
        if (sameName(method, "qxSetOutput")) {
            // As the sequencer reads it: anything but a number deselects.
            chose(xtra, args.empty() ? 0 : args[0].asInt());
            return;
        }
        // The first call opened the outputs with the internal synthesizer, output 1, selected:
        // it is watched until the script chooses another.
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (xtra_ != nullptr) return;
            xtra_ = &xtra;
        }
        chose(xtra, 1);
    });
}

void OutputWatch::settle() {
    const bool gone = wentAway();
    std::lock_guard<std::mutex> guard(mutex_);
    settled_ = true;
    settledGone_ = gone;
}

bool OutputWatch::wentAway() {
    host::Xtra* xtra = nullptr;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (settled_) return settledGone_;
        if (lossListener().heard()) lost_ = true;
        xtra = xtra_;
        name = name_;
        if (xtra != nullptr && !name.empty() && lost_) return true;
    }
    if (xtra == nullptr || name.empty()) return false;
    const host::Value outputs = xtra->call("qxGetOutputList", {}).result;
    for (int32_t i = 1; i <= outputs.count(); ++i) {
        if (outputs.at(i).asString() == name) return false;
    }
    return true;
}

std::string OutputWatch::report() {
    std::lock_guard<std::mutex> guard(mutex_);
    return "quill: the MIDI output " + printable(name_) + " went away";
}

}  // namespace cli
