// A loaded Xtra: its classes, its registration, its method table, the host's own instance for
// the global methods, and the child objects made by new.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/value_body.h"

namespace host {

struct ServiceSet;

class LoadedXtra final : public Xtra {
  public:
    // handle: from dlopen, or null for entry points linked into the process.
    LoadedXtra(ServiceSet& services, const EntryPoints& entryPoints, void* handle,
               std::string path);
    ~LoadedXtra() override;

    // Reads the class table, registers, reads the method table and makes the own instance.
    // false with *error when the entry points cannot be driven; true otherwise (a refused
    // registration is then in registrationResult() and *error).
    bool load(std::vector<Host::RegistryRecord>& registry, std::string* error);
    bool registered() const { return registered_; }
    moa::HostResult unload();
    bool unloaded() const { return unloaded_; }
    int liveObjects() const { return liveObjects_.load(); }

    const std::string& name() const override { return name_; }
    moa::HostResult registrationResult() const override { return registrationResult_; }
    const std::string& methodTableText() const override { return methodTableText_; }
    const std::vector<MethodInfo>& methods() const override { return methods_; }
    const MethodInfo* findMethod(std::string_view name) const override;
    const EntryPoints& entryPoints() const override { return entryPoints_; }
    CallResult newObject(const std::vector<Value>& args) override;
    CallResult call(std::string_view method, const std::vector<Value>& args) override;
    CallResult callSelector(int32_t selector, const std::vector<Value>& args) override;

    struct ClassForm {
        moa::ClassId id{};
        std::vector<moa::InterfaceId> interfaces;
        uint32_t instanceSize = 0;
        moa::CreateInstanceFunction create = nullptr;
        moa::DestroyInstanceFunction destroy = nullptr;
    };
    struct Instance {
        void* memory = nullptr;
        moa::IMoaMmXScript* script = nullptr;
    };
    const std::vector<ClassForm>& classes() const { return classes_; }

    // An instance of the script class with its script interface.
    moa::HostResult createScriptInstance(Instance* out);
    void destroyScriptInstance(Instance& instance);
    CallResult invoke(moa::IMoaMmXScript* script, int32_t selector, const std::vector<Value>& args);
    void objectMade() { liveObjects_.fetch_add(1); }
    void objectGone() { liveObjects_.fetch_sub(1); }

  private:
    bool readClasses(std::string* error);
    moa::HostResult registerXtra(std::vector<Host::RegistryRecord>& registry);
    void* newInstanceRecord(const ClassForm& form, moa::HostResult* code);

    ServiceSet& services_;
    EntryPoints entryPoints_;
    void* handle_;
    std::string path_;
    std::vector<ClassForm> classes_;
    const ClassForm* registerClass_ = nullptr;
    const ClassForm* scriptClass_ = nullptr;
    std::string name_;
    moa::HostResult registrationResult_ = moa::kErrNoClass;
    std::string methodTableText_;
    std::vector<MethodInfo> methods_;
    Instance ownInstance_;
    bool registered_ = false;
    bool unloaded_ = false;
    std::atomic<int> liveObjects_{0};
};

// The child object behind an object value; its last release destroys the instance.
class XtraObject final : public ObjectBody {
  public:
    XtraObject(LoadedXtra& xtra, LoadedXtra::Instance instance);
    ~XtraObject() override;
    // <Xtra child "NAME" REFERENCES NUMBER>, as the authoring host's window shows a child
    // object: the references held to it and a number of its own, in hexadecimal.
    std::string literal() const override;
    Xtra& owner() const override { return xtra_; }
    LoadedXtra& xtra() const { return xtra_; }
    moa::IMoaMmXScript* script() const { return instance_.script; }

  private:
    LoadedXtra& xtra_;
    LoadedXtra::Instance instance_;
    uint64_t number_;
};

}  // namespace host
