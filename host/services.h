// The host's service objects (one file each implements them). A Host owns one of each; files and
// streams are made per request.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/counted.h"
#include "host/host.h"

namespace host {

class ScriptLock;

class AllocatorService final : public Counted<moa::HostAllocator> {
  public:
    AllocatorService() : Counted(Lifetime::kOwnedByHost) {}
    void* HostAlloc(uint32_t size) override;
    void HostFree(void* pointer) override;
    void failNext(int n) { failuresPending_.store(n); }
    int64_t outstanding() const { return outstanding_.load(); }

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    std::atomic<int> failuresPending_{0};
    std::atomic<int64_t> outstanding_{0};
};

class ValueServiceImpl final : public Counted<moa::ValueService> {
  public:
    ValueServiceImpl() : Counted(Lifetime::kOwnedByHost) {}
    moa::HostResult LookupSymbol(const char* text, moa::Symbol* out) override;
    moa::HostResult GetValueKind(const moa::LingoValue* value, int32_t* out) override;
    moa::HostResult ReleaseValue(moa::LingoValue* value) override;
    moa::HostResult ValueToInt(const moa::LingoValue* value, int32_t* out) override;
    moa::HostResult ValueToDouble(const moa::LingoValue* value, double* out) override;
    moa::HostResult BorrowText(const moa::LingoValue* value, const char** out) override;
    moa::HostResult ReturnText(const moa::LingoValue* value) override;
    moa::HostResult IntToValue(int32_t input, moa::LingoValue* out) override;
    moa::HostResult SymbolToValue(moa::Symbol input, moa::LingoValue* out) override;
    moa::HostResult DoubleToValue(double input, moa::LingoValue* out) override;
    moa::HostResult TextToValue(const char* input, moa::LingoValue* out) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;
};

class ListServiceImpl final : public Counted<moa::ListService> {
  public:
    ListServiceImpl() : Counted(Lifetime::kOwnedByHost) {}
    moa::HostResult NewList(moa::LingoValue* out) override;
    moa::HostResult NewPropList(moa::LingoValue* out) override;
    int32_t ListCount(const moa::LingoValue* list) override;
    moa::HostResult ListGetAt(const moa::LingoValue* list, int32_t index,
                              moa::LingoValue* out) override;
    moa::HostResult ListSetAt(moa::LingoValue* list, int32_t index,
                              const moa::LingoValue* value) override;
    moa::HostResult ListAppend(moa::LingoValue* list, const moa::LingoValue* value) override;
    moa::HostResult PropListAdd(moa::LingoValue* list, const moa::LingoValue* property,
                                const moa::LingoValue* value) override;
    moa::HostResult PropListSet(moa::LingoValue* list, const moa::LingoValue* property,
                                const moa::LingoValue* value) override;
    moa::HostResult PropListGet(const moa::LingoValue* list, const moa::LingoValue* property,
                                moa::LingoValue* out) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;
};

// Counts the file and stream objects alive, so tests can see that a plug-in released them.
std::atomic<int>& liveFileObjects();

class HostFileObject final : public Counted<moa::HostFile> {
  public:
    HostFileObject();
    ~HostFileObject() override;
    moa::HostResult SetFilePath(const char* path) override;
    moa::HostResult GetFileStream(int32_t bufferSize, moa::HostStream** out) override;
    int32_t FileExists() override;

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    std::string path_;
};

// A buffered read-only stream over one file. The file opens with OpenStream and closes when the
// last reference goes.
class HostStreamObject final : public Counted<moa::HostStream> {
  public:
    HostStreamObject(std::string path, int32_t bufferSize);
    ~HostStreamObject() override;
    moa::HostResult OpenStream(int32_t access, int32_t option) override;
    moa::HostResult ReadBytes(void* buffer, int32_t count, int32_t flags) override;
    moa::HostResult SeekBy(int32_t offset, int32_t mode) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    bool refill();

