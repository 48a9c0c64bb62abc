// The Linux stand-in for the authoring host: loads Xtra bundles, registers them, creates their
// instances and calls their methods by name, and implements every host service the Xtras use.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_services.h"
#include "host/value.h"

namespace host {

// One line of a registered method table.
struct MethodInfo {
    std::string name;
    bool global = false;                     // the line began with "* "
    bool variableArguments = false;          // "name *"
    std::vector<std::string> argumentTypes;  // "integer", "list", ... (object me excluded)
    std::vector<std::string> argumentNames;
    int32_t selector = 0;
};

struct CallResult {
    moa::HostResult code = moa::kOk;
    Value result;  // VOID when the method stored none
};

// The six entry points of a bundle, from dlsym or linked into the process.
struct EntryPoints {
    moa::DllGetClassInfoFunction getClassInfo = nullptr;
    moa::DllGetClassFormFunction getClassForm = nullptr;
    moa::DllGetInterfaceFunction getInterface = nullptr;
    moa::DllGetClassObjectFunction getClassObject = nullptr;
    moa::DllCanUnloadNowFunction canUnloadNow = nullptr;
    moa::PpcSetFileRefFunction setFileRef = nullptr;
};

class Host;

class Xtra {
  public:
    virtual ~Xtra() = default;
    virtual const std::string& name() const = 0;  // from the "xtra NAME" header line
    virtual moa::HostResult registrationResult() const = 0;
    virtual const std::string& methodTableText() const = 0;  // as stored under "msgTable"
    virtual const std::vector<MethodInfo>& methods() const = 0;
    virtual const MethodInfo* findMethod(std::string_view name) const = 0;  // case-insensitive
    virtual const EntryPoints& entryPoints() const = 0;

    // new(xtra "name", args...): a new script instance on which "new" is called. The object
    // value holds the instance; releasing its last reference destroys it.
    virtual CallResult newObject(const std::vector<Value>& args) = 0;
    // Calls a method by name. For a method without "*", args[0] must be the child object; for a
    // global method the host's own instance of the Xtra is used and args are the declared ones.
    virtual CallResult call(std::string_view method, const std::vector<Value>& args) = 0;
    // Calls by selector on the Xtra's own instance (tests of out-of-table selectors).
    virtual CallResult callSelector(int32_t selector, const std::vector<Value>& args) = 0;
};

struct HostOptions {
    std::string appName = "Director";
    std::string appVersion = "11.5";
};

class Host {
  public:
    explicit Host(HostOptions options = {});
    ~Host();  // unloads every Xtra (the sequencer's own instance ends the process)
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void setAppName(std::string name);
    void setAppVersion(std::string version);
    // What the Xtras are told for this run (frame/host_services.h, HostSettings): the text under
    // a setting's name, or nothing, leaving the Xtras to the environment.
    void setSettings(std::function<std::optional<std::string>(const char* name)> lookup);

    // Loads every *.so of the folder (sorted by name); returns the Xtras that registered.
    // Problems go to *errors, one line each.
    std::vector<Xtra*> loadXtrasFolder(const std::string& folder, std::vector<std::string>* errors);
    // dlopen one bundle; null with *error on failure.
    Xtra* loadBundle(const std::string& path, std::string* error);
    // An Xtra whose entry points are linked into this process.
    Xtra* loadLinked(const EntryPoints& entryPoints, std::string* error);

    Xtra* findXtra(std::string_view name) const;  // case-insensitive
    const std::vector<Xtra*>& xtras() const;

    // Destroys the Xtra's own instance, asks DllCanUnloadNow and dlcloses the bundle.
    // Returns DllCanUnloadNow's result.
    moa::HostResult unload(Xtra* xtra);

    // Handlers of the movie: what HostPlayer::CallLingoHandler calls (case-insensitive names).
    using Handler = std::function<Value(const std::vector<Value>& args)>;
    void setHandler(std::string_view name, Handler handler);
    void removeHandler(std::string_view name);

    // Told of every method call into an Xtra by name (those of scripts among them) twice: just
    // before the call (answered false) and once the Xtra has answered (true), with the Xtra, the
    // name as called and the arguments. On the calling thread, which may be a handler's. One
    // observer for the host's life, set before the first call.
    using CallObserver = std::function<void(Xtra& xtra, std::string_view method,
                                            const std::vector<Value>& args, bool answered)>;
    void setCallObserver(CallObserver observer);

    // The movie context is the host's script lock: a handler called through the player never
    // runs at the same time as script code on the main thread. The script runner holds it while
    // it runs statements and releases it while it waits; deferred handler calls are then served.
    void enterScriptLock();
    void leaveScriptLock();
    // At the end of a statement: lets a handler call that waits for the lock run first.
    void yieldScriptLock();
    // For wait: gives up every level this thread holds; restore takes them back (blocking).
    int releaseScriptLock();
    void restoreScriptLock(int depth);
    // While the script lock is released by the main thread, calls from other threads run
    // directly. When false, EnterMovieContext fails (nonzero) and no handler is called.
    void setHandlersEnabled(bool enabled);

    // The host services, for tests that drive the ABI directly.
    moa::HostCallback* callback();
    moa::HostAllocator* allocator();
    moa::ValueService* valueService();
    moa::ListService* listService();

    // Entries the registry cache keeps from registration: (class id, key) -> bytes.
    struct RegistryRecord {
        moa::ClassId classId;
        moa::InterfaceId interfaceId;
        std::string key;
        int32_t type = 0;
        std::string data;     // raw bytes (text without its zero byte for type 9)
        std::string rawData;  // the bytes as stored, terminating zero included
    };
    const std::vector<RegistryRecord>& registry() const;

    // Allocation failures for tests: the next n HostAlloc calls return null.
    void failNextAllocations(int n);
    // HostAlloc blocks not yet freed, and host file and stream objects alive (process-wide),
    // for tests that check a plug-in gives back what it took.
    int64_t outstandingAllocations() const;
    static int liveFileObjects();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds the host's script lock for a scope.
class ScriptLockGuard {
  public:
    explicit ScriptLockGuard(Host& host) : host_(host) { host_.enterScriptLock(); }
    ~ScriptLockGuard() { host_.leaveScriptLock(); }
    ScriptLockGuard(const ScriptLockGuard&) = delete;
    ScriptLockGuard& operator=(const ScriptLockGuard&) = delete;

  private:
    Host& host_;
};

// Gives up every level of the script lock this thread holds for a scope, and takes them back at
// its end (blocking).
class ScriptLockRelease {
  public:
    explicit ScriptLockRelease(Host& host) : host_(host), depth_(host.releaseScriptLock()) {}
    ~ScriptLockRelease() { host_.restoreScriptLock(depth_); }
    ScriptLockRelease(const ScriptLockRelease&) = delete;
    ScriptLockRelease& operator=(const ScriptLockRelease&) = delete;

  private:
    Host& host_;
    int depth_;
};

}  // namespace host
