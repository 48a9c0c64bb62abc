// The movie's handlers by name (case-insensitive), callable from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/host.h"

namespace host {

class HandlerTable {
  public:
    void set(std::string_view name, Host::Handler handler);
    void remove(std::string_view name);
    // A copy of the handler, so the table may change while it runs.
    std::optional<Host::Handler> find(std::string_view name);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, Host::Handler> handlers_;  // by lower-case name
};

}  // namespace host
