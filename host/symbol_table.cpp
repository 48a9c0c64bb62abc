// Interned symbols. A symbol's number is stable for the process; names that differ only in case
// share one number, and the spelling first seen is the one printed.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/value.h"

namespace host {
namespace {

struct SymbolTable {
    std::mutex mutex;
    std::unordered_map<std::string, int32_t> numbers;  // by lower-case name
    std::deque<std::string> names;                     // index = number - 1; never moves
};

SymbolTable& table() {
    static SymbolTable* symbols = new SymbolTable;  // outlives every static value
    return *symbols;
}

}  // namespace

int32_t internSymbol(std::string_view name) {
    SymbolTable& symbols = table();
    std::string key = foldedCase(name);
    std::lock_guard lock(symbols.mutex);
    auto found = symbols.numbers.find(key);
    if (found != symbols.numbers.end()) return found->second;
    symbols.names.emplace_back(name);
    auto number = static_cast<int32_t>(symbols.names.size());
    symbols.numbers.emplace(std::move(key), number);
    return number;
}

// The characters stay valid for the process, so BorrowText of a symbol can hand them out.
const char* symbolText(int32_t symbol) {
    SymbolTable& symbols = table();
    std::lock_guard lock(symbols.mutex);
    if (symbol < 1 || static_cast<size_t>(symbol) > symbols.names.size()) return nullptr;
    return symbols.names[static_cast<size_t>(symbol) - 1].c_str();
}

std::string symbolName(int32_t symbol) {
    const char* text = symbolText(symbol);
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace host
