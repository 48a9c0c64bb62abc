// Drives an Xtra's entry points: the class table, the class forms, registration and the method
// table, the own instance; and unloading.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "host/method_table_text.h"
#include "host/service_set.h"
#include "host/xtra.h"

namespace host {
namespace {

// A class table longer than this is taken as garbage (no terminator).
constexpr int kMaxClassEntries = 256;

bool allZero(const moa::MoaId& id) {
    for (uint8_t b : id.bytes)
        if (b != 0) return false;
    return true;
}

std::string codeText(moa::HostResult code) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d (0x%08x)", code, static_cast<uint32_t>(code));
    return buffer;
}

}  // namespace

LoadedXtra::LoadedXtra(ServiceSet& services, const EntryPoints& entryPoints, void* handle,
                       std::string path)
    : services_(services), entryPoints_(entryPoints), handle_(handle), path_(std::move(path)) {}

LoadedXtra::~LoadedXtra() {
    if (!unloaded_) unload();
}

const MethodInfo* LoadedXtra::findMethod(std::string_view name) const {
    for (const MethodInfo& method : methods_)
        if (equalsIgnoringCase(method.name, name)) return &method;
    return nullptr;
}

bool LoadedXtra::readClasses(std::string* error) {
    moa::ClassInfoEntry* table = nullptr;
    moa::HostResult code = entryPoints_.getClassInfo(&services_.allocator, &table);
    if (code != moa::kOk || table == nullptr) {
        *error = "DllGetClassInfo failed: " + codeText(code);
        if (table != nullptr) services_.allocator.HostFree(table);
        return false;
    }
    bool terminated = false;
    for (int i = 0; i < kMaxClassEntries; ++i) {
        const moa::ClassInfoEntry& entry = table[i];
        if (allZero(entry.classId) && allZero(entry.interfaceId)) {
            terminated = true;
            break;
        }
        ClassForm* form = nullptr;
        for (ClassForm& known : classes_)
            if (known.id == entry.classId) form = &known;
        if (form == nullptr) {
            classes_.push_back(ClassForm{});
            form = &classes_.back();
            form->id = entry.classId;
        }
        if (!(entry.interfaceId == moa::kIidClassEntryMarker))
            form->interfaces.push_back(entry.interfaceId);
    }
    services_.allocator.HostFree(table);
    if (!terminated) {
        *error = "the class table has no terminator";
        return false;
    }
    for (ClassForm& form : classes_) {
        for (const moa::InterfaceId& iid : form.interfaces) {
            if (iid == moa::kIidRegister) registerClass_ = &form;
            if (iid == moa::kIidMmXScript) scriptClass_ = &form;
        }
    }
    if (registerClass_ == nullptr || scriptClass_ == nullptr) {
        *error = "the class table lacks a registration or a script class";
        return false;
    }
    for (ClassForm& form : classes_) {
        code = entryPoints_.getClassForm(&form.id, &form.instanceSize, &form.create, &form.destroy);
        if (&form != registerClass_ && &form != scriptClass_) continue;
        if (code != moa::kOk) {
            *error = "DllGetClassForm failed: " + codeText(code);
            return false;
        }
        if (form.instanceSize < sizeof(moa::HostHeader) || form.create == nullptr ||
            form.destroy == nullptr) {
            *error = "DllGetClassForm gave an unusable class form";
            return false;
        }
    }
    return true;
}

void* LoadedXtra::newInstanceRecord(const ClassForm& form, moa::HostResult* code) {
    void* memory = services_.allocator.HostAlloc(form.instanceSize);
    if (memory == nullptr) {
        *code = moa::kErrNoMemory;
        return nullptr;
    }
    auto* header = static_cast<moa::HostHeader*>(memory);
    header->callback = &services_.callback;
    header->allocator = &services_.allocator;
    *code = form.create(memory);
    if (*code != moa::kOk) {
        // What the create function obtained is released by the destroy function.
        form.destroy(memory);
        services_.allocator.HostFree(memory);
        return nullptr;
    }
    return memory;
}

