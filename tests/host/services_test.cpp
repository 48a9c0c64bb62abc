#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/test_support.h"

using host::Value;
using testing_support::lingo;

namespace {

template <class Interface>
Interface* acquire(host::Host& h, const moa::InterfaceId& iid) {
    void* out = nullptr;
    EXPECT_EQ(h.callback()->AcquireInterface(iid, &out), moa::kOk);
    return static_cast<Interface*>(out);
}

TEST(HostCallback, AnswersEveryHostService) {
    host::Host h;
    for (const moa::InterfaceId* iid :
         {&moa::kIidUnknown, &moa::kIidValueService, &moa::kIidListService, &moa::kIidHostAppInfo,
          &moa::kIidHostPlayer, &moa::kIidMovieContext, &moa::kIidHostFile,
          &moa::kIidHostSettings}) {
        void* out = nullptr;
        ASSERT_EQ(h.callback()->AcquireInterface(*iid, &out), moa::kOk);
        ASSERT_NE(out, nullptr);
        static_cast<moa::IMoaUnknown*>(out)->Release();
    }
    for (const moa::InterfaceId* iid :
         {&moa::kIidRegister, &moa::kIidMmXScript, &moa::kIidLoadOptions}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(h.callback()->AcquireInterface(*iid, &out), moa::kErrNoInterface);
        EXPECT_EQ(out, nullptr);
    }
    void* file = nullptr;
    EXPECT_EQ(h.callback()->CreateHostObject(moa::kClsidHostFile, moa::kIidHostFile, &file),
              moa::kOk);
    static_cast<moa::HostFile*>(file)->Release();
    EXPECT_EQ(h.callback()->CreateHostObject(moa::kIidHostFile, moa::kIidHostFile, &file),
              moa::kErrNoClass);
    EXPECT_EQ(host::Host::liveFileObjects(), 0);
}

TEST(HostAllocator, FailsOnRequestAndZeroes) {
    host::Host h;
    h.failNextAllocations(2);
    EXPECT_EQ(h.allocator()->HostAlloc(8), nullptr);
    EXPECT_EQ(h.allocator()->HostAlloc(8), nullptr);
    auto* p = static_cast<unsigned char*>(h.allocator()->HostAlloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(h.outstandingAllocations(), 1);
    h.allocator()->HostFree(p);
    h.allocator()->HostFree(nullptr);
    EXPECT_EQ(h.outstandingAllocations(), 0);
}

TEST(ValueService, ConvertsAndReleases) {
    host::Host h;
    moa::ValueService* values = h.valueService();
    moa::LingoValue v{0};
    int32_t kind = -1;
    EXPECT_EQ(values->GetValueKind(&v, &kind), moa::kOk);
    EXPECT_EQ(kind, moa::kKindVoid);

    values->IntToValue(-5, &v);
    int32_t n = 0;
    double d = 0;
    EXPECT_EQ(values->ValueToInt(&v, &n), moa::kOk);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(values->ValueToDouble(&v, &d), moa::kOk);
    EXPECT_EQ(d, -5.0);
    values->DoubleToValue(2.75, &v);  // v held an integer: nothing to release
    values->GetValueKind(&v, &kind);
    EXPECT_EQ(kind, moa::kKindFloat);
    values->ValueToInt(&v, &n);
    EXPECT_EQ(n, 2);
    values->ReleaseValue(&v);
    EXPECT_EQ(v.bits, 0u);

    values->TextToValue("path/to/file", &v);
    const char* text = nullptr;
    EXPECT_EQ(values->BorrowText(&v, &text), moa::kOk);
    EXPECT_STREQ(text, "path/to/file");
    values->ReturnText(&v);
    EXPECT_EQ(values->ValueToInt(&v, &n), moa::kErrBadType);
    values->ReleaseValue(&v);

    moa::Symbol a = 0, b = 0;
    values->LookupSymbol("Ticks", &a);
    values->LookupSymbol("TICKS", &b);
    EXPECT_EQ(a, b);
    values->SymbolToValue(a, &v);
    EXPECT_EQ(Value::borrow(v).literal(), "#Ticks");
    EXPECT_EQ(values->BorrowText(&v, &text), moa::kOk);
    EXPECT_STREQ(text, "Ticks");
    values->ReturnText(&v);

    moa::LingoValue none{0};
    EXPECT_NE(values->BorrowText(&none, &text), moa::kOk);
    values->ReturnText(&none);
    EXPECT_NE(values->SymbolToValue(-4, &v), moa::kOk);
    EXPECT_EQ(v.bits, 0u);
}

TEST(ListService, ReadsAndStoresWithOwnReferences) {
    host::Host h;
    moa::ListService* lists = h.listService();
    moa::ValueService* values = h.valueService();
    int64_t before = Value::liveHeapValues();
    {
        moa::LingoValue list{0}, inner{0}, out{0};
        lists->NewList(&list);
        lists->NewList(&inner);
        lists->ListAppend(&list, &inner);
        lists->ListGetAt(&list, 1, &out);
        EXPECT_TRUE(Value::borrow(out).sameAs(Value::borrow(inner)));  // identity
        values->ReleaseValue(&out);
        values->ReleaseValue(&inner);  // the list keeps its own reference
        EXPECT_EQ(lists->ListCount(&list), 1);

        moa::LingoValue seven{0};
        values->IntToValue(7, &seven);
        EXPECT_EQ(lists->ListSetAt(&list, 3, &seven), moa::kOk);  // pads with VOID
        EXPECT_EQ(Value::borrow(list).literal(), "[[], VOID, 7]");
        EXPECT_EQ(lists->ListSetAt(&list, 0, &seven), moa::kErrIndexRange);
        EXPECT_EQ(lists->ListSetAt(&list, 0x7fffffff, &seven), moa::kErrIndexRange);

        out.bits = 12345;  // whatever was there is overwritten with VOID
        EXPECT_EQ(lists->ListGetAt(&list, 4, &out), moa::kErrIndexRange);
        EXPECT_EQ(out.bits, 0u);
        EXPECT_EQ(lists->ListGetAt(&list, 0, &out), moa::kErrIndexRange);
        EXPECT_EQ(lists->ListGetAt(&seven, 1, &out), moa::kErrBadType);
        EXPECT_EQ(out.bits, 0u);
        EXPECT_EQ(lists->ListCount(&seven), 0);
        EXPECT_EQ(lists->ListAppend(&seven, &seven), moa::kErrBadType);
        values->ReleaseValue(&list);
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

// A list that grows past the elements it keeps in place moves them; the services' stores and
// reads keep every reference right across that move, and replacing an element gives its
// reference back, even the one of a list stored in itself.
TEST(ListService, StoresKeepReferencesWhileAListGrows) {
    host::Host h;
    moa::ListService* lists = h.listService();
    moa::ValueService* values = h.valueService();
    int64_t before = Value::liveHeapValues();
    {
        moa::LingoValue list{0}, inner{0}, out{0}, number{0};
        lists->NewList(&list);
        lists->NewList(&inner);
        EXPECT_EQ(lists->ListAppend(&list, &inner), moa::kOk);
        EXPECT_EQ(lists->ListSetAt(&list, 8, &inner), moa::kOk);  // pads, and moves the elements
        EXPECT_EQ(lists->ListSetAt(&list, 3, &list), moa::kOk);   // the list inside itself
        values->ReleaseValue(&inner);
        EXPECT_EQ(lists->ListCount(&list), 8);
        EXPECT_EQ(Value::borrow(list).literal(), "[[], VOID, [...], VOID, VOID, VOID, VOID, []]");
        lists->ListGetAt(&list, 1, &out);
        moa::LingoValue last{0};
        lists->ListGetAt(&list, 8, &last);
        EXPECT_TRUE(Value::borrow(out).sameAs(Value::borrow(last)));
        values->ReleaseValue(&last);
        values->ReleaseValue(&out);
        for (int32_t i = 1; i <= 12; ++i)
            EXPECT_EQ(lists->ListAppend(&list, &list), moa::kOk);
        EXPECT_EQ(lists->ListCount(&list), 20);
        // Replacing every element that holds a list lets the cycle and the inner list go.
        values->IntToValue(0, &number);
        for (int32_t i = 1; i <= 20; ++i)
            EXPECT_EQ(lists->ListSetAt(&list, i, &number), moa::kOk);
        values->ReleaseValue(&list);
    }
    EXPECT_EQ(Value::liveHeapValues(), before);
}

TEST(ListService, PropertyLists) {
    host::Host h;
    moa::ListService* lists = h.listService();
    moa::ValueService* values = h.valueService();
    moa::LingoValue props{0}, key{0}, value{0}, out{0};
    lists->NewPropList(&props);
    moa::Symbol s = 0;
    values->LookupSymbol("channel", &s);
    values->SymbolToValue(s, &key);
    values->IntToValue(1, &value);
    lists->PropListSet(&props, &key, &value);  // absent: added
    values->IntToValue(2, &value);
    lists->PropListSet(&props, &key, &value);  // present: replaced
    lists->PropListAdd(&props, &key, &value);  // added again
    EXPECT_EQ(Value::borrow(props).literal(), "[#channel: 2, #channel: 2]");
    moa::LingoValue upper = Value::symbol("CHANNEL").toAbi();
    EXPECT_EQ(lists->PropListGet(&props, &upper, &out), moa::kOk);
    EXPECT_EQ(Value::borrow(out).asInt(), 2);
    moa::LingoValue missing = Value::symbol("volume").toAbi();
    EXPECT_EQ(lists->PropListGet(&props, &missing, &out), moa::kErrIndexRange);
    EXPECT_EQ(out.bits, 0u);
    EXPECT_EQ(lists->ListAppend(&props, &value), moa::kErrBadType);
    EXPECT_EQ(lists->ListSetAt(&props, 2, &key), moa::kOk);
    EXPECT_EQ(lists->ListSetAt(&props, 3, &key), moa::kErrIndexRange);
    values->ReleaseValue(&props);
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "host_stream_" + std::to_string(getpid()) + ".bin";
        std::ofstream out(path_, std::ios::binary);
        for (int i = 0; i < 3000; ++i)
            out.put(static_cast<char>(i % 251));
    }
    void TearDown() override { std::remove(path_.c_str()); }

    moa::HostStream* open(const std::string& path) {
        void* file = nullptr;
        h_.callback()->CreateHostObject(moa::kClsidHostFile, moa::kIidHostFile, &file);
        file_ = static_cast<moa::HostFile*>(file);
        file_->SetFilePath(path.c_str());
        moa::HostStream* stream = nullptr;
        EXPECT_EQ(file_->GetFileStream(1024, &stream), moa::kOk);
        return stream;
    }
    void close(moa::HostStream* stream) {
        stream->Release();
        file_->Release();
        EXPECT_EQ(host::Host::liveFileObjects(), 0);
    }

    host::Host h_;
    moa::HostFile* file_ = nullptr;
    std::string path_;
};

TEST_F(StreamTest, ReadsAcrossBufferBoundaries) {
    moa::HostStream* stream = open(path_);
    EXPECT_NE(file_->FileExists(), 0);
    ASSERT_EQ(stream->OpenStream(moa::kStreamAccessRead, 2), moa::kOk);
    std::vector<unsigned char> got;
    // Pieces of odd sizes so that reads straddle the 1024-byte refills, one larger than the buffer.
    for (int size : {1, 1000, 30, 1500, 7, 400}) {
        std::vector<unsigned char> piece(static_cast<size_t>(size));
        ASSERT_EQ(stream->ReadBytes(piece.data(), size, 0), moa::kOk) << size;
        got.insert(got.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(got.size(), 2938u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], i % 251) << i;
    close(stream);
}

TEST_F(StreamTest, ShortReadFailsAndSeekIsRelative) {
    moa::HostStream* stream = open(path_);
    std::vector<unsigned char> bytes(100);
    EXPECT_NE(stream->ReadBytes(bytes.data(), 4, 0), moa::kOk);  // not opened yet
    ASSERT_EQ(stream->OpenStream(moa::kStreamAccessRead, 2), moa::kOk);
    ASSERT_EQ(stream->ReadBytes(bytes.data(), 10, 0), moa::kOk);
    ASSERT_EQ(stream->SeekBy(5, moa::kStreamSeekFromCurrent), moa::kOk);  // within the buffer
    ASSERT_EQ(stream->ReadBytes(bytes.data(), 1, 0), moa::kOk);
    EXPECT_EQ(bytes[0], 15);
    ASSERT_EQ(stream->SeekBy(2000, moa::kStreamSeekFromCurrent), moa::kOk);  // beyond it
    ASSERT_EQ(stream->ReadBytes(bytes.data(), 1, 0), moa::kOk);
    EXPECT_EQ(bytes[0], 2016 % 251);
    ASSERT_EQ(stream->SeekBy(-2000, moa::kStreamSeekFromCurrent), moa::kOk);  // back again
    ASSERT_EQ(stream->ReadBytes(bytes.data(), 1, 0), moa::kOk);
    EXPECT_EQ(bytes[0], 17);
    EXPECT_NE(stream->SeekBy(-100, moa::kStreamSeekFromCurrent), moa::kOk);  // before the start

    ASSERT_EQ(stream->SeekBy(3000 - 18 - 3, moa::kStreamSeekFromCurrent), moa::kOk);
    EXPECT_NE(stream->ReadBytes(bytes.data(), 4, 0), moa::kOk);  // 3 left: a shortfall fails
    EXPECT_NE(stream->ReadBytes(bytes.data(), 1, 0), moa::kOk);  // at the end
    EXPECT_EQ(stream->ReadBytes(bytes.data(), 0, 0), moa::kOk);
    close(stream);
}

TEST_F(StreamTest, MissingFile) {
    moa::HostStream* stream = open(path_ + ".missing");
    EXPECT_EQ(file_->FileExists(), 0);
    EXPECT_NE(stream->OpenStream(moa::kStreamAccessRead, 2), moa::kOk);
    close(stream);
    moa::HostStream* folder = open(::testing::TempDir());
    EXPECT_EQ(file_->FileExists(), 0);
    close(folder);
}

// What is not a regular file fails to open at once: a FIFO without a writer would otherwise hold
// the open (and qxOpenSMF) for ever.
TEST_F(StreamTest, OnlyARegularFileOpens) {
    const std::string fifo = path_ + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> opened{false};
    // Should the open wait after all, a writer comes and lets it go, and the test fails.
    std::thread writer([&] {
        for (int i = 0; i < 100 && !opened; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!opened) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    });
    for (const std::string& path : {fifo, std::string("/dev/zero"), ::testing::TempDir()}) {
        moa::HostStream* stream = open(path);
        EXPECT_NE(stream->OpenStream(moa::kStreamAccessRead, 2), moa::kOk) << path;
        if (path == fifo) opened = true;
        close(stream);
    }
    writer.join();
    std::remove(fifo.c_str());
}

TEST(HostAppInfo, NameAndVersionAreSettable) {
    host::Host h;
    auto* info = acquire<moa::HostAppInfo>(h, moa::kIidHostAppInfo);
    char buffer[64];
    ASSERT_EQ(info->GetAppInfoText(moa::kAppInfoName, buffer, 64), moa::kOk);
    EXPECT_STREQ(buffer, "Director");
    ASSERT_EQ(info->GetAppInfoText(moa::kAppInfoVersion, buffer, 64), moa::kOk);
    EXPECT_STREQ(buffer, "11.5");
    h.setAppVersion("5.0.1");
    h.setAppName("Director 11");
    info->GetAppInfoText(moa::kAppInfoVersion, buffer, 64);
    EXPECT_STREQ(buffer, "5.0.1");
    info->GetAppInfoText(moa::kAppInfoName, buffer, 4);
    EXPECT_STREQ(buffer, "Dir");  // cut to fit
    EXPECT_NE(info->GetAppInfoText(7, buffer, 64), moa::kOk);
    info->Release();
}

TEST(HostSettings, AnswersWhatTheProgramGivesAndSaysWhatFits) {
    host::Host h;
    auto* settings = acquire<moa::HostSettings>(h, moa::kIidHostSettings);
    char buffer[8];
    int32_t length = -1;
    // Without a lookup the host gives nothing.
    EXPECT_EQ(settings->GetSetting("QUILL_AUDIO", buffer, 8, &length), moa::kErrIndexRange);
    h.setSettings([](const char* name) -> std::optional<std::string> {
        const std::string_view n(name);
        if (n == "QUILL_AUDIO") return "null";
        if (n == "QUILL_RENDER_SECONDS") return "";
        if (n == "QUILL_FILE_EVENTS") return "written";
        return std::nullopt;
    });
    ASSERT_EQ(settings->GetSetting("QUILL_AUDIO", buffer, 8, &length), moa::kOk);
    EXPECT_STREQ(buffer, "null");
    EXPECT_EQ(length, 4);
    ASSERT_EQ(settings->GetSetting("QUILL_RENDER_SECONDS", buffer, 8, &length), moa::kOk);
    EXPECT_STREQ(buffer, "");  // an answer: the setting unset
    EXPECT_EQ(length, 0);
    // Seven bytes and the zero do not fit in seven: nothing is written, the length is told.
    std::memcpy(buffer, "kept", 5);
    EXPECT_EQ(settings->GetSetting("QUILL_FILE_EVENTS", buffer, 7, &length), moa::kErrNoMemory);
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(buffer, "kept");
    ASSERT_EQ(settings->GetSetting("QUILL_FILE_EVENTS", buffer, 8, &length), moa::kOk);
    EXPECT_STREQ(buffer, "written");
    EXPECT_EQ(settings->GetSetting("QUILL_MIDI", buffer, 8, &length), moa::kErrIndexRange);
    EXPECT_EQ(settings->GetSetting(nullptr, buffer, 8, &length), moa::kErrBadArgument);
    EXPECT_EQ(settings->GetSetting("QUILL_AUDIO", nullptr, 8, &length), moa::kErrBadArgument);
    EXPECT_EQ(settings->GetSetting("QUILL_AUDIO", buffer, -1, &length), moa::kErrBadArgument);
    EXPECT_EQ(settings->GetSetting("QUILL_AUDIO", buffer, 8, nullptr), moa::kErrBadArgument);
    settings->Release();
}

TEST(HostPlayer, CallsRegisteredHandlers) {
    host::Host h;
    auto* player = acquire<moa::HostPlayer>(h, moa::kIidHostPlayer);
    std::vector<std::string> seen;
    h.setHandler("qxMIDIInWaiting", [&](const std::vector<Value>& args) {
        seen.push_back(Value::list(args).literal());
        return Value::integer(42);
    });
    moa::Symbol name = host::internSymbol("QXMIDIINWAITING");
    moa::LingoValue result{0};
    EXPECT_EQ(player->CallLingoHandler(name, 0, nullptr, &result), moa::kOk);
    EXPECT_EQ(Value::adopt(result).asInt(), 42);
    moa::LingoValue arg = Value::integer(3).toAbi();
    EXPECT_EQ(player->CallLingoHandler(name, 1, &arg, nullptr), moa::kOk);
    EXPECT_EQ(seen, (std::vector<std::string>{"[]", "[3]"}));
    EXPECT_NE(player->CallLingoHandler(host::internSymbol("nothing"), 0, nullptr, &result),
              moa::kOk);
    h.setHandler("thrower", [](const std::vector<Value>&) -> Value { throw 1; });
    EXPECT_NE(player->CallLingoHandler(host::internSymbol("thrower"), 0, nullptr, nullptr),
              moa::kOk);
    player->Release();
}

// The movie context is the script lock: another thread cannot enter while the main thread holds
// it (it gives up after a short wait), and does once the main thread lets go or yields.
TEST(MovieContext, IsTheScriptLock) {
    host::Host h;
    auto* player = acquire<moa::HostPlayer>(h, moa::kIidHostPlayer);
    moa::IMoaUnknown* movie = nullptr;
    ASSERT_EQ(player->GetActiveMovie(&movie), moa::kOk);
    void* context = nullptr;
    ASSERT_EQ(movie->AcquireInterface(moa::kIidMovieContext, &context), moa::kOk);
    auto* movieContext = static_cast<moa::MovieContext*>(context);

    auto enterFromAnotherThread = [&] {
        moa::HostResult code = -1;
        std::thread([&] {
            moa::MovieContextState state{};
            code = movieContext->EnterMovieContext(&state);
            if (code == moa::kOk) movieContext->LeaveMovieContext(&state);
        }).join();
        return code;
    };
    EXPECT_EQ(enterFromAnotherThread(), moa::kOk);
    {
        const host::ScriptLockGuard scriptLock(h);
        EXPECT_NE(enterFromAnotherThread(), moa::kOk);
        // The owner may enter again (the plug-in calling back from inside a method).
        moa::MovieContextState state{};
        EXPECT_EQ(movieContext->EnterMovieContext(&state), moa::kOk);
        movieContext->LeaveMovieContext(&state);

        std::atomic<bool> ran{false};
        std::thread waiter([&] {
            moa::MovieContextState s{};
            // Retries as a notifier would, until the main thread yields.
            while (movieContext->EnterMovieContext(&s) != moa::kOk) {
            }
            ran = true;
            movieContext->LeaveMovieContext(&s);
        });
        while (!ran)
            h.yieldScriptLock();
        waiter.join();
    }

    h.setHandlersEnabled(false);
    EXPECT_NE(enterFromAnotherThread(), moa::kOk);
    h.setHandlersEnabled(true);
    movieContext->Release();
    movie->Release();
    player->Release();
}

}  // namespace
