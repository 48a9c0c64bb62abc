// Parent scripts: their objects, properties, ancestors and handlers, as scripts use them.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "lingo/script_runner.h"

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

// The parent scripts (name, text) added first, then the script run.
Outcome run(const std::string& script,
            const std::vector<std::pair<std::string, std::string>>& parents = {}) {
    std::ostringstream out, err;
    int status = 0;
    {
        lingo::ScriptRunner runner(sharedHost(), out, err);
        for (const auto& [name, text] : parents)
            if ((status = runner.addScript(name, text)) != 0) break;
        if (status == 0) status = runner.run(script);
    }
    return {status, out.str(), err.str()};
}

struct Case {
    const char* script;
    const char* out;
    const char* err = "";
    int status = 0;
};

void check(const Case& c, const std::vector<std::pair<std::string, std::string>>& parents = {}) {
    Outcome o = run(c.script, parents);
    EXPECT_EQ(o.out, c.out) << c.script;
    EXPECT_EQ(o.err, c.err) << c.script;
    EXPECT_EQ(o.status, c.status) << c.script;
}

// An animal with a name and a sound; a dog is an animal with tricks and its own sound.
const std::vector<std::pair<std::string, std::string>> kAnimals = {
    {"Animal",
     "property name, sound\n"
     "on new me, aName\n"
     "  name = aName\n"
     "  sound = \"...\"\n"
     "  return me\n"
     "end\n"
     "on speak me\n"
     "  return name && \"says\" && sound\n"
     "end\n"
     "on rename me, newName\n"
     "  name = newName\n"
     "end\n"},
    {"Dog",
     "property ancestor, sound, tricks\n"
     "on new me, aName\n"
     "  ancestor = new(script \"animal\", aName)\n"
     "  sound = \"woof\"\n"
     "  tricks = []\n"
     "  return me\n"
     "end\n"
     "on speak me\n"
     "  return \"Dog:\" && callAncestor(#speak, me)\n"
     "end\n"
     "on learn me, trick\n"
     "  tricks.append(trick)\n"
     "  return tricks.count\n"
     "end\n"},
};

TEST(ParentScripts, ObjectsPropertiesAndAncestors) {
    const Case cases[] = {
        // The forms of new, and of a call on an object.
        {"d = new(script \"Dog\", \"Rex\")\nput d.speak(), speak(d), d.learn(\"sit\")\n",
         "\"Dog: Rex says ...\" \"Dog: Rex says ...\" 1\n"},
        {"a = script(\"animal\").new(\"Tom\")\nput a.speak()\n", "\"Tom says ...\"\n"},
        {"put call(#speak, [new(script \"animal\", \"A\"), 5, new(script \"dog\", \"B\")])\n",
         "\"Dog: B says ...\"\n"},
        // Properties: the object's own, then the ancestor's, read and set in every form; an
        // ancestor's handler sees the ancestor's properties.
        {"d = new(script \"dog\", \"Rex\")\nput d.sound, d.name, the name of d, the sound of "
         "d.ancestor\n",
         "\"woof\" \"Rex\" \"Rex\" \"...\"\n"},
        {"d = new(script \"dog\", \"Rex\")\nd.name = \"Max\"\nset the sound of d to \"grr\"\n"
         "the tricks of d = [#roll]\nput d.name, d.ancestor.name, d.sound, d.tricks\n"
         "d.rename(\"Bo\")\nput d.speak()\n",
         "\"Max\" \"Max\" \"grr\" [#roll]\n\"Dog: Bo says ...\"\n"},
        // Objects are references: two variables, one object.
        {"d = new(script \"dog\", \"Rex\")\ne = d\ne.learn(\"sit\")\nput d.tricks, d = e, "
         "d = new(script \"dog\", \"Rex\")\n",
         "[\"sit\"] 1 0\n"},
        {"d = new(script \"dog\", \"Rex\")\nput ilk(d), ilk(script \"dog\"), objectp(d), "
         "script \"Dog\"\n",
         "#instance #script 1 (script \"Dog\")\n"},
        // The list functions on its properties, and whether it has a handler.
        {"d = new(script \"dog\", \"Rex\")\nsetaProp(d, #name, \"Bo\")\nd.setProp(#sound, 1)\n"
         "put getaProp(d, #name), d.getProp(#sound), getaProp(d, #colour), d.handler(#speak), "
         "handler(d, #rename), handler(d, #fly)\nput d.getProp(#colour)\n",
         "\"Bo\" 1 VOID 1 1 0\n",
         "quill: -: 5: property #colour not found in <offspring \"Dog\">\n", 1},
        // the NAME of a property list is its property.
        {"p = [#a: 1]\nset the b of p to 2\nput the a of p, p\n", "1 [#a: 1, #b: 2]\n"},
    };
    for (const Case& c : cases)
        check(c, kAnimals);
}

