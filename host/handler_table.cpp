#include "host/handler_table.h"

namespace host {

void HandlerTable::set(std::string_view name, Host::Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[foldedCase(name)] = std::move(handler);
}

void HandlerTable::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    handlers_.erase(foldedCase(name));
}

std::optional<Host::Handler> HandlerTable::find(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(foldedCase(name));
    if (found == handlers_.end()) return std::nullopt;
    return found->second;
}

}  // namespace host
