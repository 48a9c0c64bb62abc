#include "frame/register_object.h"

#include <cstring>

#include "frame/xtra_definition.h"

namespace frame {
namespace {

constexpr int32_t kAppInfoSize = 64;
constexpr int32_t kLoadControlOptions = 3;

// Step by step; the caller releases the application-info interface on every path.
moa::HostResult registerWith(moa::HostHeader& header, moa::HostAppInfo& appInfo,
                             moa::RegistryCache* cache, void* xtraDictionary) {
    char text[kAppInfoSize] = {};
    moa::HostResult result = appInfo.GetAppInfoText(moa::kAppInfoName, text, kAppInfoSize);
    if (result != moa::kOk) return result;
    // Exactly the name, zero byte included: "director" or "Director 11" are other hosts.
    if (std::memcmp(text, "Director", 9) != 0) return moa::kErrNoInterface;

    std::memset(text, 0, sizeof text);
    result = appInfo.GetAppInfoText(moa::kAppInfoVersion, text, kAppInfoSize);
    if (result != moa::kOk) return result;
    text[kAppInfoSize - 1] = 0;
    if (!hostVersionAccepted(text)) return moa::kErrVersionTooOld;

    if (cache == nullptr) return moa::kErrBadArgument;
    const XtraDefinition& definition = xtraDefinition();
    // The load options are a wish, not a condition: without an entry they are simply not stored.
    moa::RegistryEntry* entry = nullptr;
    cache->AddClassEntry(xtraDictionary, definition.scriptClassId, moa::kIidLoadOptions, &entry);
    if (entry != nullptr) {
        entry->PutEntry(moa::kRegistryInteger, &kLoadControlOptions, 0, "XtraLoadControlOptions");
    }

    entry = nullptr;
    result =
        cache->AddClassEntry(xtraDictionary, definition.scriptClassId, moa::kIidMmXScript, &entry);
    if (result != moa::kOk) return result;
    if (entry == nullptr) return moa::kErrNoInterface;

    size_t length = 0;
    for (int32_t i = 0; i < definition.methodTablePieceCount; ++i)
        length += std::strlen(definition.methodTablePieces[i]);
    if (header.allocator == nullptr) return moa::kErrNoMemory;
    auto* table =
        static_cast<char*>(header.allocator->HostAlloc(static_cast<uint32_t>(length + 1)));
    if (table == nullptr) return moa::kErrNoMemory;
    char* end = table;
    for (int32_t i = 0; i < definition.methodTablePieceCount; ++i) {
        const size_t pieceLength = std::strlen(definition.methodTablePieces[i]);
        std::memcpy(end, definition.methodTablePieces[i], pieceLength);
        end += pieceLength;
    }
    *end = 0;
    result = entry->PutEntry(moa::kRegistryText, table, 0, "msgTable");
    header.allocator->HostFree(table);
    return result;
}

}  // namespace

// Versions 6 and later: a first character above "5", or a second that shows a version of two
// digits or more. Compared as signed bytes, so a first byte of 0x80 and above does not pass.
// The second character is read only when the text has one: an empty text is not a version.
bool hostVersionAccepted(const char* versionText) {
    const auto first = static_cast<signed char>(versionText[0]);
    if (first == 0) return false;
    if (first > static_cast<signed char>('5')) return true;
    const auto second = static_cast<signed char>(versionText[1]);
    return second != 0 && second != '.';
}

moa::HostResult RegisterObject::Register(moa::RegistryCache* cache, void* xtraDictionary) {
    moa::HostHeader& header = *instanceHeader();
    if (header.callback == nullptr) return moa::kErrNoInterface;
    void* acquired = nullptr;
    moa::HostResult result = header.callback->AcquireInterface(moa::kIidHostAppInfo, &acquired);
    if (result != moa::kOk) {
        if (acquired != nullptr) static_cast<moa::HostAppInfo*>(acquired)->Release();
        return result;
    }
    if (acquired == nullptr) return moa::kErrNoInterface;
    auto* appInfo = static_cast<moa::HostAppInfo*>(acquired);
    result = registerWith(header, *appInfo, cache, xtraDictionary);
    appInfo->Release();
    return result;
}

}  // namespace frame
