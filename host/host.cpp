#include "host/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "host/service_set.h"
#include "host/xtra.h"

namespace host {

struct Host::Impl {
    ServiceSet services;
    std::vector<std::unique_ptr<LoadedXtra>> loaded;  // in load order, unloaded ones included
    std::vector<Xtra*> visible;                       // registered and not unloaded
    std::vector<RegistryRecord> registry;

    Xtra* add(std::unique_ptr<LoadedXtra> xtra, std::string* error) {
        std::string problem;
        bool driven = xtra->load(registry, &problem);
        if (error != nullptr) *error = problem;
        if (!driven) return nullptr;
        LoadedXtra* raw = xtra.get();
        loaded.push_back(std::move(xtra));
        if (raw->registered()) visible.push_back(raw);
        return raw;
    }
};

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->services.appInfo.setName(std::move(options.appName));
    impl_->services.appInfo.setVersion(std::move(options.appVersion));
}

Host::~Host() {
    // In load order. Destroying the sequencer's own instance ends the process, so only the
    // Xtras loaded before it are unloaded properly; in the Xtras folder it sorts last.
    for (const auto& xtra : impl_->loaded)
        xtra->unload();
    bool objectsAlive = false;
    for (const auto& xtra : impl_->loaded)
        objectsAlive = objectsAlive || xtra->liveObjects() > 0;
    // Object values that outlive their host still call into it when released: keep it.
    if (objectsAlive) static_cast<void>(impl_.release());
}

void Host::setAppName(std::string name) {
    impl_->services.appInfo.setName(std::move(name));
}
void Host::setAppVersion(std::string version) {
    impl_->services.appInfo.setVersion(std::move(version));
}
void Host::setSettings(std::function<std::optional<std::string>(const char* name)> lookup) {
    impl_->services.settings.setLookup(std::move(lookup));
}

std::vector<Xtra*> Host::loadXtrasFolder(const std::string& folder,
                                         std::vector<std::string>* errors) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                names.push_back(name);
        }
        closedir(dir);
    } else if (errors != nullptr) {
        errors->push_back(folder + ": no Xtras folder");
    }
    std::sort(names.begin(), names.end());
    std::vector<Xtra*> registered;
    for (const std::string& name : names) {
        // Only a library file: the open of a FIFO would wait for a writer for ever.
        struct stat info {};
        if (::stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            if (errors != nullptr) errors->push_back(name + ": not a regular file");
            continue;
        }
        std::string error;
        Xtra* xtra = loadBundle(folder + "/" + name, &error);
        if (xtra != nullptr && static_cast<LoadedXtra*>(xtra)->registered())
            registered.push_back(xtra);
        else if (errors != nullptr)
            errors->push_back(name + ": " + error);
    }
    return registered;
}

Xtra* Host::loadBundle(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = dlerror();
        return nullptr;
    }
    EntryPoints entries;
    std::string missing;
    auto find = [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
        return symbol;
    };
    entries.getClassInfo = reinterpret_cast<moa::DllGetClassInfoFunction>(find("DllGetClassInfo"));
    entries.getClassForm = reinterpret_cast<moa::DllGetClassFormFunction>(find("DllGetClassForm"));
    entries.getInterface = reinterpret_cast<moa::DllGetInterfaceFunction>(find("DllGetInterface"));
    entries.getClassObject =
        reinterpret_cast<moa::DllGetClassObjectFunction>(find("DllGetClassObject"));
    entries.canUnloadNow = reinterpret_cast<moa::DllCanUnloadNowFunction>(find("DllCanUnloadNow"));
    entries.setFileRef = reinterpret_cast<moa::PpcSetFileRefFunction>(find("ppcSetFileRef"));
    if (!missing.empty()) {
        if (error != nullptr) *error = "missing entry points: " + missing;
        dlclose(handle);
        return nullptr;
    }
    auto xtra = std::make_unique<LoadedXtra>(impl_->services, entries, handle, path);
    return impl_->add(std::move(xtra), error);
}

Xtra* Host::loadLinked(const EntryPoints& entryPoints, std::string* error) {
    auto xtra = std::make_unique<LoadedXtra>(impl_->services, entryPoints, nullptr, "linked");
    return impl_->add(std::move(xtra), error);
}

Xtra* Host::findXtra(std::string_view name) const {
    for (Xtra* xtra : impl_->visible)
        if (equalsIgnoringCase(xtra->name(), name)) return xtra;
    return nullptr;
}

const std::vector<Xtra*>& Host::xtras() const {
    return impl_->visible;
}

moa::HostResult Host::unload(Xtra* xtra) {
    for (const auto& loaded : impl_->loaded) {
        if (loaded.get() != xtra) continue;
        auto& visible = impl_->visible;
        visible.erase(std::remove(visible.begin(), visible.end(), xtra), visible.end());
        return loaded->unload();
    }
    return moa::kErrBadArgument;
}

void Host::setHandler(std::string_view name, Handler handler) {
    impl_->services.handlers.set(name, std::move(handler));
}
void Host::removeHandler(std::string_view name) {
    impl_->services.handlers.remove(name);
}

void Host::setCallObserver(CallObserver observer) {
    impl_->services.callObserver = std::move(observer);
}

void Host::enterScriptLock() {
    impl_->services.scriptLock.enter();
}
void Host::leaveScriptLock() {
    impl_->services.scriptLock.leave();
}
void Host::yieldScriptLock() {
    impl_->services.scriptLock.yield();
}
int Host::releaseScriptLock() {
    return impl_->services.scriptLock.releaseAll();
}
void Host::restoreScriptLock(int depth) {
    impl_->services.scriptLock.restore(depth);
}
void Host::setHandlersEnabled(bool enabled) {
    impl_->services.handlersEnabled.store(enabled);
}

moa::HostCallback* Host::callback() {
    return &impl_->services.callback;
}
moa::HostAllocator* Host::allocator() {
    return &impl_->services.allocator;
}
moa::ValueService* Host::valueService() {
    return &impl_->services.values;
}
moa::ListService* Host::listService() {
    return &impl_->services.lists;
}

const std::vector<Host::RegistryRecord>& Host::registry() const {
    return impl_->registry;
}

void Host::failNextAllocations(int n) {
    impl_->services.allocator.failNext(n);
}
int64_t Host::outstandingAllocations() const {
    return impl_->services.allocator.outstanding();
}
int Host::liveFileObjects() {
    return host::liveFileObjects().load();
}

}  // namespace host