moa::HostResult LoadedXtra::registerXtra(std::vector<Host::RegistryRecord>& registry) {
    moa::HostResult code = moa::kOk;
    void* memory = newInstanceRecord(*registerClass_, &code);
    if (memory == nullptr) return code;
    void* object = nullptr;
    code = entryPoints_.getInterface(memory, &registerClass_->id, &moa::kIidRegister, &object);
    if (code == moa::kOk && object != nullptr) {
        auto* registration = static_cast<moa::IMoaRegister*>(object);
        RegistryCacheImpl cache;
        code = registration->Register(&cache, this);
        registration->Release();
        registry.insert(registry.end(), cache.records().begin(), cache.records().end());
        if (code == moa::kOk) {
            for (const Host::RegistryRecord& record : cache.records())
                if (record.classId == scriptClass_->id && record.key == "msgTable")
                    methodTableText_ = record.data;
        }
    } else if (code == moa::kOk) {
        code = moa::kErrNoInterface;
    }
    registerClass_->destroy(memory);
    services_.allocator.HostFree(memory);
    return code;
}

bool LoadedXtra::load(std::vector<Host::RegistryRecord>& registry, std::string* error) {
    std::string problem;
    if (entryPoints_.getClassInfo == nullptr || entryPoints_.getClassForm == nullptr ||
        entryPoints_.getInterface == nullptr || entryPoints_.canUnloadNow == nullptr) {
        problem = "an entry point is missing";
    }
    if (problem.empty() && entryPoints_.setFileRef != nullptr)
        entryPoints_.setFileRef(path_.data());
    if (problem.empty() && readClasses(&problem)) {
        registrationResult_ = registerXtra(registry);
        if (registrationResult_ != moa::kOk) {
            if (error != nullptr) *error = "registration refused: " + codeText(registrationResult_);
            return true;
        }
        methods_ = parseMethodTable(methodTableText_, &name_);
        if (name_.empty()) {
            size_t slash = path_.find_last_of('/');
            name_ = path_.substr(slash == std::string::npos ? 0 : slash + 1);
            if (name_.size() > 3 && name_.compare(name_.size() - 3, 3, ".so") == 0)
                name_.resize(name_.size() - 3);
        }
        if (methods_.empty()) {
            if (error != nullptr) *error = "no method table was registered";
            return true;
        }
        moa::HostResult code = createScriptInstance(&ownInstance_);
        if (code != moa::kOk) {
            if (error != nullptr) *error = "the own instance could not be made: " + codeText(code);
            return true;
        }
        registered_ = true;
        return true;
    }
    if (error != nullptr) *error = problem;
    return false;
}

moa::HostResult LoadedXtra::unload() {
    if (unloaded_) return moa::kOk;
    unloaded_ = true;
    registered_ = false;
    // For the sequencer this ends the process, with status 0.
    if (ownInstance_.memory != nullptr) destroyScriptInstance(ownInstance_);
    moa::HostResult code =
        entryPoints_.canUnloadNow != nullptr ? entryPoints_.canUnloadNow() : moa::kOk;
    // Objects still alive keep the code mapped.
    if (code == moa::kOk && handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    return code;
}

moa::HostResult LoadedXtra::createScriptInstance(Instance* out) {
    *out = Instance{};
    moa::HostResult code = moa::kOk;
    void* memory = newInstanceRecord(*scriptClass_, &code);
    if (memory == nullptr) return code;
    void* object = nullptr;
    code = entryPoints_.getInterface(memory, &scriptClass_->id, &moa::kIidMmXScript, &object);
    if (code != moa::kOk || object == nullptr) {
        scriptClass_->destroy(memory);
        services_.allocator.HostFree(memory);
        return code != moa::kOk ? code : moa::kErrNoInterface;
    }
    out->memory = memory;
    out->script = static_cast<moa::IMoaMmXScript*>(object);
    return moa::kOk;
}

// The interface goes first: the instance lives until its last interface object is released.
void LoadedXtra::destroyScriptInstance(Instance& instance) {
    if (instance.script != nullptr) instance.script->Release();
    void* memory = instance.memory;
    instance = Instance{};
    if (memory != nullptr) {
        scriptClass_->destroy(memory);
        services_.allocator.HostFree(memory);
    }
}

}  // namespace host
