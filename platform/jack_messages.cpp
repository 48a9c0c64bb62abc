#include "platform/jack_messages.h"

#include <jack/jack.h>

#include <mutex>

namespace platform {

namespace {

void dropJackMessage(const char*) {}

}  // namespace

void quietJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&dropJackMessage);
        jack_set_info_function(&dropJackMessage);
    });
}

}  // namespace platform
