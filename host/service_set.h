// Every service object of one Host, wired together.
#pragma once

#include <atomic>

#include "host/handler_table.h"
#include "host/script_lock.h"
#include "host/services.h"

namespace host {

struct ServiceSet {
    ScriptLock scriptLock;
    HandlerTable handlers;
    std::atomic<bool> handlersEnabled{true};
    AllocatorService allocator;
    ValueServiceImpl values;
    ListServiceImpl lists;
    AppInfoService appInfo;
    MovieService movie{scriptLock, handlersEnabled};
    PlayerService player{movie, handlers, scriptLock};
    CallbackService callback{*this};
};

}  // namespace host
