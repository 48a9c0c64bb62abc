// Method lists the compiler must refuse, one per REJECTED_CASE; each is compiled by its own test,
// which looks for the refusal's message.
#include "frame/method_table.h"

namespace {

moa::HostResult handler(frame::InstanceRecord&, moa::CallRecord&) {
    return 0;
}

#if REJECTED_CASE == 1  // a method line without its handler
constexpr frame::MethodLine kLines[] = {
    {"xtra Sample -- header"},
    {"new object me", &handler},
    {"* sampleForgotten integer n"},
};
#elif REJECTED_CASE == 2  // a comment with a handler
constexpr frame::MethodLine kLines[] = {
    {"xtra Sample -- header"},
    {"-- comment", &handler},
};
#elif REJECTED_CASE == 3  // no header first
constexpr frame::MethodLine kLines[] = {
    {"new object me", &handler},
    {"xtra Sample -- header"},
};
#elif REJECTED_CASE == 4  // one name twice, in other cases
constexpr frame::MethodLine kLines[] = {
    {"xtra Sample -- header"},
    {"* sampleTwice", &handler},
    {"sampleTWICE object me", &handler},
};
#elif REJECTED_CASE == 5  // a handler given as null
constexpr frame::MethodLine kLines[] = {
    {"xtra Sample -- header"},
    {"* sampleNull", nullptr},
};
#endif

}  // namespace

int32_t methodCount() {
    return frame::MethodTable<kLines>::methodCount;
}
