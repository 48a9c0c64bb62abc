// Random text never crashes the literal parser or the script parser: each answers with a value,
// a program, or an error.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/value.h"
#include "lingo/syntax.h"

namespace {

std::string randomText(std::mt19937& generator, const std::vector<std::string>& pieces,
                       int length) {
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (int i = 0; i < length; ++i)
        text += pieces[pick(generator)];
    return text;
}

TEST(ParseRobustness, LiteralsFromRandomPieces) {
    std::mt19937 generator(1234);
    const std::vector<std::string> pieces = {"[", "]", ":", ",",    "#", "\"",  "-",   ".",  "0",
                                             "7", "e", "a", "VOID", " ", "1.5", "[:]", "#x", "\n"};
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(generator, pieces, 1 + i % 40);
        std::string error;
        auto value = host::Value::parse(text, &error);
        if (value) {
            ++parsed;
            // What parses prints as a literal that parses to an equal value.
            auto again = host::Value::parse(value->literal());
            ASSERT_TRUE(again.has_value()) << text << " -> " << value->literal();
            EXPECT_TRUE(again->equals(*value)) << text;
        } else {
            EXPECT_FALSE(error.empty()) << text;
        }
    }
    EXPECT_GT(parsed, 100);  // the pieces do make values now and then
}

TEST(ParseRobustness, ScriptsFromRandomPieces) {
    std::mt19937 generator(99);
    const std::vector<std::string> pieces = {
        "on ",   "end ",  "if ",  "then ",   "else ",   "repeat ", "while ", "with ", "to ",
        "down ", "in ",   "put ", "return ", "global ", "x",       "f",      "(",     ")",
        "[",     "]",     ",",    ":",       "=",       "<>",      "+",      "-",     "*",
        "/",     " mod ", "&",    "\n",      "1",       "\"s\"",   "#q",     " the ", "new",
        "xtra",  ".",     "--",   "\\\n",    "exit ",   "next ",   "wait ",  " and ", " not "};
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(generator, pieces, 1 + i % 60);
        lingo::ParseResult result = lingo::parse(text);
        if (!result.error.empty()) {
            EXPECT_GT(result.errorLine, 0) << text;
        }
    }
    // Nesting beyond any real script is an error, not a stack overflow.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "if 1 then\n";
    EXPECT_FALSE(lingo::parse(deep).error.empty());
    EXPECT_FALSE(
        lingo::parse("put " + std::string(5000, '(') + "1" + std::string(5000, ')')).error.empty());
    EXPECT_FALSE(lingo::parse("put " + std::string(5000, '-') + "1").error.empty());
    EXPECT_FALSE(
        lingo::parse("put " + std::string(3000, '[') + std::string(3000, ']')).error.empty());
}

}  // namespace
