// The script class's interface object: Call dispatches a selector to the Xtra's handler.
// Each Xtra derives its named class from it (frame/xtra_definition.h).
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"
#include "frame/interface_object.h"

namespace frame {

class ScriptObject : public InterfaceObject<moa::IMoaMmXScript> {
  public:
    using InterfaceObject::InterfaceObject;

    // The beforeCall hook, then the handler of the selector; a selector outside the table
    // returns 0 and stores nothing.
    moa::HostResult Call(moa::CallRecord* call) override;

    InstanceRecord& instance() const {
        return *reinterpret_cast<InstanceRecord*>(instanceHeader());
    }

  protected:
    ~ScriptObject() = default;
};

}  // namespace frame
