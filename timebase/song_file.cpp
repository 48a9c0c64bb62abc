#include "timebase/song_file.h"

namespace timebase {

namespace {

constexpr int32_t kStreamBufferSize = 1024;
constexpr int32_t kStreamOpenOption = 2;
constexpr moa::HostResult kFileMissing = 1;

moa::HostResult openPath(song::SongState& song, const char* path) {
    moa::HostFile* file = song.base.file;
    if (file == nullptr) return moa::kErrNoInterface;
    moa::HostResult result = file->SetFilePath(path);
    if (result != moa::kOk) return result;
    result = file->GetFileStream(kStreamBufferSize, &song.base.stream);
    if (result != moa::kOk) return result;
    if (song.base.stream == nullptr) return moa::kErrNoInterface;
    if (file->FileExists() == 0) return kFileMissing;
    return song.base.stream->OpenStream(moa::kStreamAccessRead, kStreamOpenOption);
}

}  // namespace

moa::HostResult openSongFile(song::SongState& song, const moa::LingoValue* path) {
    moa::ValueService* values = song.base.values;
    const moa::LingoValue voidValue{0};
    const moa::LingoValue* value = path != nullptr ? path : &voidValue;
    const char* text = nullptr;
    moa::HostResult result = values->BorrowText(value, &text);
    if (result == moa::kOk) result = openPath(song, text != nullptr ? text : "");
    values->ReturnText(value);
    return result;
}

}  // namespace timebase
