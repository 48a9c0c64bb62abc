// What the message window builds on: telling a complete statement from the start of a longer one,
// and running statements one at a time in one lasting scope.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/host.h"
#include "lingo/script_runner.h"
#include "lingo/statement_completion.h"

namespace {

TEST(StatementCompletion, OpenBlocksBracketsAndJoinedLinesNeedMore) {
    struct Case {
        const char* text;
        bool more;
    };
    const Case cases[] = {
        {"put 1", false},
        {"", false},
        {"-- a comment", false},
        {"x = [1, 2]", false},
        {"if x then put 1", false},
        {"on f a", true},
        {"on f a\n  return a + 1", true},
        {"on f a\n  return a + 1\nend", false},
        {"on f a\n  return a + 1\nend f", false},
        {"if x > 1 then", true},
        {"if x > 1 then\n  put 1\nelse", true},
        {"if x > 1 then\n  put 1\nelse\n  put 2\nend if", false},
        {"repeat with i = 1 to 3", true},
        {"repeat while TRUE\n  exit repeat\nend repeat", false},
        {"case x of", true},
        {"case x of\n  1: put 1\nend case", false},
        {"x = [1,", true},
        {"x = [1,\n 2]", false},
        {"put 1 + \\", true},
        {"put 1 + \\\n 2", false},
        // Wrong in a way no next line mends: complete, so running it reports the error.
        {"put 1 +", false},
        {"end", false},
        {"put \"open", false},
        {"x = ]", false},
        {"on f\n  put (", true},
        {"on f\n  put )", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lingo::needsMoreLines(c.text), c.more) << c.text;
}

TEST(ScriptRunner, RunMoreKeepsHandlersAndGlobalsAndGoesOnAfterAnError) {
    host::Host host;
    std::ostringstream out, err;
    lingo::ScriptRunner runner(host, out, err);
    EXPECT_EQ(runner.runMore("total = 40"), 0);
    EXPECT_EQ(runner.runMore("on add a\n  global total\n  return total + a\nend"), 0);
    EXPECT_EQ(runner.runMore("put add(2)"), 0);
    EXPECT_EQ(runner.runMore("put nothingHere"), 1);
    EXPECT_EQ(runner.runMore("on add a\n  return a\nend\nput add(5)"), 0);  // defined again
    EXPECT_EQ(out.str(), "42\n5\n");
    EXPECT_EQ(err.str(), "quill: -: 1: unknown name \"nothingHere\"\n");

    // A stop asked for ends the next statement only, even when it came before it started.
    runner.requestStop();
    EXPECT_EQ(runner.runMore("wait 100000"), 130);
    EXPECT_EQ(runner.runMore("total = total + 1"), 0);
    EXPECT_EQ(runner.global("total").asInt(), 41);
}

}  // namespace
