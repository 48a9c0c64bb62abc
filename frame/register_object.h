// The registration class's interface object: Register checks the host and stores the method
// table. Each Xtra derives its named class from it (frame/xtra_definition.h).
#pragma once

#include "frame/host_services.h"
#include "frame/interface_object.h"

namespace frame {

class RegisterObject : public InterfaceObject<moa::IMoaRegister> {
  public:
    using InterfaceObject::InterfaceObject;

    moa::HostResult Register(moa::RegistryCache* cache, void* xtraDictionary) override;

  protected:
    ~RegisterObject() = default;
};

// The registration class's test of the host's version text.
bool hostVersionAccepted(const char* versionText);

}  // namespace frame