TEST(ParentScripts, ScriptBlocksNamesAndScope) {
    const Case cases[] = {
        // Without a new handler new gives the object, its properties VOID; a parameter hides a
        // property of its name; the script's global declaration reaches its handlers.
        {"global total\ntotal = 5\n"
         "script \"Box\"\n  property n, size\n  global total\n"
         "  on grow me, n\n    size = n * 2\n    total = total + n\n    return me.n\n  end\n"
         "end script\n"
         "b = new(script \"box\")\nput b.n, b.grow(3), b.size, total\n",
         "VOID VOID 6 8\n"},
        // A parent script's global never set is VOID in its handlers; the main text's own top-
        // level global does not reach them.
        {"global gMain\ngMain = 1\n"
         "script \"Tally\"\n  global gTally\n"
         "  on add me\n    if voidP(gTally) then gTally = 0\n    gTally = gTally + 1\n"
         "    gMain = 9\n    return gTally\n  end\nend script\n"
         "t = new(script \"Tally\")\nput t.add(), t.add(), gMain\n",
         "1 2 1\n"},
        // A handler's first parameter may have any name; the object is whatever new returns.
        {"script \"Pair\"\n  property a, b\n  on new this, x\n    a = x\n    b = this\n"
         "    return [this]\n  end\nend script\nl = new(script \"pair\", 1)\n"
         "put ilk(l), l[1].a, l[1].b = l[1]\n",
         "#list 1 1\n"},
        // An object given to a movie handler: the handler runs, not the object's.
        {"on show x\n  return \"shown\"\nend\nscript \"S\"\n  on other me\n  end\nend script\n"
         "put show(new(script \"s\"))\n",
         "\"shown\"\n"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(ParentScripts, PutShowsAnOffspring) {
    Outcome o = run("d = new(script \"dog\", \"Rex\")\nput d\nput [d]\ne = d\nput d\n", kAnimals);
    ASSERT_EQ(o.status, 0) << o.err;
    // The references held to it (the variables and what put holds), then its own number.
    const std::regex shown(
        "<offspring \"Dog\" 2 ([0-9a-f]+)>\n\\[<offspring \"Dog\" \\d+ \\1>\\]\n"
        "<offspring \"Dog\" 3 \\1>\n");
    EXPECT_TRUE(std::regex_match(o.out, shown)) << o.out;
}

TEST(ParentScripts, ErrorsNameTheScriptAndTheLine) {
    const Case cases[] = {
        {"x = 1\nd = new(script \"cat\")\n", "", "quill: -: 2: no script named \"cat\"\n", 1},
        {"d = new(script \"dog\", \"R\")\nput d.colour\n", "",
         "quill: -: 2: neither a property nor a handler #colour in <offspring \"Dog\">\n", 1},
        // A property read through one that is VOID.
        {"d = new(script \"dog\")\nput d.ancestor.name.first\n", "",
         "quill: -: 2: neither a property nor a handler #first in VOID\n", 1},
        {"d = new(script \"dog\", \"R\")\nd.colour = 1\n", "",
         "quill: -: 2: property #colour not found in <offspring \"Dog\">\n", 1},
        {"put the colour of new(script \"animal\", \"R\")\n", "",
         "quill: -: 1: property #colour not found in <offspring \"Animal\">\n", 1},
        {"put the colour of 5\n", "",
         "quill: -: 1: the colour of needs an object or a property list, not 5\n", 1},
        {"x = 5\nx.colour = 1\n", "",
         "quill: -: 2: the colour of needs an object or a property list, not 5\n", 1},
        {"put new(script \"animal\", \"R\").rename()\nput call(#bark, 3)\n", "VOID\n",
         "quill: -: 2: no handler #bark in 3\n", 1},
        {"callAncestor(#speak, new(script \"animal\", \"R\"))\n", "",
         "quill: -: 1: no handler #speak in <offspring \"Animal\">\n", 1},
        // The property and handler functions on an object, with something else than a name.
        {"put getaProp(new(script \"animal\", \"R\"), 5)\n", "",
         "quill: -: 1: getaProp needs a symbol after <offspring \"Animal\">, not 5\n", 1},
        {"d = new(script \"dog\", \"R\")\nd.setProp([], 1)\n", "",
         "quill: -: 2: setProp needs a symbol after <offspring \"Dog\">, not []\n", 1},
        {"put handler(new(script \"dog\", \"R\"), VOID)\n", "",
         "quill: -: 1: handler needs a symbol after <offspring \"Dog\">, not VOID\n", 1},
        {"put handler(5, #speak)\n", "",
         "quill: -: 1: handler needs an object and a handler's symbol\n", 1},
        {"put handler(new(script \"dog\", \"R\"))\n", "",
         "quill: -: 1: handler needs an object and a handler's symbol\n", 1},
        // An object of a parent script is no Xtra's.
        {"fakeEcho(new(script \"animal\", \"R\"), 1)\n", "",
         "quill: -: 1: fakeEcho needs a FakeXtra object as its first argument\n", 1},
        {"property x\n", "",
         "quill: -: 1: syntax error: a property declaration belongs in a parent script, outside "
         "its "
         "handlers\n",
         1},
        {"script \"a\"\n  on f me\n  end\n", "",
         "quill: -: 4: syntax error: 'end script' missing for script \"a\"\n", 1},
        {"do \"script \" & QUOTE & \"s\" & QUOTE & RETURN & \"end script\"\n", "",
         "quill: -: 1: do: the text cannot define scripts\n", 1},
        // Two scripts of one name, without regard to case, in the text or beside a file's.
        {"script \"a\"\nend script\nput 1\nscript \"A\"\nend script\n", "",
         "quill: -: 4: syntax error: two scripts named \"A\"\n", 1},
        {"put 1\nscript \"DOG\"\nend script\n", "", "quill: -: 2: two scripts named \"DOG\"\n", 1},
        {"script \"a\"\n  put 1\nend script\n", "",
         "quill: -: 2: syntax error: a parent script holds only handlers and property and global "
         "declarations\n",
         1},
    };
    for (const Case& c : cases)
        check(c, kAnimals);
    // Inside a handler of a parent script: the script's name and its own line.
    check({"b = new(script \"bad\")\nput 1\nb.fail(1)\n", "1\n",
           "quill: Bad: 4: unknown name \"nowhere\"\n", 1},
          {{"Bad", "property p\non fail me, x\n  p = x\n  return nowhere\nend\n"}});
    check({"put 1\n", "",
           "quill: Broken: 2: syntax error: a property declaration belongs in a "
           "parent script, outside its handlers\n",
           1},
          {{"Broken", "on f me\nproperty\nend\n"}});
}

TEST(ParentScripts, AncestorChainsAndRecursionAreBounded) {
    const std::vector<std::pair<std::string, std::string>> node = {
        {"Node",
         "property ancestor, depth\n"
         "on new me, parent, d\n  ancestor = parent\n  depth = d\n  return me\nend\n"
         "on deeper me\n  return me.deeper()\nend\n"}};
    const Case cases[] = {
        // An ancestor that is the object itself: a lookup that would circle is an error.
        {"o = new(script \"node\", VOID, 1)\no.ancestor = o\nput o.depth\nput o.missing\n", "1\n",
         "quill: -: 4: the ancestors of <offspring \"Node\"> come back to one of them\n", 1},
        // A hundred ancestors are looked through, not more.
        {"o = VOID\nrepeat with i = 1 to 100\n  o = new(script \"node\", o, i)\nend repeat\n"
         "put o.ancestor.ancestor.depth\nput o.missing\n",
         "98\n", "quill: -: 6: neither a property nor a handler #missing in <offspring \"Node\">\n",
         1},
        {"o = VOID\nrepeat with i = 1 to 101\n  o = new(script \"node\", o, i)\nend repeat\n"
         "put o.missing\n",
         "", "quill: -: 5: more than 100 ancestors\n", 1},
        // A handler calling itself on its object stops at the runner's depth.
        {"put new(script \"node\").deeper()\n", "",
         "quill: Node: 8: handler deeper called itself too deeply\n", 1},
    };
    for (const Case& c : cases)
        check(c, node);
}

// Objects that hold themselves, each other, or lists that hold them print, compare and are
// freed; so is a long chain of objects, without deep recursion.
TEST(ParentScripts, CyclesPrintCompareAndAreFreed) {
    run("put EMPTY");  // the parser's constants, made once
    const int64_t before = host::Value::liveHeapValues();
    Outcome o =
        run("script \"Cell\"\n  property ancestor, other, items\nend script\n"
            "a = new(script \"cell\")\nb = new(script \"cell\")\n"
            "a.other = a\nput a.other = a, a.other.other.other = a\n"
            "a.items = [a, [a]]\nb.other = a\na.ancestor = b\nput a.other.other = b, "
            "ilk(a.items[2][1])\n"
            "put count(a.items), a.items[1] = a.items[2][1]\n"
            "chain = VOID\nrepeat with i = 1 to 100000\n  c = new(script \"cell\")\n"
            "  c.other = chain\n  chain = c\nend repeat\nput ilk(chain.other.other)\n"
            "chain = VOID\nc = VOID\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "1 1\n0 #instance\n2 1\n#instance\n");
    EXPECT_EQ(host::Value::liveHeapValues(), before);
}

// Cycles left behind while a script runs are freed as it goes, not only when it ends.
TEST(ParentScripts, CyclesAreFreedWhileTheScriptRuns) {
    run("put EMPTY");
    const int64_t before = host::Value::liveHeapValues();
    std::ostringstream out, err;
    lingo::ScriptRunner runner(sharedHost(), out, err);
    // What variables, lists and a running handler's object still reach stays whole.
    ASSERT_EQ(runner.run("script \"Cell\"\n  property other, items\n"
                         "  on fill me, n, keep\n    repeat with i = 1 to n\n"
                         "      c = new(script \"cell\")\n      c.other = c\n"
                         "      c.items = [c, [#in: c], me]\n"
                         "      if i mod 100 = 0 then keep.append(c)\n"
                         "    end repeat\n    return items[1] = me\n  end\nend script\n"
                         "kept = new(script \"cell\")\nkept.items = [kept]\nkept.other = kept\n"
                         "keep = []\nput kept.fill(20000, keep), kept.other = kept\n"
                         "put count(keep), keep[150].items[1] = keep[150], keep[150].items[3] = "
                         "kept\n"),
              0)
        << err.str();
    EXPECT_EQ(out.str(), "1 1\n200 1 1\n");
    // Each cell is an object and two lists; far fewer than 20000 are left.
    EXPECT_LT(host::Value::liveHeapValues() - before, 3 * 2500);
}

// A handler called from another thread during a wait makes objects and their cycles too; the
// collector runs there under the script lock and keeps the main thread's objects.
TEST(ParentScripts, ObjectsMadeOnAnotherThread) {
    check(
        {"script \"Cell\"\n  property other\nend script\n"
         "on qxMIDIInWaiting\n  global made, kept\n"
         "  repeat with i = 1 to 3000\n    c = new(script \"cell\")\n    c.other = c\n"
         "  end repeat\n  made = TRUE\n  kept.other = [kept]\nend\n"
         "global made, kept\nkept = new(script \"cell\")\nmade = FALSE\nfakeNotifyLater(0)\n"
         "repeat with i = 1 to 100\n  if made then exit repeat\n  wait 50\nend repeat\n"
         "refused = fakeJoin()\nput made, kept.other[1] = kept\n",
         "1 1\n"});
}

}  // namespace
