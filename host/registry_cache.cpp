// What one Register call writes. An entry written again under the same class, interface and key
// replaces the earlier one.
#include <cstring>
#include <new>

#include "host/services.h"

namespace host {

class RegistryCacheImpl::Entry final : public moa::RegistryEntry {
  public:
    Entry(RegistryCacheImpl& cache, const moa::ClassId& cls, const moa::InterfaceId& iid)
        : cache_(cache), classId_(cls), interfaceId_(iid) {}
    virtual ~Entry() = default;

    moa::HostResult PutEntry(int32_t type, const void* data, int32_t size,
                             const char* key) override {
        if (data == nullptr || key == nullptr || size < 0) return moa::kErrBadArgument;
        Host::RegistryRecord record;
        record.classId = classId_;
        record.interfaceId = interfaceId_;
        record.key = key;
        record.type = type;
        const char* bytes = static_cast<const char*>(data);
        if (size == 0 && type == moa::kRegistryInteger) {
            record.rawData.assign(bytes, 4);
            record.data = record.rawData;
        } else if (size == 0 && type == moa::kRegistryText) {
            size_t length = std::strlen(bytes);
            record.rawData.assign(bytes, length + 1);
            record.data.assign(bytes, length);
        } else if (size == 0) {
            return moa::kErrBadArgument;  // no size follows from an unknown type
        } else {
            record.rawData.assign(bytes, static_cast<size_t>(size));
            record.data = record.rawData;
            if (type == moa::kRegistryText && !record.data.empty() && record.data.back() == '\0')
                record.data.pop_back();
        }
        for (auto& existing : cache_.records_) {
            if (existing.classId == classId_ && existing.interfaceId == interfaceId_ &&
                existing.key == record.key) {
                existing = std::move(record);
                return moa::kOk;
            }
        }
        cache_.records_.push_back(std::move(record));
        return moa::kOk;
    }

  private:
    RegistryCacheImpl& cache_;
    moa::ClassId classId_;
    moa::InterfaceId interfaceId_;
};

RegistryCacheImpl::RegistryCacheImpl() = default;
RegistryCacheImpl::~RegistryCacheImpl() = default;

moa::HostResult RegistryCacheImpl::AddClassEntry(void* xtraDictionary, const moa::ClassId& cls,
                                                 const moa::InterfaceId& iid,
                                                 moa::RegistryEntry** out) {
    if (out == nullptr) return moa::kErrBadArgument;
    *out = nullptr;
    try {
        entries_.push_back(std::make_unique<Entry>(*this, cls, iid));
    } catch (const std::bad_alloc&) {
        return moa::kErrNoMemory;
    }
    *out = entries_.back().get();
    return moa::kOk;
}

}  // namespace host
