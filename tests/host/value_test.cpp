#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/value.h"
#include "tests/support/test_support.h"

using host::Value;
using testing_support::lingo;

namespace {

TEST(Value, LiteralsPrintAsTheyParse) {
    // Each literal is already in the canonical form, so print(parse(x)) == x.
    const char* cases[] = {
        "VOID",
        "0",
        "-17",
        "2147483647",
        "-2147483648",
        "1.5000",
        "-0.2500",
        "100.0000",
        "\"\"",
        "\"a b, c: [d]\"",
        "#sym",
        "[]",
        "[:]",
        "[1, [0, 1, 1, 0], \"name\", #sym, 1.5000]",
        "[#channel: 1, #name: \"\"]",
        "[#a: [#b: [1, [:]]], \"k\": VOID, 3: []]",
        "[[[[]]]]",
    };
    for (const char* text : cases) {
        std::string error;
        auto value = Value::parse(text, &error);
        ASSERT_TRUE(value.has_value()) << text << ": " << error;
        EXPECT_EQ(value->literal(), text);
    }
}

TEST(Value, ParsingNormalisesNumbersAndSpacing) {
    struct Case {
        const char* text;
        const char* printed;
        moa::ValueKind kind;
    } cases[] = {
        {"  [ 1 ,2,  3 ] ", "[1, 2, 3]", moa::kKindList},
        {"1.5", "1.5000", moa::kKindFloat},
        {"-.5", "-0.5000", moa::kKindFloat},
        {"2e3", "2000.0000", moa::kKindFloat},
        {"1.23456", "1.2346", moa::kKindFloat},
        {"3000000000", "3000000000.0000", moa::kKindFloat},  // beyond 32 bits
        {"void", "VOID", moa::kKindVoid},
        {"[#Zq:1]", "[#Zq: 1]", moa::kKindPropList},
        {"[ : ]", "[:]", moa::kKindPropList},
    };
    for (const auto& c : cases) {
        Value v = lingo(c.text);
        EXPECT_EQ(v.literal(), c.printed) << c.text;
        EXPECT_EQ(v.kind(), c.kind) << c.text;
    }
}

TEST(Value, SyntaxErrorsAreReported) {
    for (const char* text : {"", "[1, 2", "[1 2]", "\"open", "#", "#1", "[#a: 1, 2]", "[1, #a: 2]",
                             "1 2", "-", "[:", "hello", "[1,]", "@"}) {
        std::string error;
        EXPECT_FALSE(Value::parse(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string deep(1000, '[');
    EXPECT_FALSE(Value::parse(deep + std::string(1000, ']')).has_value());
}

TEST(Value, ListsHaveIdentity) {
    Value inner = lingo("[1, 2]");
    Value outer = Value::list({inner, inner});
    outer.at(1).append(Value::integer(3));
    EXPECT_EQ(outer.literal(), "[[1, 2, 3], [1, 2, 3]]");
    EXPECT_TRUE(outer.at(1).sameAs(outer.at(2)));
    EXPECT_FALSE(inner.sameAs(lingo("[1, 2, 3]")));
    EXPECT_TRUE(inner.equals(lingo("[1, 2, 3]")));
}

TEST(Value, LastReleaseFreesTheBodies) {
    int64_t before = Value::liveHeapValues();
    {
        Value song = lingo("[[[0, 1, 1, 0], [[0, 144, 60, 100, 0]]], [#name: \"x\", #v: 1.5]]");
        Value copy = song;
        Value element = song.at(1);
        EXPECT_GT(Value::liveHeapValues(), before);
        moa::LingoValue abi = song.toAbi();
        Value::adopt(abi);
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

TEST(Value, SymbolsAreInternedWithoutCase) {
    EXPECT_EQ(host::internSymbol("Channel"), host::internSymbol("cHANNEL"));
    EXPECT_TRUE(Value::symbol("abc").equals(Value::symbol("ABC")));
    EXPECT_TRUE(Value::symbol("abc").sameAs(Value::symbol("ABC")));
    Value props = lingo("[#Name: \"x\"]");
    EXPECT_EQ(props.getProp(Value::symbol("NAME")).asString(), "x");
    EXPECT_EQ(props.findProp(Value::symbol("other")), 0);
    EXPECT_FALSE(Value::string("abc").equals(Value::string("ABC")));
}

TEST(Value, EqualityCrossesNumberKinds) {
    EXPECT_TRUE(lingo("1").equals(lingo("1.0")));
    EXPECT_FALSE(lingo("1").equals(lingo("\"1\"")));
    EXPECT_FALSE(lingo("[1]").equals(lingo("[#a: 1]")));
    EXPECT_FALSE(lingo("[#a: 1]").equals(lingo("[#b: 1]")));
    EXPECT_TRUE(lingo("VOID").equals(Value()));
}

TEST(Value, ListOperationsAtTheEdges) {
    Value list = lingo("[1]");
    EXPECT_TRUE(list.at(0).isVoid());
    EXPECT_TRUE(list.at(2).isVoid());
    list.setAt(4, Value::integer(4));  // pads with VOID
    EXPECT_EQ(list.literal(), "[1, VOID, VOID, 4]");
    list.setAt(0, Value::integer(9));  // ignored
    EXPECT_EQ(list.count(), 4);
    EXPECT_TRUE(list.deleteAt(2));
    EXPECT_FALSE(list.deleteAt(9));
    EXPECT_EQ(list.literal(), "[1, VOID, 4]");

    Value props = lingo("[#a: 1]");
    props.setProp(Value::symbol("A"), Value::integer(2));
    props.setProp(Value::symbol("b"), Value::integer(3));
    props.addProp(Value::symbol("a"), Value::integer(4));
    EXPECT_EQ(props.literal(), "[#a: 2, #b: 3, #a: 4]");
    EXPECT_EQ(props.propertyAt(2).literal(), "#b");
    props.setAt(9, Value::integer(1));  // a property list gains no entry without a key
    EXPECT_EQ(props.count(), 3);

    Value number = Value::integer(5);
    EXPECT_EQ(number.count(), 0);
    number.append(Value::integer(1));
    EXPECT_EQ(number.literal(), "5");
}

// Short lists keep their elements in the list itself and move them out when they grow; every
// path across that boundary keeps the elements, their order and their references.
TEST(Value, ListsKeepTheirElementsAcrossTheInlineBoundary) {
    const int64_t before = Value::liveHeapValues();
    for (int length : {0, 1, 4, 5, 6, 7, 10, 11, 40}) {
        SCOPED_TRACE(length);
        std::string expected = "[";
        Value appended = Value::list();
        std::vector<Value> elements;
        for (int i = 1; i <= length; ++i) {
            // Heap elements as well as immediates, so that a lost or doubled reference shows.
            Value element = i % 2 == 0 ? Value::list({Value::integer(i)}) : Value::string("s");
            appended.append(element);
            elements.push_back(element);
            expected += std::string(i > 1 ? ", " : "") +
                        (i % 2 == 0 ? "[" + std::to_string(i) + "]" : "\"s\"");
        }
        expected += "]";
        Value made = Value::list(std::move(elements));
        EXPECT_EQ(appended.literal(), expected);
        EXPECT_EQ(made.literal(), expected);
        EXPECT_TRUE(appended.equals(made));
        if (length >= 2) {
            EXPECT_TRUE(appended.at(2).sameAs(made.at(2)));
        }

        // Padding past the end from any size, then deleting back across the boundary.
        Value padded = made;
        padded.setAt(length + 3, Value::symbol("end"));
        EXPECT_EQ(padded.count(), length + 3);
        EXPECT_TRUE(padded.at(length + 1).isVoid());
        EXPECT_EQ(padded.at(length + 3).literal(), "#end");
        while (padded.count() > length)
            EXPECT_TRUE(padded.deleteAt(padded.count()));
        EXPECT_EQ(padded.literal(), expected);
        if (length >= 1) {
            EXPECT_TRUE(appended.deleteAt(1));
            EXPECT_EQ(appended.count(), length - 1);
            if (length >= 3) {
                EXPECT_EQ(appended.at(1).literal(), "[2]");
            }
        }
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

// A short list of integers and VOID is held packed in its body; any other element, or growing
// past the packed count, moves it to an array. Both forms read, compare and print alike.
TEST(Value, IntegerListsKeepTheirElementsAcrossThePackedForm) {
    const int64_t before = Value::liveHeapValues();
    const std::vector<int32_t> numbers = {INT32_MIN, -1, 0, 1, INT32_MAX, 7, 8, 9, 10, 11, 12, 13};
    auto literalOf = [](const std::vector<std::string>& parts) {
        std::string text = "[";
        for (size_t i = 0; i < parts.size(); ++i)
            text += (i > 0 ? ", " : "") + parts[i];
        return text + "]";
    };
    for (size_t length : {0u, 1u, 5u, 6u, 7u, 12u}) {
        SCOPED_TRACE(length);
        std::vector<std::string> parts;
        Value list = Value::list();
        for (size_t i = 0; i < length; ++i) {
            // Every third element VOID, so that the packed form's VOID marks are exercised.
            const bool isVoid = i % 3 == 2;
            list.append(isVoid ? Value() : Value::integer(numbers[i]));
            parts.push_back(isVoid ? "VOID" : std::to_string(numbers[i]));
        }
        ASSERT_EQ(list.literal(), literalOf(parts));
        const Value copy = Value::parse(literalOf(parts)).value();
        EXPECT_TRUE(list.equals(copy));

        if (length >= 2) {
            // Another kind of element moves the list to an array; an integer back keeps it there.
            list.setAt(2, Value::string("s"));
            auto withString = parts;
            withString[1] = "\"s\"";
            EXPECT_EQ(list.literal(), literalOf(withString));
            list.setAt(2, Value::integer(-1));
            EXPECT_TRUE(list.equals(copy));
            EXPECT_TRUE(copy.equals(list));
            // Removing the first element of either form shifts the rest, VOID marks too.
            Value shifted = Value::parse(literalOf(parts)).value();
            EXPECT_TRUE(shifted.deleteAt(1));
            EXPECT_TRUE(list.deleteAt(1));
            auto rest = std::vector<std::string>(parts.begin() + 1, parts.end());
            EXPECT_EQ(shifted.literal(), literalOf(rest));
            EXPECT_EQ(list.literal(), literalOf(rest));
        }

        // Setting past the end pads with VOID, inside the packed count and beyond it.
        for (int32_t index : {static_cast<int32_t>(length) + 1, 6, 7, 9}) {
            if (index <= static_cast<int32_t>(length)) continue;
            Value padded = Value::parse(literalOf(parts)).value();
            padded.setAt(index, Value::integer(index));
            auto grown = parts;
            grown.resize(static_cast<size_t>(index), "VOID");
            grown.back() = std::to_string(index);
            EXPECT_EQ(padded.literal(), literalOf(grown)) << "set at " << index;
            EXPECT_EQ(padded.at(index).asInt(), index);
            EXPECT_TRUE(padded.at(index - 1).isVoid() || index - 1 <= static_cast<int32_t>(length));
        }
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

TEST(Value, ConversionsSaturate) {
    EXPECT_EQ(lingo("1.0e12").asInt(), 2147483647);
    EXPECT_EQ(lingo("-1.0e12").asInt(), -2147483647 - 1);
    EXPECT_EQ(lingo("-2.7").asInt(), -2);
    EXPECT_EQ(lingo("\"7\"").asInt(), 0);
    EXPECT_EQ(lingo("#abc").asString(), "abc");
}

TEST(Value, SelfContainingListsPrintAndCompare) {
    int64_t before = Value::liveHeapValues();
    {
        Value a = lingo("[1]");
        a.append(a);
        EXPECT_EQ(a.literal(), "[1, [...]]");
        Value b = lingo("[1]");
        b.append(b);
        EXPECT_TRUE(a.equals(a));
        EXPECT_TRUE(a.equals(b));  // same shape
        Value props = lingo("[#self: 0]");
        props.setProp(Value::symbol("self"), Value::list({props}));
        EXPECT_EQ(props.literal(), "[#self: [[...]]]");
        // A cycle holds itself; replacing the element that closes it lets everything go.
        a.setAt(2, Value());
        b.setAt(2, Value());
        props.setProp(Value::symbol("self"), Value());
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

TEST(Value, DeepNestingNeitherOverflowsNorLeaks) {
    int64_t before = Value::liveHeapValues();
    {
        Value deep = Value::list();
        for (int i = 0; i < 200000; ++i)
            deep = Value::list({deep});
        std::string text = deep.literal();
        EXPECT_EQ(text.substr(0, 4), "[[[[");
        EXPECT_NE(text.find("[...]"), std::string::npos);
        Value other = Value::list();
        for (int i = 0; i < 200000; ++i)
            other = Value::list({other});
        EXPECT_FALSE(deep.equals(other));  // too deep to tell: only identity counts
        EXPECT_TRUE(deep.equals(deep));
        // The checked forms say so instead.
        EXPECT_FALSE(deep.literalWithinDepth().has_value());
        EXPECT_FALSE(deep.equalsWithinDepth(other).has_value());
        EXPECT_EQ(deep.equalsWithinDepth(deep), std::optional<bool>(true));
    }
    EXPECT_EQ(Value::liveHeapValues(), before);  // freed without recursion
}

}  // namespace
