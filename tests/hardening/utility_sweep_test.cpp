// Every utility method with hostile arguments: each call answers with a code its method may give,
// and no folder appears outside where a colon path may lead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/value.h"
#include "tests/hardening/argument_sweep.h"
#include "tests/support/linked_sequencer.h"

namespace {

using hardening::ArgumentKinds;
using hardening::SweepCall;
using hardening::SweepTable;
using host::CallResult;
using host::MethodInfo;
using host::Value;

constexpr int32_t kNothingThere = -43;
constexpr int32_t kLongestErrno = 4095;

bool exists(const char* path) {
    struct stat status;
    return stat(path, &status) == 0;
}

// Colon paths lead below /Users, or below the root through an entry of /Volumes: only where
// neither exists can a colon path create nothing.
bool colonPathsAreHarmless() {
    return !exists("/Users") && !exists("/Volumes");
}

struct Loaded {
    host::Host* host = nullptr;
    host::Xtra* utility = nullptr;
    Value song;  // a child object of the other Xtra
};

Loaded& loaded() {
    static Loaded* made = [] {
        auto* l = new Loaded;  // never destroyed: the sequencer's own instance ends the process
        const testing_support::LinkedSequencer& linked = testing_support::linkedSequencer(
            [] { setenv("QUILL_SOUNDFONT", testing_support::kTestSoundFont, 1); });
        l->host = linked.host;
        l->utility = linked.xtra;
        l->song = testing_support::bundleObject(*l->host, "/quillXtra.so", {Value::integer(2)});
        return l;
    }();
    return *made;
}

bool isText(const Value& value) {
    return value.kind() == moa::kKindString || value.kind() == moa::kKindSymbol;
}

// What vnutCreateMacFolder may answer: 0, nothing there, minus an errno of the existence test,
// an errno of mkdir, or the host's refusal to read a value that is no text (or is missing).
std::string folderAnswerFault(const std::vector<Value>& args, const CallResult& answer) {
    const int32_t code = answer.code;
    if (args.empty() || !isText(args[0])) {
        if (code != moa::kErrBadType && code != moa::kErrBadArgument)
            return "answered " + std::to_string(code) + " for no text";
    } else if (!(code == 0 || code == kNothingThere || (code < 0 && code >= -kLongestErrno) ||
                 (code > 0 && code <= kLongestErrno))) {
        return "answered " + std::to_string(code);
    }
    if (answer.result.kind() != moa::kKindInteger || answer.result.asInt() != code)
        return "answered " + std::to_string(code) + " with the Lingo result " +
               answer.result.literal();
    return "";
}

std::string byteAnswerFault(const CallResult& answer) {
    if (answer.code != 0) return "answered " + std::to_string(answer.code);
    if (answer.result.kind() != moa::kKindString || answer.result.asString().size() > 1)
        return "its Lingo result is " + answer.result.literal();
    return "";
}

Value sensibleArgument(const MethodInfo& method) {
    if (method.name == "vnutCreateMacFolder") return Value::string("quill-sweep-nowhere:folder");
    return Value::integer(65);
}

TEST(UtilitySweep, EveryMethodAnswersHostileArguments) {
    Loaded& l = loaded();
    const bool harmless = colonPathsAreHarmless();
    if (!harmless)
        std::printf("/Users or /Volumes exists: colon paths are left out of the folder method\n");

    ArgumentKinds kinds;
    kinds.add("obj", "another VantorUtility object", l.utility->newObject({}).result);
    kinds.add("song", "a quillXtra song", l.song);
    SweepTable table(kinds);
    hardening::CallWatchdog watchdog(std::chrono::seconds(30));

    for (const MethodInfo& method : l.utility->methods()) {
        std::vector<Value> sensible;
        for (size_t p = 0; p < hardening::positionsOf(method); ++p)
            sensible.push_back(sensibleArgument(method));
        for (const SweepCall& c : hardening::callsFor(method, kinds, sensible)) {
            const bool folder = method.name == "vnutCreateMacFolder";
            if (folder && !harmless && !c.args.empty() && isText(c.args[0]) &&
                c.args[0].asString().find(':') != std::string::npos)
                continue;
            watchdog.arm(method.name + ", " + c.what);
            const CallResult answer = method.name == "new" ? l.utility->newObject(c.args)
                                                           : l.utility->call(method.name, c.args);
            watchdog.disarm();
            std::string fault;
            if (folder)
                fault = folderAnswerFault(c.args, answer);
            else if (method.name == "vnutByteToString")
                fault = byteAnswerFault(answer);
            else if (answer.code != 0)
                fault = "answered " + std::to_string(answer.code);
            if (fault.empty() && harmless && (exists("/Users") || exists("/Volumes")))
                fault = "made a folder at the root";
            if (fault.empty())
                table.pass(method.name, c.column);
            else
                table.fail(method.name, c.column, 'C', c.what + ": " + fault);
        }
    }
    EXPECT_FALSE(table.failed()) << table.render();
}

}  // namespace
