#include "host/method_table_text.h"

#include <cctype>

namespace host {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string_view firstWord(std::string_view s, std::string_view* rest) {
    s = trimmed(s);
    size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])))
        ++end;
    *rest = trimmed(s.substr(end));
    return s.substr(0, end);
}

void readArguments(std::string_view text, MethodInfo& method) {
    bool childSeen = method.global;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view piece = trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (piece.empty()) continue;
        std::string_view name;
        std::string_view type = firstWord(piece, &name);
        if (!childSeen && equalsIgnoringCase(type, "object")) {
            childSeen = true;  // the child object itself: args[0] of every call
            continue;
        }
        method.argumentTypes.emplace_back(type);
        method.argumentNames.emplace_back(name);
    }
}

}  // namespace

std::vector<MethodInfo> parseMethodTable(std::string_view text, std::string* xtraName) {
    std::vector<MethodInfo> methods;
    if (xtraName != nullptr) xtraName->clear();
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A comment may also follow a declaration.
        std::string_view declaration = trimmed(line.substr(0, line.find("--")));
        if (declaration.empty()) continue;
        std::string_view rest;
        std::string_view word = firstWord(declaration, &rest);
        if (equalsIgnoringCase(word, "xtra")) {
            std::string_view ignored;
            if (xtraName != nullptr && xtraName->empty()) *xtraName = firstWord(rest, &ignored);
            continue;
        }
        MethodInfo method;
        method.selector = static_cast<int32_t>(methods.size());
        if (word == "*") {
            method.global = true;
            word = firstWord(rest, &rest);
        } else if (word.size() > 1 && word.front() == '*') {
            method.global = true;  // "*name" without the space
            word.remove_prefix(1);
        }
        method.name = std::string(word);
        if (rest == "*")
            method.variableArguments = true;
        else
            readArguments(rest, method);
        methods.push_back(std::move(method));
    }
    return methods;
}

std::string describeMethod(const MethodInfo& method) {
    std::string line =
        std::to_string(method.selector) + "  " + (method.global ? "* " : "") + method.name;
    if (method.variableArguments) return line + " *";
    if (!method.global) line += method.argumentTypes.empty() ? " object" : " object,";
    for (size_t i = 0; i < method.argumentTypes.size(); ++i) {
        line += (i == 0 ? " " : ", ") + method.argumentTypes[i];
        if (!method.argumentNames[i].empty()) line += " " + method.argumentNames[i];
    }
    return line;
}

}  // namespace host
