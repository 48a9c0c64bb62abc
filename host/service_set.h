// Every service object of one Host, wired together.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

#include "host/handler_table.h"
#include "host/script_lock.h"
#include "host/services.h"
#include "host/value.h"

namespace host {

class Xtra;

struct ServiceSet {
    ScriptLock scriptLock;
    HandlerTable handlers;
    std::atomic<bool> handlersEnabled{true};
    AllocatorService allocator;
    ValueServiceImpl values;
    ListServiceImpl lists;
    AppInfoService appInfo;
    SettingsService settings;
    MovieService movie{scriptLock, handlersEnabled};
    PlayerService player{movie, handlers, scriptLock};
    CallbackService callback{*this};
    std::function<void(Xtra&, std::string_view, const std::vector<Value>&, bool)> callObserver;
};

}  // namespace host
