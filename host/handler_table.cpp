#include "host/handler_table.h"

#include <cctype>

namespace host {
namespace {

std::string key(std::string_view name) {
    std::string k(name);
    for (char& c : k)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

}  // namespace

void HandlerTable::set(std::string_view name, Host::Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[key(name)] = std::move(handler);
}

void HandlerTable::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    handlers_.erase(key(name));
}

std::optional<Host::Handler> HandlerTable::find(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(key(name));
    if (found == handlers_.end()) return std::nullopt;
    return found->second;
}

}  // namespace host
