// A bundle's method table made from one list of lines: the registered pieces and the handlers by
// selector. What a list may not hold is refused by the compiler (method_table_rejects.cpp).
#include "frame/method_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

moa::HostResult first(frame::InstanceRecord&, moa::CallRecord&) {
    return 1;
}
moa::HostResult second(frame::InstanceRecord&, moa::CallRecord&) {
    return 2;
}
moa::HostResult third(frame::InstanceRecord&, moa::CallRecord&) {
    return 3;
}

constexpr frame::MethodLine kLines[] = {
    {"xtra Sample -- a table of three methods"},
    {"new object me", &first},
    {"-- Global methods --"},
    {"* sampleGlobal integer n", &second},
    {"-- Child methods --", frame::kNewPiece},
    {"sampleChild object me, list items", &third},
};
using Table = frame::MethodTable<kLines>;

TEST(MethodLines, PiecesAreTheLinesEachEndedByALineFeed) {
    ASSERT_EQ(Table::pieceCount, 2);
    EXPECT_EQ(std::string(Table::pieces[0]),
              "xtra Sample -- a table of three methods\nnew object me\n-- Global methods --\n"
              "* sampleGlobal integer n\n");
    EXPECT_EQ(std::string(Table::pieces[1]),
              "-- Child methods --\nsampleChild object me, list items\n");
}

TEST(MethodLines, SelectorsCountOnlyMethodLines) {
    ASSERT_EQ(Table::methodCount, 3);
    ASSERT_EQ(Table::handlers.size(), 3u);
    EXPECT_EQ(Table::handlers[0], &first);
    EXPECT_EQ(Table::handlers[1], &second);
    EXPECT_EQ(Table::handlers[2], &third);
    static_assert(Table::selectorOf("new") == 0);
    static_assert(Table::selectorOf("SAMPLEGLOBAL") == 1);  // Lingo names ignore case
    static_assert(Table::selectorOf("sampleChild") == 2);
    static_assert(Table::selectorOf("Global") == -1);  // a comment declares nothing
    static_assert(Table::selectorOf("sample") == -1);
}

}  // namespace
