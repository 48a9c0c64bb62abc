#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "lingo/script_runner.h"
#include "lingo/syntax.h"

namespace {

host::Host& sharedHost() {
    static host::Host* h = [] {
        auto* made = new host::Host;
        std::vector<std::string> errors;
        made->loadXtrasFolder(FAKE_XTRAS_DIR, &errors);
        EXPECT_TRUE(errors.empty());
        return made;
    }();
    return *h;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::string& script) {
    std::ostringstream out, err;
    int status = 0;
    {
        lingo::ScriptRunner runner(sharedHost(), out, err);
        status = runner.run(script);
    }
    return {status, out.str(), err.str()};
}

struct Case {
    const char* script;
    const char* out;
    const char* err = "";
    int status = 0;
};

// A child object's references and number (tested on their own) left out of what it printed.
std::string withoutObjectNumbers(const std::string& text) {
    static const std::regex child("<Xtra child (\"[^\"]*\") [0-9]+ [0-9a-f]+>");
    return std::regex_replace(text, child, "<Xtra child $1>");
}

void check(const Case& c) {
    Outcome o = run(c.script);
    EXPECT_EQ(withoutObjectNumbers(o.out), c.out) << c.script;
    EXPECT_EQ(o.err, c.err) << c.script;
    EXPECT_EQ(o.status, c.status) << c.script;
}

TEST(ScriptRunner, PutPrintsEveryKindAsALiteral) {
    check(
        {"put 12\nput -3\nput 100.0\nput 1.23456\nput \"a b\"\nput #Sym\nput VOID\n"
         "put [1, [0, 1, 1, 0], \"name\", #other, 1.5]\nput [#channel: 1, #name: \"\"]\n"
         "put [:]\nput []\nput -2147483648\nput [-1, -2.5]\n",
         "12\n-3\n100.0000\n1.2346\n\"a b\"\n#Sym\nVOID\n[1, [0, 1, 1, 0], \"name\", #other, "
         "1.5000]\n[#channel: 1, #name: \"\"]\n[:]\n[]\n-2147483648\n[-1, -2.5000]\n"});
}

// A whole song fits on one line; a literal may also span lines inside its brackets.
TEST(ScriptRunner, LongAndMultiLineLiterals) {
    std::string events;
    for (int i = 0; i < 20000; ++i)
        events += (i == 0 ? "" : ", ") + std::string("[") + std::to_string(i * 10) +
                  ", 144, 60, 100, 240]";
    check({("song = [[[0, 1, 1, 0], [" + events + "]]]\nput count(getAt(getAt(song, 1), 2))\n" +
            "put getAt(getAt(getAt(song, 1), 2), 20000)\n")
               .c_str(),
           "20000\n[199990, 144, 60, 100, 240]\n"});
    check({"x = [1,\n  2, -- a comment\n  3]\nput x \\\n  & \"!\"\nput x",
           "\"[1, 2, 3]!\"\n[1, 2, 3]\n"});
    // A list that holds itself prints its inner occurrence and can be broken up again.
    check({"a = [1]\nappend(a, a)\nput a\nput a = a\nsetAt(a, 2, 0)\nput a",
           "[1, [...]]\n1\n[1, 0]\n"});
    // The loop counter does not overflow at the top of the integer range.
    check({"repeat with i = 2147483646 to 2147483647\n  put i\nend repeat",
           "2147483646\n2147483647\n"});
}

TEST(ScriptRunner, CallsXtraMethods) {
    const Case cases[] = {
        {"x = fakeSum(2, 3)\nput x", "5\n"},
        {"fakeSum 2, 3 -- command form, result dropped\nput FAKESUM(1, 1)", "2\n"},
        {"song = new(xtra \"FakeXtra\", 20)\nput song\nput fakeEcho(song, [1, #a])",
         "<Xtra child \"FakeXtra\">\n[2, 20, <Xtra child \"FakeXtra\">, [1, #a]]\n"},
        {"o = new(xtra(\"fakextra\"), 1)\nput fakeCount(o, 1, 2, 3)", "4\n"},
        // A failure code is reported and the stored result used; the script goes on.
        {"put fakeSum(-1, 0)\nput 1", "-1\n1\n",
         "quill: -: 1: fakeSum returned -2147221503 (bad argument)\n"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, ErrorsNameTheLineAndStop) {
    const Case cases[] = {
        {"put 1\nput fakeSum(1)\nput 2", "1\n", "quill: -: 2: fakeSum expects 2 arguments, got 1\n",
         1},
        {"put 1\nput nothing(1)", "1\n", "quill: -: 2: unknown name \"nothing\"\n", 1},
        {"put y", "", "quill: -: 1: unknown name \"y\"\n", 1},
        {"put fakeEcho(1, 2)", "",
         "quill: -: 1: fakeEcho needs a FakeXtra object as its first argument\n", 1},
        {"o = new(xtra \"FakeXtra\")", "",
         "quill: -: 1: new(xtra \"FakeXtra\") expects 1 argument, got 0\n", 1},
        {"o = new(xtra \"Missing\", 1)", "", "quill: -: 1: no Xtra named \"Missing\" is loaded\n",
         1},
        // A syntax error anywhere stops the script before its first line runs.
        {"put 1\nput 2\nput [1, 2", "", "quill: -: 3: bracket not closed\n", 1},
        {"put 1\nx = = 2", "", "quill: -: 2: syntax error: unexpected '='\n", 1},
        {"put 1\n\nif 1 then\nput 2\n", "",
         "quill: -: 5: syntax error: 'end' missing at the end of the script\n", 1},
        {"put \"open", "", "quill: -: 1: unterminated string\n", 1},
        // Bytes that are no printable character are named by their code, not written out.
        {"put 1\nput 2 \x01", "", "quill: -: 2: unexpected byte 0x01\n", 1},
        {"\x1b[2J", "", "quill: -: 1: unexpected byte 0x1B\n", 1},
        {"x = \xc3\xa9", "", "quill: -: 1: unexpected byte 0xC3\n", 1},
        {"put 1 ` 2", "", "quill: -: 1: unexpected character '`'\n", 1},
        {"put 1 / 0", "", "quill: -: 1: division by zero\n", 1},
        {"put [1, 2][3]", "", "quill: -: 1: getAt: index 3 is out of range (count 2)\n", 1},
        {"on f\n  return f()\nend\nput f()", "",
         "quill: -: 2: handler f called itself too deeply\n", 1},
        {"if \"a\" then put 1", "", "quill: -: 1: a condition must be a number, not \"a\"\n", 1},
    };
    for (const Case& c : cases)
        check(c);
    Outcome nul = run(std::string("x = 1\0\n", 7));
    EXPECT_EQ(nul.err, "quill: -: 1: unexpected byte 0x00\n");
}

TEST(ScriptRunner, HandlersConditionsAndLoops) {
    check({R"(on factorial n
  if n <= 1 then return 1
  return n * factorial(n - 1)
end factorial

on classify x
  if x < 0 then
    return #negative
  else if x = 0 then
    return #zero
  else
    return #positive
  end if
end

put factorial(10)
put [classify(-4), classify(0), classify(2.5)]
s = []
repeat with i = 1 to 10
  if i mod 2 = 0 then next repeat
  if i > 7 then exit repeat
  append(s, i)
end repeat
put s
repeat with i = 3 down to 1
  put i
end repeat
n = 0
repeat while n < 5
  n = n + 2
end repeat
put n
total = 0
repeat with x in [1, 2, 3]
  total = total + x
end repeat
if total = 6 then put "six" else put "other"
)",
           "3628800\n[#negative, #zero, #positive]\n[1, 3, 5, 7]\n3\n2\n1\n6\n\"six\"\n"});
}

TEST(ScriptRunner, CaseStatements) {
    check({R"(on name n
  case n of
    1: return "one"
    2, 3:
      x = "two"
      return x & " or three"
    #four, "FOUR": return "four"
    otherwise
      return "many"
  end case
end
put [name(1), name(3), name(#four), name("four"), name(9), name([1])]
case 5 of
  4: put "no"
end case
put "after"
)",
           "[\"one\", \"two or three\", \"four\", \"four\", \"many\", \"many\"]\n\"after\"\n"});
    check({"case 1 of\n  put 1\nend case", "", "quill: -: 2: syntax error: a case label expected\n",
           1});
}

TEST(ScriptRunner, OperatorsFollowTheLanguage) {
    const Case cases[] = {
        {"put 7 / 2", "3\n"},
        {"put -7 / 2", "-3\n"},
        {"put 7.0 / 2", "3.5000\n"},
        {"put 7 mod 3", "1\n"},
        {"put -7 mod 3", "-1\n"},
        {"put 2147483647 + 1", "-2147483648\n"},  // 32-bit integers wrap
        {"put 1 + 2 * 3 - 4", "3\n"},
        {"put (1 + 2) * 3", "9\n"},
        {"put 2 * 1.5", "3.0000\n"},
        {"put \"3\" + 4", "7\n"},
        {"put [1, 2] + 10", "[11, 12]\n"},
        {"put -[1, 2]", "[-1, -2]\n"},
        {"put \"a\" & 1 & #b & 1.5", "\"a1b1.5000\"\n"},
        {"put \"a\" && \"b\"", "\"a b\"\n"},
        {"put \"abc\" = \"ABC\"", "1\n"},
        {"put 1 = 1.0", "1\n"},
        {"put \"b\" > \"A\"", "1\n"},
        {"put [1, 2] = [1, 2]", "1\n"},
        {"put [1, 2] <> [1, 3]", "1\n"},
        {"put 1 < 2 and not (3 < 2)", "1\n"},
        {"put 0 or 0", "0\n"},
        {"put VOID = 0", "0\n"},
        {"put 1 < \"x\"", "", "quill: -: 1: cannot compare 1 with \"x\"\n", 1},
        {"put #a + 1", "", "quill: -: 1: cannot use #a with '+'\n", 1},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, ListFunctionsShareTheLists) {
    check({R"(a = [1]
b = a
append(b, 2)
put a
setAt(a, 4, #x)
put a
put count(a) && getAt(a, 2)
deleteAt(a, 3)
put a
a[1] = 10
put a[1] + a[2]
p = [#channel: 1]
addProp(p, #name, "lead")
setaProp(p, #channel, 2)
put p
put getProp(p, #NAME) & p[#channel]
p[#volume] = 90
put p
put getPos([5, 6, 7], 6) && getOne(p, 90)
put list(1, "two") && string([1]) && integer(2.6) && float(2) && value("[#a: 1]")
put ilk(p) && voidp(VOID) && symbol("x")
)",
           "[1, 2]\n[1, 2, VOID, #x]\n\"4 2\"\n[1, 2, #x]\n12\n[#channel: 2, #name: \"lead\"]\n"
           "\"lead2\"\n[#channel: 2, #name: \"lead\", #volume: 90]\n\"2 volume\"\n"
           "\"[1, \"two\"] [1] 3 2.0000 [#a: 1]\"\n\"propList 1 x\"\n"});
    // The dot forms.
    check(
        {"l = [3, 1]\nl.append(2)\nput l.count && l.getAt(3)\np = [#name: \"x\"]\n"
         "p.name = \"y\"\np.size = 2\nput p && p.name && p.size\n"
         "o = new(xtra \"FakeXtra\", 5)\nput o.fakeEcho(#v)\n",
         "\"3 2\"\n\"[#name: \"y\", #size: 2] y 2\"\n[2, 5, <Xtra child \"FakeXtra\">, #v]\n"});
    // A literal makes a new list each time it is evaluated, and so every list inside it: what
    // was done to the last one is not in the next.
    check(
        {"on made\n  return [1, [2], [#a: [3]], [], [:]]\nend\n"
         "repeat with i = 1 to 2\n  l = made()\n  put l\n  append(l, i)\n"
         "  append(l[2], i)\n  append(getProp(l[3], #a), i)\n  setaProp(l[3], #b, i)\n"
         "  append(l[4], i)\n  addProp(l[5], #c, i)\n  put l\nend repeat\n",
         "[1, [2], [#a: [3]], [], [:]]\n[1, [2, 1], [#a: [3, 1], #b: 1], [1], [#c: 1], 1]\n"
         "[1, [2], [#a: [3]], [], [:]]\n[1, [2, 2], [#a: [3, 2], #b: 2], [2], [#c: 2], 2]\n"});
    check({"put getProp([#a: 1], #b)", "", "quill: -: 1: getProp: property #b not found\n", 1});
    check({"append([#a: 1], 2)", "", "quill: -: 1: append needs a linear list, not [#a: 1]\n", 1});
}

TEST(ScriptRunner, GlobalsAreSharedThroughDeclarations) {
    check({R"(on bump
  global counter
  counter = counter + 1
  local = 5
end
on shadow
  counter = 99 -- without global, a local of its own
  return counter
end
counter = 1
bump
bump()
put counter
put shadow()
put counter
)",
           "3\n99\n3\n"});
}

// A global line at the top level of a script reaches every handler of it, wherever the line is;
// a declared global never set is VOID.
TEST(ScriptRunner, GlobalsDeclaredAtTheTopLevel) {
    const Case cases[] = {
        {"global gCount\non bump\n  gCount = gCount + 1\nend\ngCount = 0\nbump\nbump\n"
         "put gCount",
         "2\n"},
        {"on bump\n  gCount = gCount + 1\nend\nglobal gCount\ngCount = 5\nbump\nput gCount", "6\n"},
        {"global gList\non keep x\n  if voidP(gList) then gList = []\n  append gList, x\nend\n"
         "keep 1\nkeep 2\nput gList",
         "[1, 2]\n"},
        {"on f\n  global gNever\n  return gNever\nend\nput f()\nput voidP(gNever)", "VOID\n1\n"},
        // A parameter keeps its name.
        {"global n\nn = 1\non f n\n  n = n + 1\n  return n\nend\nput f(7), n", "8 1\n"},
        // showGlobals: each global by name, as declared; clearGlobals makes them VOID.
        {"global gB, gA\ngA = 1\ngB = [2.5]\nshowGlobals\nclearGlobals\nshowGlobals\nput voidP(gB)",
         "gA = 1\ngB = [2.5000]\ngA = VOID\ngB = VOID\n1\n"},
        {"put gNone", "", "quill: -: 1: unknown name \"gNone\"\n", 1},
    };
    for (const Case& c : cases)
        check(c);

    // The message window's later lines: a handler typed after the declaration sees it.
    std::ostringstream out, err;
    lingo::ScriptRunner runner(sharedHost(), out, err);
    EXPECT_EQ(runner.runMore("global gCount\ngCount = 1"), 0);
    EXPECT_EQ(runner.runMore("on bump\n  gCount = gCount + 1\nend"), 0);
    EXPECT_EQ(runner.runMore("bump\nput gCount"), 0);
    EXPECT_EQ(out.str(), "2\n");
    EXPECT_EQ(err.str(), "");
}

// Errors name the file whose line it is: the script run, a parent script's file, "-" for
// standard input; the moviePath is the script's folder.
TEST(ScriptRunner, ErrorsNameTheirFile) {
    std::ostringstream out, err;
    lingo::ScriptRunner runner(sharedHost(), out, err);
    ASSERT_EQ(runner.addScript("Dog",
                               "on new me\n  return me\nend\non bark me\n  put fakeSum(-1, 0)\n"
                               "  put nowhere\nend\n",
                               "lib/Dog.ls"),
              0);
    EXPECT_EQ(runner.run("d = new(script \"Dog\")\nput 1\nd.bark()\n", "/tmp/songs/main.ls"), 1);
    EXPECT_EQ(out.str(), "1\n-1\n");
    EXPECT_EQ(err.str(),
              "quill: lib/Dog.ls: 5: fakeSum returned -2147221503 (bad argument)\n"
              "quill: lib/Dog.ls: 6: unknown name \"nowhere\"\n");
    out.str("");
    err.str("");
    EXPECT_EQ(runner.runMore("put the moviePath\nput fakeSum(-1, 0)\nput y"), 1);
    EXPECT_EQ(out.str(), "\"/tmp/songs/\"\n-1\n");
    EXPECT_EQ(err.str(),
              "quill: -: 2: fakeSum returned -2147221503 (bad argument)\n"
              "quill: -: 3: unknown name \"y\"\n");
    EXPECT_EQ(runner.addScript("Cat", "on x\n  put 1 +\nend", "Cat.ls"), 1);
    EXPECT_EQ(
        err.str().substr(err.str().rfind("quill: ")),
        "quill: Cat.ls: 2: syntax error: expression expected but found the end of the line\n");

    Outcome piped = run("put the moviePath");
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    EXPECT_EQ(piped.out, "\"" + std::string(folder) + "/\"\n");
}

// The notifier's call of the handler is refused while a statement runs and served during wait.
TEST(ScriptRunner, HandlersFromOtherThreadsRunDuringWait) {
    check({R"(on qxMIDIInWaiting
  global hits
  hits = hits + 1
  put "handler"
end
hits = 0
start = the milliSeconds
fakeNotifyLater(50)
put "before"
wait 1000
put "after"
put the milliSeconds - start >= 1000
refused = fakeJoin()
put hits
)",
           "\"before\"\n\"handler\"\n\"after\"\n1\n1\n"});
}

TEST(ScriptRunner, AHandlerFailingOnAnotherThreadEndsTheScript) {
    check(
        {"on qxMIDIInWaiting\n  put undefinedThing\nend\nfakeNotifyLater(0)\nwait 2000\n"
         "put \"not reached\"",
         "", "quill: -: 2: unknown name \"undefinedThing\"\n", 1});
    // The notifier thread has finished; join it for the next test.
    check({"fakeJoin()", ""});
}

TEST(ScriptRunner, StopsWhenAsked) {
    // An endless loop and a counted one too long to wait for, both doing nothing.
    for (const char* loop :
         {"repeat while 1\nend repeat", "repeat with i = 1 to 2000000000\nend repeat"}) {
        std::ostringstream out, err;
        lingo::ScriptRunner runner(sharedHost(), out, err);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runner.requestStop();
        });
        int status = runner.run(std::string("put 1\n") + loop + "\nput 2");
        stopper.join();
        EXPECT_EQ(status, 130) << loop;
        EXPECT_EQ(out.str(), "1\n") << loop;
        EXPECT_EQ(err.str(), "quill: -: 2: interrupted\n") << loop;
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A handler that recurses `calls` times with a list literal `depth` deep around each call.
std::string deepListsInRecursion(int depth, int calls) {
    return "on r n\n  if n <= 0 then return 0\n  return " + repeated("[", depth) + "r(n - 1)" +
           repeated("]", depth) + "\nend\nput count(r(" + std::to_string(calls) + "))\n";
}

// Scripts made to exhaust the stack or the memory end with an error naming the line.
TEST(ScriptRunner, HostileScriptsEndWithAnError) {
    const std::string deepParentheses = "put " + repeated("(", 1500) + "1" + repeated(")", 1500);
    const std::string deepNegation = "put " + repeated("- ", 1500) + "1";
    const std::string deepList = "put " + repeated("[", 1500) + repeated("]", 1500);
    const std::string deepIndex = "l = [1]\nput l" + repeated("[1]", 30000) + "\n";
    const std::string deepDot = "l = [#a: 1]\nput l" + repeated(".a", 30000) + "\n";
    const std::string deepCall = "put " + repeated("abs(", 5000) + "1" + repeated(")", 5000) + "\n";
    const std::string nested =
        "l = 1\nrepeat with i = 1 to 50000\n  l = [l]\nend repeat\nput count(l)\nput l + 1\n";
    const std::string doubling =
        "s = \"ab\"\nrepeat with i = 1 to 40\n  s = s & s\nend repeat\nput count(s)\n";
    const std::string spaced = "s = \"ab\"\nrepeat with i = 1 to 40\n  s = s && s\nend repeat\n";
    const std::string inString =
        "s = \"ab\"\nrepeat with i = 1 to 40\n  s = string([s, s])\nend repeat\n";
    const std::string bothDeep = deepListsInRecursion(190, 99);
    const std::string listsDeep = deepListsInRecursion(190, 3);
    const std::string callsDeep = deepListsInRecursion(1, 99);
    const std::string manyCopies =
        "s = \"ab\"\nrepeat with i = 1 to 23\n  s = s & s\nend repeat\nl = []\n"
        "repeat with i = 1 to 1000\n  append(l, s)\nend repeat\nput count(l)\nput string(l)\n";
    const std::string tooDeep = "quill: -: 3: expressions and handler calls nested too deeply\n";
    const std::string tooLong = "quill: -: 3: a string longer than 16777216 characters\n";
    const std::string insideItself = "quill: -: 3: a list inside itself in arithmetic\n";
    const Case cases[] = {
        {deepParentheses.c_str(), "", "quill: -: 1: syntax error: expression nested too deeply\n",
         1},
        {deepNegation.c_str(), "", "quill: -: 1: syntax error: expression nested too deeply\n", 1},
        {deepList.c_str(), "", "quill: -: 1: syntax error: expression nested too deeply\n", 1},
        {deepIndex.c_str(), "", "quill: -: 2: syntax error: expression nested too deeply\n", 1},
        {deepDot.c_str(), "", "quill: -: 2: syntax error: expression nested too deeply\n", 1},
        {deepCall.c_str(), "", "quill: -: 1: syntax error: expression nested too deeply\n", 1},
        // Each within its own limit, but not both together.
        {bothDeep.c_str(), "", tooDeep.c_str(), 1},
        {listsDeep.c_str(), "1\n"},
        {callsDeep.c_str(), "1\n"},
        {"a = [1]\nb = [a, a]\nput b + b - [[1], [1]]",
         "[[1], [1]]\n"},  // shared, not inside itself
        {nested.c_str(), "1\n", "quill: -: 6: lists nested too deeply for arithmetic\n", 1},
        {doubling.c_str(), "", tooLong.c_str(), 1},
        {spaced.c_str(), "", tooLong.c_str(), 1},
        {inString.c_str(), "", tooLong.c_str(), 1},
        // A message shows the start of a huge value.
        {"s = \"ab\"\nrepeat with i = 1 to 20\n  s = s & s\nend repeat\nput count(s)", "",
         "quill: -: 5: count needs a list, not "
         "\"abababababababababababababababababababababababababababab...\n",
         1},
        // The literal of a list of huge strings stops growing where a string may not.
        {manyCopies.c_str(), "1000\n", "quill: -: 10: a string longer than 16777216 characters\n",
         1},
    };
    for (const Case& c : cases)
        check(c);

    // A list inside itself outlives its variables (reference counting cannot free it), so these
    // are kept where the leak checker sees them.
    static auto* kept = new std::vector<host::Value>;
    for (const char* use : {"a + 1", "-a", "a * 2", "a + a", "a - [1, [2]]"}) {
        std::ostringstream out, err;
        lingo::ScriptRunner runner(sharedHost(), out, err);
        EXPECT_EQ(runner.run(std::string("a = [1]\nappend(a, a)\nput ") + use), 1) << use;
        EXPECT_EQ(err.str(), insideItself) << use;
        kept->push_back(runner.global("a"));
    }

    // Blocks nested deep inside deep recursion: where the budget runs out depends on it.
    const std::string blocks = "on r n\n  if n <= 0 then return 0\n" +
                               repeated("if 1 then\n", 190) + "x = r(n - 1)\n" +
                               repeated("end if\n", 190) + "  return 1\nend\nput r(99)\n";
    Outcome o = run(blocks);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(": expressions and handler calls nested too deeply\n"), std::string::npos)
        << o.err;
}

// On a thread with a small stack (a low `ulimit -s`, a host's thread) the budget runs out by
// bytes before it runs out by levels: the same error, never a crash.
TEST(ScriptRunner, ASmallStackEndsDeepScriptsWithAnError) {
    struct Job {
        std::string script;
        Outcome outcome;
    };
    const auto onSmallStack = [](const std::string& script) {
        Job job{script, {}};
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 1024 * 1024);
        pthread_t thread;
        const int made = pthread_create(
            &thread, &attributes,
            [](void* p) -> void* {
                auto* j = static_cast<Job*>(p);
                j->outcome = run(j->script);
                return nullptr;
            },
            &job);
        pthread_attr_destroy(&attributes);
        EXPECT_EQ(made, 0);
        if (made == 0) pthread_join(thread, nullptr);
        return job.outcome;
    };
    // Deep lists in deep recursion: the parser or the evaluator stops it, by its count or by the
    // stack left (a sanitizer's frames are larger).
    const Outcome deep = onSmallStack(deepListsInRecursion(190, 99));
    EXPECT_EQ(deep.status, 1);
    EXPECT_NE(deep.err.find(" nested too deeply\n"), std::string::npos) << deep.err;
    // What fits still runs there.
    EXPECT_EQ(onSmallStack(deepListsInRecursion(1, 20)).out, "1\n");
    EXPECT_EQ(onSmallStack(deepListsInRecursion(20, 3)).out, "1\n");
}

// A chain of operators of one level is not nesting: it runs at any length, left to right, with
// the results of the short form.
TEST(ScriptRunner, LongFlatChains) {
    const int n = 100000;
    const std::string count = std::to_string(n);
    const std::string joined = "\"" + std::string(n, 'a') + "\"";
    const std::string spaced = "\"" + repeated("a ", n - 1) + "a\"";
    struct Chain {
        std::string expression;
        std::string out;
    };
    const Chain chains[] = {
        {"1" + repeated("+1", n - 1), count + "\n"},
        {"0" + repeated("-1", n), "-" + count + "\n"},
        {"1" + repeated("*1", n - 1) + "*2.5", "2.5000\n"},
        // Integer arithmetic wraps at each step as it does in short chains.
        {"2147483647" + repeated("+1", n), "-2147383649\n"},
        {"1000000" + repeated("/2", 10) + repeated("*1", n), "976\n"},
        {"7" + repeated(" mod 4", n), "3\n"},
        {"\"a\"" + repeated("&\"a\"", n - 1), joined + "\n"},
        {"\"a\"" + repeated("&&\"a\"", n - 1), spaced + "\n"},
        {"1" + repeated(" and 1", n - 1), "1\n"},
        {"1" + repeated(" and 1", n - 1) + " and 0", "0\n"},
        {"0" + repeated(" or 0", n - 1) + " or 2", "1\n"},
        // Short-circuited: the unknown names after a decided result are never evaluated.
        {"0" + repeated(" and nothere", n), "0\n"},
        {"1" + repeated(" or nothere", n), "1\n"},
        // 1 < 2 is 1, then each 1 = 1 is 1 again.
        {"1 < 2" + repeated(" = 1", n), "1\n"},
        {"1+2*3" + repeated("+2*3", n - 1) + "&\"!\"", "\"" + std::to_string(1 + 6 * n) + "!\"\n"},
        {"1" + repeated("+1 & 1", n), "\"" + repeated("2", n) + "1\"\n"},
        {"not 1 or 1" + repeated(" and 0 or 1", n), "1\n"},
    };
    for (const Chain& c : chains)
        check({("put " + c.expression).c_str(), c.out.c_str()});
    // A failure in a chain stops it with the line.
    check({("put 1\nput 1" + repeated("+1", n) + " + [1] + \"x\"").c_str(), "1\n",
           "quill: -: 2: cannot use \"x\" with '+'\n", 1});
}

TEST(ScriptRunner, ConstantsCannotBeAssigned) {
    for (const char* constant : {"EMPTY", "VOID", "TRUE", "FALSE", "RETURN", "QUOTE", "TAB",
                                 "SPACE", "BACKSPACE", "ENTER", "PI"}) {
        const std::string expected =
            std::string("quill: -: 2: syntax error: cannot assign to the constant ") + constant +
            "\n";
        check({(std::string("put 1\n") + constant + " = 5\n").c_str(), "", expected.c_str(), 1});
        check(
            {(std::string("put 1\nset ") + constant + " to 5\n").c_str(), "", expected.c_str(), 1});
    }
    check({"put 1\nempty = 5\n", "",
           "quill: -: 2: syntax error: cannot assign to the constant EMPTY\n", 1});
    check({"on f\n  Pi = 3\nend\n", "",
           "quill: -: 2: syntax error: cannot assign to the constant PI\n", 1});
}

// Conversions of extreme numbers saturate; NaN counts as 0.
TEST(ScriptRunner, ExtremeNumbersSaturate) {
    check(
        {"big = 1e300 * 1e300\nnan = big - big\n"
         "put integer(1e300)\nput integer(-1e300)\nput integer(big)\nput integer(nan)\n"
         "put integer(-0.0)\nput integer(\"1e300\")\nput 7 mod 1e300\nput numToChar(1e300)\n"
         "repeat with i = 2147483646 to 1e300\n  put i\nend repeat\n"
         "repeat with i = -2147483647 down to -1e300\n  put i\nend repeat\n"
         "wait nan\nwait -1e300\nput chars(\"abc\", -1e300, 1e300)\n",
         "2147483647\n-2147483648\n2147483647\n0\n0\n2147483647\n7\n\"\"\n"
         "2147483646\n2147483647\n-2147483647\n-2147483648\n\"abc\"\n"});
    const Case indexes[] = {
        {"put [1, 2][1e300]", "",
         "quill: -: 1: getAt: index 2147483647 is out of range (count 2)\n", 1},
        {"put [1, 2][-1e300]", "",
         "quill: -: 1: getAt: index -2147483648 is out of range (count 2)\n", 1},
        {"n = 1e300 * 1e300\nput [1, 2][n - n]", "",
         "quill: -: 2: getAt: index 0 is out of range (count 2)\n", 1},
        {"put [1, 2][-0.0]", "", "quill: -: 1: getAt: index 0 is out of range (count 2)\n", 1},
        {"l = [1]\nl[1e300] = 2", "", "quill: -: 2: setAt: index 2147483647 is out of range\n", 1},
    };
    for (const Case& c : indexes)
        check(c);
}

}  // namespace

// Chunk expressions, with the values the language's dictionary gives.
TEST(ScriptRunner, ChunkExpressions) {
    const Case cases[] = {
        {"put char 2 of \"Lingo\"", "\"i\"\n"},
        {"put char 1 to 3 of \"Lingo\"", "\"Lin\"\n"},
        {"put char 4 to 99 of \"Lingo\"", "\"go\"\n"},
        {"put char 9 of \"Lingo\" = EMPTY", "1\n"},
        {"put word 2 of \"one  two three\"", "\"two\"\n"},
        {"put word 2 to 3 of \" one two\tthree four\"", "\"two\tthree\"\n"},
        {"put item 2 of \"a,b,c\"", "\"b\"\n"},
        {"put item 2 of \"a,,c\"", "\"\"\n"},
        {"put item 2 to 3 of \"a,b,c,d\"", "\"b,c\"\n"},
        {"put line 2 of (\"one\" & RETURN & \"two\")", "\"two\"\n"},
        {"put the number of chars in \"Lingo\"", "5\n"},
        {"put the number of words in \"  a b  c \"", "3\n"},
        {"put the number of items in \"a,b,c\"", "3\n"},
        {"put the number of items in \"\"", "0\n"},
        {"put the number of lines in (\"a\" & RETURN & \"b\")", "2\n"},
        {"put the last item of \"a,b,c\"", "\"c\"\n"},
        {"put the last word of \"to be or not\"", "\"not\"\n"},
        {"s = \"a b\" & RETURN & \"c d e\" & RETURN & \"f g h\"\nput word 2 of line 3 of s",
         "\"g\"\n"},
        {"put char 2 of word 2 of \"ab cd\"", "\"d\"\n"},
        {"s = \"Lingo\"\nput s.char[1]\nput s.char[2..4]\nput s.char.count", "\"L\"\n\"ing\"\n5\n"},
        {"s = \"a b,c d\"\nput s.item[2].word[2]\nput s.word.count", "\"d\"\n3\n"},
        {"put the itemDelimiter\nset the itemDelimiter to \"/\"\nput item 2 of \"usr/lib\"\n"
         "the itemDelimiter = \":\"\nput the number of items in \"a:b\"",
         "\",\"\n\"lib\"\n2\n"},
        {"put char 2 of 345", "\"4\"\n"},
        // Chunk numbers saturate: nothing, not a failure, beyond either end.
        {"put char 1e300 of \"abc\" & item 0 of \"a,b\" & word -5 of \"a b\"", "\"\"\n"},
        {"put char 3 to 1 of \"abc\"", "\"\"\n"},
        {"line = 4\nitem = \"x\"\nput line + 1 && item", "\"5 x\"\n"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, PutIntoAfterBeforeAndDelete) {
    const Case cases[] = {
        {"put \"abc\" into s\nput s", "\"abc\"\n"},
        {"s = \"b\"\nput \"c\" after s\nput \"a\" before s\nput s", "\"abc\"\n"},
        {"put \"x\" after fresh\nput fresh", "\"x\"\n"},
        {"s = \"Lingo\"\nput \"a\" into char 2 of s\nput s", "\"Lango\"\n"},
        {"s = \"one two three\"\nput \"2\" into word 2 of s\nput s", "\"one 2 three\"\n"},
        {"s = \"a,b\"\nput \"e\" into item 5 of s\nput s", "\"a,b,,,e\"\n"},
        {"s = \"a,b\"\nput \"!\" after item 1 of s\nput \"<\" before item 2 of s\nput s",
         "\"a!,<b\"\n"},
        {"s = \"ab cd\" & RETURN & \"ef gh\"\nput \"X\" into word 1 of line 2 of s\n"
         "put line 2 of s",
         "\"X gh\"\n"},
        {"s = \"one\"\nput \"two\" into word 2 of s\nput s", "\"one two\"\n"},
        {"s = \"a,b,c\"\ndelete item 2 of s\nput s\ndelete the last item of s\nput s",
         "\"a,c\"\n\"a\"\n"},
        {"s = \"a b c\"\ndelete word 2 of s\nput s\ndelete word 2 of s\nput s", "\"a c\"\n\"a\"\n"},
        {"s = \"Lingo\"\ndelete char 2 to 3 of s\nput s\ndelete char 9 of s\nput s",
         "\"Lgo\"\n\"Lgo\"\n"},
        {"put \"Lingo\" contains \"ING\"\nput \"Lingo\" starts \"li\"\nput \"Lingo\" starts \"go\"",
         "1\n1\n0\n"},
        {"s = \"a\"\nput \"b\" into item 1e300 of s", "",
         "quill: -: 2: a string longer than 16777216 characters\n", 1},
        {"s = \"a\"\nput \"b\" into char 0 of s", "", "quill: -: 2: a chunk counts from 1\n", 1},
        {"put 1 into char 1 of \"abc\"", "",
         "quill: -: 1: syntax error: put can only put into a variable or a chunk of one\n", 1},
        {"delete s", "", "quill: -: 1: syntax error: delete needs a chunk\n", 1},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, ConstantsAndForms) {
    const Case cases[] = {
        {"put charToNum(RETURN)\nput offset(numToChar(13), \"a\" & RETURN & \"b\")", "13\n2\n"},
        {"put \"a\" & RETURN & \"b\"", "\"a\nb\"\n"},
        // Classic line endings, CR only, and CR LF.
        {"x = 1\rif x = 1 then\r  put \"cr\"\rend if\r", "\"cr\"\n"},
        {"put 1\r\nput 2\r\n", "1\n2\n"},
        {"x = 2\nif x = 1 then put \"one\"\nelse put \"other\"\nput \"after\"",
         "\"other\"\n\"after\"\n"},
        {"x = 1\nif x = 1 then put \"one\"\nelse put \"other\"", "\"one\"\n"},
        // An else alone on the next line closes an enclosing block if.
        {"if 0 then\n  if 1 then put 1\nelse\n  put 2\nend if", "2\n"},
        {"put 1, \"two\", #three", "1 \"two\" #three\n"},
        {"do \"x = 6 * 7\"\nput x\ndo \"put x\" & RETURN & \"put x + 1\"", "42\n42\n43\n"},
        {"on f\n  do \"return 5\"\n  return 6\nend\nput f()", "5\n"},
        {"nothing\nput 1\nhalt\nput 2", "1\n"},
        {"on stopHere\n  halt\nend\nstopHere\nput 2", ""},
        {"do \"put (\"", "", "quill: -: 1: do: bracket not closed (line 1 of the text)\n", 1},
        {"do \"on f\" & RETURN & \"end\"", "", "quill: -: 1: do: the text cannot define handlers\n",
         1},
        {"on f\n  do \"f()\"\nend\nf()", "", "quill: -: 1: handler f called itself too deeply\n",
         1},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, ListFunctionsOfTheDictionary) {
    const Case cases[] = {
        {"l = [3, 1, 2]\nsort l\nput l\nadd l, 2\nadd l, 0\nadd l, 9\nput l",
         "[1, 2, 3]\n[0, 1, 2, 2, 3, 9]\n"},
        {"l = [\"b\", \"A\", \"c\"]\nl.sort()\nput l", "[\"A\", \"b\", \"c\"]\n"},
        {"p = [#c: 3, #a: 1]\nsort p\nput p\naddProp p, #b, 2\naddProp p, #z, 26\nput p",
         "[#a: 1, #c: 3]\n[#a: 1, #b: 2, #c: 3, #z: 26]\n"},
        {"l = [2, 1]\nappend l, 0\nsort l\nappend l, 0\nput l", "[0, 1, 2, 0]\n"},
        {"l = [1, [2]]\nd = duplicate(l)\nappend d[2], 3\nput l && d",
         "\"[1, [2]] [1, [2, 3]]\"\n"},
        {"l = [1, 3]\naddAt l, 2, 2\naddAt l, 1, 0\naddAt l, 6, 5\nput l",
         "[0, 1, 2, 3, VOID, 5]\n"},
        {"l = [1, 2, 1]\ndeleteOne l, 1\nput l\ndeleteAll l\nput l", "[2, 1]\n[]\n"},
        {"p = [#a: 1, #b: 2]\ndeleteOne p, 2\nput p", "[#a: 1]\n"},
        {"p = [#a: 1, #c: 3]\nput findPos(p, #c)\nput findPos(p, #b)\nsort p\n"
         "put findPosNear(p, #b)\nput findPosNear(p, #z)",
         "2\nVOID\n2\n3\n"},
        {"put getLast([1, 2, 3])\nput getLast([])", "3\nVOID\n"},
        {"put max([3, 9, 2])\nput min([3, 9, 2])\nput max(4, 7)", "9\n2\n7\n"},

        {"l = [1, \"a\", [2]]\nsort l", "", "quill: -: 2: cannot compare \"a\" with 1\n", 1},
        {"l = [1]\naddAt l, 0, 5", "", "quill: -: 2: addAt: index 0 is out of range\n", 1},
    };
    for (const Case& c : cases)
        check(c);

    // A list inside itself, kept where the leak checker sees it.
    static auto* kept = new std::vector<host::Value>;
    std::ostringstream out, err;
    lingo::ScriptRunner runner(sharedHost(), out, err);
    EXPECT_EQ(runner.run("l = [1]\nappend l, l\nput duplicate(l)"), 1);
    EXPECT_EQ(err.str(), "quill: -: 3: duplicate: a list inside itself\n");
    kept->push_back(runner.global("l"));
}

// The idioms of the dictionary that authors reach for early.
TEST(ScriptRunner, IdiomsOfTheDictionary) {
    const Case cases[] = {
        // else if on the line after a one-line if, then a plain else.
        {"repeat with x = 1 to 3\n  if x = 1 then put \"one\"\n  else if x = 2 then put \"two\"\n"
         "  else put \"other\"\nend repeat",
         "\"one\"\n\"two\"\n\"other\"\n"},
        // An else if that opens a block still belongs to the enclosing if.
        {"x = 3\nif x = 1 then\n  if 1 then put 1\nelse if x = 3 then\n  put 3\nend if", "3\n"},
        {"p = [#a: 1]\nput p[#missing], p[#a], p.missing", "VOID 1 VOID\n"},
        {"put ilk([:], #list), ilk([], #propList), ilk([:], #propList), ilk(1, #number)\n"
         "put ilk(1.5, #float), ilk(\"a\", #string), ilk(VOID, #void), ilk(#s, #integer)",
         "1 0 1 1\n1 1 1 0\n"},
        {"put ilk(xtra \"FakeXtra\", #xtra), ilk(1, #Integer)", "1 1\n"},
        {"put ilk(1, \"integer\")", "",
         "quill: -: 1: ilk needs a type's symbol second, not \"integer\"\n", 1},
        {"put charToNum(BACKSPACE), charToNum(ENTER)", "8 3\n"},
        {"alert \"careful\" & RETURN & \"now\"\nput 1", "1\n", "careful\nnow\n"},
        {"trace(1)\ntrace \"x\"\nset the trace to TRUE\nput the trace", "1\n"},
        {"put max([#a: 3, #b: 7]), min([#a: 3, #b: 7]), max([:])", "7 3 VOID\n"},
        {"put max([1, 2], [3])", "", "quill: -: 1: cannot compare [3] with [1, 2]\n", 1},
        // NaN shows one way on every path, whatever its sign bit.
        {"x = power(-1, 0.5)\ny = 1e308 * 10\nput x, -x, y - y, [x], string(x), \"a\" & x",
         "nan nan nan [nan] \"nan\" \"anan\"\n"},
    };
    for (const Case& c : cases)
        check(c);

    // The dates and times in each form the dictionary names.
    Outcome clock =
        run("put the short date\nput the abbreviated date\nput the abbrev date\nput the abbr date\n"
            "put the long date\nput the short time\nput the abbreviated time\nput the long time");
    EXPECT_EQ(clock.status, 0) << clock.err;
    EXPECT_TRUE(std::regex_match(
        clock.out, std::regex("\"[0-9]{2}/[0-9]{2}/[0-9]{2}\"\n"
                              "(\"[A-Z][a-z]{2}, [A-Z][a-z]{2} [1-9][0-9]?, [0-9]{4}\"\n){3}"
                              "\"[A-Z][a-z]+, [A-Z][a-z]+ [1-9][0-9]?, [0-9]{4}\"\n"
                              "(\"[1-9][0-9]?:[0-9]{2} [AP]M\"\n){2}"
                              "\"[1-9][0-9]?:[0-9]{2}:[0-9]{2} [AP]M\"\n")))
        << clock.out;
}

TEST(ScriptRunner, MathAndTheProperties) {
    const Case cases[] = {
        {"put sqrt(16)\nput sqrt(2)\nput sqrt(2.0)\nput power(2, 10)", "4\n1\n1.4142\n1024.0000\n"},
        {"put sin(pi() / 2)\nput cos(0)\nput atan(1)\nput atan(1, 1)\nput exp(1)\nput log(10)",
         "1.0000\n1.0000\n0.7854\n0.7854\n2.7183\n2.3026\n"},
        {"put bitAnd(6, 3)\nput bitOr(6, 3)\nput bitXor(6, 3)\nput bitNot(1)", "2\n7\n5\n-2\n"},
        {"the floatPrecision = 2\nput pi()\nset the floatPrecision to 0\nput 2.5 * 3\n"
         "put the floatPrecision\nthe floatPrecision = 99\nput 1.0",
         "3.14\n8\n0\n1.000000000000000\n"},
        {"put the maxInteger\nput the maxInteger + 1", "2147483647\n-2147483648\n"},
        {"on f\n  put the paramCount && param(2) && param(9)\nend\nf(1, \"b\")\nf",
         "\"2 b \"\n\"0  \"\n"},
        {"startTimer\nput the timer < 60\nput integerp(the timer)", "1\n1\n"},
        {"put length(the date) > 5 and length(the time) > 3 and length(the long date) > 10"
         " and length(the systemDate) = 10",
         "1\n"},
        {"put sqrt(-1)", "", "quill: -: 1: sqrt needs a number not below 0, not -1\n", 1},
        {"put log(0)", "", "quill: -: 1: log needs a number above 0, not 0\n", 1},
        {"put bitAnd(1e300, -1)", "2147483647\n"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ScriptRunner, ValueOfExpressions) {
    const Case cases[] = {
        {"put value(\"120 * 2\")\nput value(\"[1, 2]\")\nx = 5\nput value(\"x + 1\")",
         "240\n[1, 2]\n6\n"},
        {"put value(\"item 2 of \" & QUOTE & \"a,b\" & QUOTE)\nput value(12)", "\"b\"\n12\n"},
        {"put value(\"1 +\")\nput value(\"nobody\")\nput value(\"1/0\")\nput value(\"1\" & RETURN "
         "& \"2\")",
         "VOID\nVOID\nVOID\nVOID\n"},
        {"s = \"value(s)\"\nput value(s)", "VOID\n"},
        {"s = \"do s\"\ndo s", "", "quill: -: 1: do and value() nested too deeply\n", 1},
    };
    for (const Case& c : cases)
        check(c);
}

namespace {

// The Xtra idioms, with the values the language's dictionary gives (the number beside an Xtra's
// name in its literal is the window's own and not compared).
TEST(ScriptRunner, XtrasAsValues) {
    const Case cases[] = {
        {"x = xtra \"FakeXtra\"\nput x = xtra(\"fakextra\"), x = xtra(1), ilk(x), objectp(x)",
         "1 1 #xtra 1\n"},
        {"put the number of xtras\nrepeat with i = 1 to the number of xtras\n"
         "  put xtra(i).name, the name of xtra i\nend repeat",
         "1\n\"FakeXtra\" \"FakeXtra\"\n"},
        // new, in each form, with the Xtra named or held in a variable.
        {"o = new(xtra \"FakeXtra\", 20)\nput fakeEcho(o, 1)",
         "[2, 20, <Xtra child \"FakeXtra\">, 1]\n"},
        {"put fakeEcho(xtra(\"FakeXtra\").new(3), 1)", "[2, 3, <Xtra child \"FakeXtra\">, 1]\n"},
        {"x = xtra \"FakeXtra\"\nput fakeEcho(new(x, 4), 1)\nput x.new(5)",
         "[2, 4, <Xtra child \"FakeXtra\">, 1]\n<Xtra child \"FakeXtra\">\n"},
        // The message table as the Xtra registered it, its lines ending in RETURN.
        {"put interface(xtra \"FakeXtra\")",
         "\"xtra FakeXtra -- a test double\nnew object me, integer size\n-- globals --\n"
         "* fakeSum integer a, integer b\nfakeEcho object me, any value\nfakeCount *\n"
         "* fakeCallHandler symbol name, integer fromThread\n* fakeNotifyLater integer delayMs\n"
         "* fakeJoin\n\"\n"},
        {"t = xtra(\"FakeXtra\").interface()\nput line 4 of t\nput offset(numToChar(10), t)",
         "\"* fakeSum integer a, integer b\"\n0\n"},

        {"put xtra \"Missing\"", "", "quill: -: 1: no Xtra named \"Missing\" is loaded\n", 1},
        {"put xtra(2)", "", "quill: -: 1: no Xtra number 2 (the number of xtras is 1)\n", 1},
        {"put xtra([])", "", "quill: -: 1: xtra needs a name or a number, not []\n", 1},
        {"put interface(\"FakeXtra\")", "",
         "quill: -: 1: interface needs an Xtra, not \"FakeXtra\"\n", 1},
        {"put new(\"FakeXtra\", 1)", "",
         "quill: -: 1: new needs an Xtra or a script first, as in new(xtra \"name\"), not "
         "\"FakeXtra\"\n",
         1},
        {"put fakeEcho(xtra \"FakeXtra\", 1)", "",
         "quill: -: 1: fakeEcho needs a FakeXtra object as its first argument\n", 1},
        {"x = 5\nput x.size", "", "quill: -: 2: neither a property nor a handler #size in 5\n", 1},
    };
    for (const Case& c : cases)
        check(c);

    Outcome noSize = run("put xtra(\"FakeXtra\").size");
    EXPECT_EQ(noSize.err.rfind("quill: -: 1: neither a property nor a handler #size in <Xtra "
                               "\"FakeXtra\" ",
                               0),
              0u)
        << noSize.err;
    Outcome shown = run("put xtra \"FakeXtra\"\nput [xtra(1)]");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(std::regex_match(
        shown.out, std::regex("<Xtra \"FakeXtra\" ([0-9a-f]+)>\n\\[<Xtra \"FakeXtra\" \\1>\\]\n")))
        << shown.out;
}

// A child object prints as the authoring host's window shows one: the references held to it
// and a number of its own, the same for the object all along and another for the next.
TEST(ScriptRunner, ChildObjectsPrintWithTheirNumber) {
    Outcome o =
        run("o = new(xtra \"FakeXtra\", 1)\nput o\nput [o]\np = new(xtra \"FakeXtra\", 1)\nput p");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(
        std::regex_match(o.out, std::regex("<Xtra child \"FakeXtra\" [0-9]+ ([0-9a-f]+)>\n"
                                           "\\[<Xtra child \"FakeXtra\" [0-9]+ \\1>\\]\n"
                                           "<Xtra child \"FakeXtra\" [0-9]+ (?!\\1>)[0-9a-f]+>\n")))
        << o.out;
}

// The floatPrecision applies wherever a float becomes text: put, inside lists, string(), & and
// &&, put into a string, chunks, and in a handler called from another thread.
TEST(ScriptRunner, TheFloatPrecisionEverywhere) {
    const Case cases[] = {
        {"put [1.5, 2.0, [#a: 0.126]]\nput string(1.5)\nput \"x\" & 1.5",
         "[1.5000, 2.0000, [#a: 0.1260]]\n\"1.5000\"\n\"x1.5000\"\n"},
        {"the floatPrecision = 2\nput [1.5, 2.0, [#a: 0.126]]\nput string(pi())\n"
         "put \"x\" & 1.0 && 2.5\nput length(string(1.5))",
         "[1.50, 2.00, [#a: 0.13]]\n\"3.14\"\n\"x1.00 2.50\"\n4\n"},
        {"the floatPrecision = 1\ns = \"n\"\nput 2.26 after s\nput s\nput char 3 of 4.56",
         "\"n2.3\"\n\"6\"\n"},
        {"the floatPrecision = 0\nput [2.4, 7.6]\nput string(7.6)", "[2, 8]\n\"8\"\n"},
        // Negative: as many decimals, without the trailing zeros.
        {"the floatPrecision = -3\nput [1.5, 2.0, 0.1234]\nput string(pi())\n"
         "put the floatPrecision",
         "[1.5, 2, 0.123]\n\"3.142\"\n-3\n"},
        // Every digit of a large float, with 15 decimals at most.
        {"the floatPrecision = 99\nput length(string(1e300))", "317\n"},
        {"the floatPrecision = 1\non qxMIDIInWaiting\n  put string(0.26) & [0.5]\nend\n"
         "fakeNotifyLater(0)\nwait 500\njoined = fakeJoin()",
         "\"0.3[0.5]\"\n"},
    };
    for (const Case& c : cases)
        check(c);
}

// Handlers and a parent script's properties are found by name however many there are: each of
// 40,000 of them is defined once, answers by its own name, and a property declared twice is one.
TEST(ScriptRunner, ManyHandlersAndPropertiesAreEachTheirOwn) {
    constexpr int kCount = 40000;
    std::string script = "script \"Wide\"\n";
    for (int i = 0; i < kCount; ++i)
        script += "property p" + std::to_string(i) + "\n";
    script += "property P0, p39999\n";  // again, in another case: still one property each
    script += "on new me\n  p0 = 10\n  P39999 = 20\n  return me\nend\nend script\n";
    for (int i = 0; i < kCount; ++i)
        script += "on h" + std::to_string(i) + "\n  return " + std::to_string(i) + "\nend\n";
    script += "o = new(script \"Wide\")\n";
    script += "put [h0(), H39999(), h20000(), o.p0, o.p39999, voidp(o.p20000)]\n";
    const Outcome o = run(script);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "[0, 39999, 20000, 10, 20, 1]\n");
}

// A stop asked for while a long script is read ends the run as a stop while it runs does:
// "interrupted", status 130, and none of the script runs.
TEST(ScriptRunner, AStopWhileTheScriptIsReadEndsTheRun) {
    std::string script = "put \"ran\"\n";
    for (int i = 0; i < 20000; ++i)
        script += "x" + std::to_string(i) + " = [" + std::to_string(i) + ", #a]\n";
    {
        std::ostringstream out, err;
        lingo::ScriptRunner runner(sharedHost(), out, err);
        runner.requestStop();  // as a signal that came while the Xtras loaded does
        EXPECT_EQ(runner.run(script), 130);
        EXPECT_EQ(err.str(), "quill: -: 0: interrupted\n");
        EXPECT_EQ(out.str(), "");
    }
    // The parser alone: a stop flag that is set gives an empty program and says why.
    std::atomic<bool> stop{true};
    const lingo::ParseResult stopped = lingo::parse(script, &stop);
    EXPECT_TRUE(stopped.interrupted);
    EXPECT_EQ(stopped.error, "interrupted");
    EXPECT_TRUE(stopped.program.main.empty());
    stop = false;
    EXPECT_EQ(lingo::parse(script, &stop).program.main.size(), 20001u);
}

// Lists nested past the depth budget cannot be compared or printed: each way of doing so is an
// error with the line, never a quiet FALSE or a cut text. Just inside the budget, all works.
TEST(ScriptRunner, ListsNestedTooDeeplyToCompareOrPrintAreAnError) {
    auto nested = [](const char* name, int depth) {
        return std::string(name) + " = 1\nrepeat with i = 1 to " + std::to_string(depth) + "\n  " +
               name + " = [" + name + "]\nend repeat\n";
    };
    const std::string deep = nested("a", 1500) + nested("b", 1500);
    const Case cases[] = {
        {"put a = b", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put a <> b", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"x = string(a)", "", "quill: -: 9: lists nested too deeply to print\n", 1},
        {"put a", "", "quill: -: 9: lists nested too deeply to print\n", 1},
        {"put 1, a", "", "quill: -: 9: lists nested too deeply to print\n", 1},
        {"x = \"\" & b", "", "quill: -: 9: lists nested too deeply to print\n", 1},
        {"put a = a", "1\n"},  // the same list is equal to itself at any depth
        // Searching a list compares as = does, and finding a property key as well.
        {"put getPos([a], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put getOne([1, a], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"deleteOne([a], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put [a] contains b", "", "quill: -: 9: lists nested too deeply to print\n", 1},
        {"put findPos([#k: 0, a: 1], b)", "", "quill: -: 9: lists nested too deeply to compare\n",
         1},
        {"put getProp([a: 1], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put getaProp([a: 1], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put [a: 1][b]", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"setaProp([a: 1], b, 2)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"deleteProp([a: 1], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put findPosNear([a: 1], b)", "", "quill: -: 9: lists nested too deeply to compare\n", 1},
        {"put getPos([1, a], a) && findPos([#k: 0, a: 1], a)", "\"2 2\"\n"},
    };
    for (const Case& c : cases) {
        const std::string script = deep + c.script;
        check({script.c_str(), c.out, c.err, c.status});
    }
    const std::string shallow = nested("a", 900) + nested("b", 900);
    const Outcome o =
        run(shallow +
            "put a = b\nput length(string(a))\n"
            "put getPos([1, a], b) && getOne([1, a], b) && findPos([#k: 0, a: 1], b)");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "1\n" + std::to_string(2 * 900 + 1) + "\n\"2 2 2\"\n");
}

// s = s & x and put x after s grow a string that only the variable holds where it is; a string
// held anywhere else too (another variable, a list, the right side itself) keeps its text.
TEST(ScriptRunner, AppendingToAStringLeavesEveryOtherHolderAsItWas) {
    const Case cases[] = {
        {"s = \"\"\nrepeat with i = 1 to 3000\n  s = s & \"ab\"\nend repeat\n"
         "put length(s) && char 5999 to 6000 of s",
         "\"6000 ab\"\n"},
        {"t = \"\"\nrepeat with i = 1 to 3000\n  put i after t\nend repeat\nput length(t)",
         "10893\n"},
        {"a = \"x\"\nb = a\na = a & \"y\"\nput a && b", "\"xy x\"\n"},
        {"a = \"x\"\nb = a\nput \"y\" after a\nput a && b", "\"xy x\"\n"},
        {"a = \"x\"\nl = [a]\na = a & \"y\"\nput \"z\" after a\nput a && l", "\"xyz [\"x\"]\"\n"},
        {"a = \"ab\"\na = a & a\nput \"!\" after a\nput a after a\nput a", "\"abab!abab!\"\n"},
        {"a = \"x\"\na = a && 1 & 2 && #s\nput a", "\"x 12 s\"\n"},
        {"n = 5\nn = n & \"x\"\nput 7 after n\nput n", "\"5x7\"\n"},
        // The right side changes the variable: the join is of the value read first.
        {"on f\n  global g\n  g = \"other\"\n  return \"!\"\nend\ng = \"old\"\ng = g & f()\nput g",
         "\"old!\"\n"},
        {"on h\n  s = \"in\"\n  s = s & \" a handler\"\n  return s\nend\nput h()",
         "\"in a handler\"\n"},
    };
    for (const Case& c : cases)
        check(c);
}

}  // namespace