    std::string path_;
    int fd_ = -1;
    std::vector<unsigned char> buffer_;
    size_t bufferStart_ = 0;    // next unread byte in buffer_
    size_t bufferEnd_ = 0;      // bytes valid in buffer_
    int64_t filePosition_ = 0;  // file offset of buffer_[bufferEnd_]
    bool failed_ = false;
};

class AppInfoService final : public Counted<moa::HostAppInfo> {
  public:
    AppInfoService() : Counted(Lifetime::kOwnedByHost) {}
    moa::HostResult GetAppInfoText(int32_t which, char* buffer, int32_t size) override;
    void setName(std::string name);
    void setVersion(std::string version);

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    std::mutex mutex_;
    std::string name_;
    std::string version_;
};

// Answers HostSettings from the lookup the program gives (Host::setSettings); without one, from
// nothing.
class SettingsService final : public Counted<moa::HostSettings> {
  public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;
    SettingsService() : Counted(Lifetime::kOwnedByHost) {}
    moa::HostResult GetSetting(const char* name, char* buffer, int32_t size,
                               int32_t* length) override;
    void setLookup(Lookup lookup);

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    std::mutex mutex_;
    Lookup lookup_;
};

// The registry of one Register call: entries are collected here and handed to the Host.
class RegistryCacheImpl final : public moa::RegistryCache {
  public:
    RegistryCacheImpl();
    RegistryCacheImpl(const RegistryCacheImpl&) = delete;
    RegistryCacheImpl& operator=(const RegistryCacheImpl&) = delete;
    moa::HostResult AddClassEntry(void* xtraDictionary, const moa::ClassId& cls,
                                  const moa::InterfaceId& iid, moa::RegistryEntry** out) override;
    const std::vector<Host::RegistryRecord>& records() const { return records_; }
    virtual ~RegistryCacheImpl();

  private:
    class Entry;
    friend class Entry;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<Host::RegistryRecord> records_;
};

// The movie: the answer of GetActiveMovie; its movie context is the host's script lock.
class MovieService final : public Counted<moa::MovieContext> {
  public:
    MovieService(ScriptLock& lock, std::atomic<bool>& enabled)
        : Counted(Lifetime::kOwnedByHost), lock_(lock), enabled_(enabled) {}
    // Takes the script lock for a handler call; false when it cannot be had soon.
    bool enter();
    moa::HostResult EnterMovieContext(moa::MovieContextState* state) override;
    moa::HostResult LeaveMovieContext(moa::MovieContextState* state) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    ScriptLock& lock_;
    std::atomic<bool>& enabled_;
};

class HandlerTable;

class PlayerService final : public Counted<moa::HostPlayer> {
  public:
    PlayerService(MovieService& movie, HandlerTable& handlers, ScriptLock& lock)
        : Counted(Lifetime::kOwnedByHost), movie_(movie), handlers_(handlers), lock_(lock) {}
    moa::HostResult GetActiveMovie(moa::IMoaUnknown** out) override;
    moa::HostResult CallLingoHandler(moa::Symbol handler, int32_t argCount,
                                     const moa::LingoValue* args, moa::LingoValue* result) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;

  private:
    MovieService& movie_;
    HandlerTable& handlers_;
    ScriptLock& lock_;
};

struct ServiceSet;

class CallbackService final : public Counted<moa::HostCallback> {
  public:
    explicit CallbackService(ServiceSet& services)
        : Counted(Lifetime::kOwnedByHost), services_(services) {}
    moa::HostResult CreateHostObject(const moa::ClassId& cls, const moa::InterfaceId& iid,
                                     void** out) override;
    moa::HostResult AcquireInterface(const moa::InterfaceId& iid, void** out) override;

  protected:
    const moa::InterfaceId& ownInterface() const override;
    void* answerInterface(const moa::InterfaceId& iid) override;

  private:
    ServiceSet& services_;
};

}  // namespace host
