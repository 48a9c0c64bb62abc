// Colon paths to POSIX paths and the folders made from them, in process, on a temporary tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/utility/temp_tree.h"
#include "utility/create_mac_folder.h"
#include "utility/mac_path_to_posix.h"
#include "utility/make_folders.h"

namespace {

using utility::createMacFolder;
using utility::kNothingThere;
using utility::macPathToPosix;
using utility::makeFolders;
using utility::PosixPath;
using utility_testing::TempTree;

std::vector<std::string> mkdirCalls;

int recordingMkdir(const char* path, mode_t mode) {
    mkdirCalls.push_back(path);
    return ::mkdir(path, mode);
}

struct PathCase {
    const char* colon;
    const char* posix;
};

TEST(MacPathToPosix, MapsVolumesUsersAndColons) {
    TempTree tree;  // its volumes folder has the entries Disk and Scratch
    const PathCase cases[] = {
        {"Disk:Users:ann:Songs:", "/Users/ann/Songs"},
        {"ann:Songs:New", "/Users/ann/Songs/New"},
        {"ann:Songs:", "/Users/ann/Songs"},
        {"ann:Songs", "/Users/ann/Songs"},
        {":Songs", "/Users//Songs"},  // an empty first component names no volume
        {"disk:x", "/Users/disk/x"},  // case counts
        {"Dis:x", "/Users/Dis/x"},    // the whole name must match
        {"Disk2:x", "/Users/Disk2/x"},
        {".:x", "/x"},  // "." and ".." are entries like any other
        {"..:x", "/x"},
        {"ann:a::b", "/Users/ann/a//b"},  // nothing but the colon is interpreted
        {"ann:a/b:c", "/Users/ann/a/b/c"},
        {"ann::", "/Users/ann/"},  // only one trailing slash goes
        {"ann:", "/Users/ann"},
        {"Disk:", "/"},  // a volume's root stays the root
        {"Disk::", "/"},
        {"ann:\xc3\xa9t\xc3\xa9 \x01", "/Users/ann/\xc3\xa9t\xc3\xa9 \x01"},
    };
    for (const PathCase& c : cases) {
        const PosixPath result = macPathToPosix(c.colon, tree.volumes());
        EXPECT_EQ(result.status, PosixPath::Status::converted) << c.colon;
        EXPECT_EQ(result.text, c.posix) << c.colon;
    }
    EXPECT_EQ(macPathToPosix("no colon here", tree.volumes()).status, PosixPath::Status::noColon);
    EXPECT_EQ(macPathToPosix("", tree.volumes()).status, PosixPath::Status::noColon);
    // An unreadable volumes folder matches nothing, not even "."
    const std::string missing = tree.root() + "/no-such-folder";
    EXPECT_EQ(macPathToPosix("Disk:x", missing.c_str()).text, "/Users/Disk/x");
    EXPECT_EQ(macPathToPosix(".:x", missing.c_str()).text, "/Users/./x");
}

TEST(MacPathToPosix, RefusesWhatWouldPass1023Bytes) {
    TempTree tree;
    const std::string at1022(1022, 'a');
    struct LengthCase {
        std::string colon;
        PosixPath::Status status;
    };
    const LengthCase cases[] = {
        {"Disk:" + at1022, PosixPath::Status::converted},        // "/" + 1022 = 1023
        {"Disk:" + at1022 + ":", PosixPath::Status::converted},  // its trailing slash goes
        {"Disk:" + at1022 + "a", PosixPath::Status::tooLong},
        {"Disk:" + at1022 + "::", PosixPath::Status::tooLong},
        {"u:" + std::string(1014, 'a'), PosixPath::Status::converted},  // "/Users/u/" + 1014
        {"u:" + std::string(1015, 'a'), PosixPath::Status::tooLong},
        {std::string(1024, 'v') + ":", PosixPath::Status::tooLong},  // the first component
        {std::string(2'000'000, ':'), PosixPath::Status::tooLong},
        {std::string(2'000'000, 'x'), PosixPath::Status::noColon},
    };
    for (const LengthCase& c : cases) {
        const PosixPath result = macPathToPosix(c.colon, tree.volumes());
        EXPECT_EQ(result.status, c.status) << c.colon.size() << " bytes";
        if (c.status == PosixPath::Status::converted) {
            EXPECT_EQ(result.text.size(), 1023u);
        }
    }
    EXPECT_EQ(makeFolders(tree.posix(std::string(1100, 'b'))), ENAMETOOLONG);
}

class CreateMacFolder : public ::testing::Test {
  protected:
    void SetUp() override { mkdirCalls.clear(); }
    int32_t create(const std::string& colonPath) {
        return createMacFolder(colonPath, tree.volumes(), &recordingMkdir);
    }
    TempTree tree;
};

TEST_F(CreateMacFolder, MakesMissingLevelsParentFirst) {
    EXPECT_EQ(create(tree.colon("a:b:")), 0);
    EXPECT_EQ(mkdirCalls, (std::vector<std::string>{tree.posix("a"), tree.posix("a/b")}));
    EXPECT_TRUE(TempTree::isFolder(tree.posix("a/b")));

    // All there now: nothing is made, with or without the trailing colon.
    mkdirCalls.clear();
    EXPECT_EQ(create(tree.colon("a:b")), 0);
    EXPECT_EQ(create(tree.colon("a:b:")), 0);
    EXPECT_EQ(create(tree.colon("")), 0);
    EXPECT_TRUE(mkdirCalls.empty());

    // Without the trailing colon the same folder is made.
    EXPECT_EQ(create(tree.colon("c")), 0);
    EXPECT_EQ(mkdirCalls, std::vector<std::string>{tree.posix("c")});
}

TEST_F(CreateMacFolder, AnExistingFileCountsAsThere) {
    std::ofstream(tree.posix("file")) << "x";
    EXPECT_EQ(create(tree.colon("file")), 0);
    EXPECT_EQ(create(tree.colon("file:")), 0);
    EXPECT_TRUE(mkdirCalls.empty());
    // A path through the file: nothing is there, and mkdir says why the folder cannot be made.
    EXPECT_EQ(create(tree.colon("file:sub:deeper")), ENOTDIR);
    EXPECT_EQ(mkdirCalls, std::vector<std::string>{tree.posix("file/sub")});
}

TEST_F(CreateMacFolder, NothingIsMadeBelowTheRootOrWithoutAParent) {
    const std::string absent = "quill-absent-" + std::to_string(getpid());
    EXPECT_EQ(create("Scratch:" + absent), kNothingThere);
    EXPECT_EQ(create("Scratch:" + absent + ":x:y:"), kNothingThere);
    EXPECT_EQ(makeFolders(absent + "/relative"), kNothingThere);
    EXPECT_EQ(makeFolders(""), kNothingThere);
    EXPECT_EQ(makeFolders("/"), 0);
    EXPECT_TRUE(mkdirCalls.empty());
    EXPECT_FALSE(TempTree::isFolder("/" + absent));
}

TEST_F(CreateMacFolder, AnOverLongPathMakesNothing) {
    EXPECT_EQ(create(tree.colon("new:" + std::string(1100, 'b'))), ENAMETOOLONG);
    EXPECT_EQ(create(std::string(1024, 'v') + ":" + tree.colon("new")), ENAMETOOLONG);
    EXPECT_TRUE(mkdirCalls.empty());
    EXPECT_FALSE(TempTree::isFolder(tree.posix("new")));
}

TEST_F(CreateMacFolder, NoColonMakesNothing) {
    EXPECT_EQ(create(tree.posix("plain")), 0);
    EXPECT_EQ(create(std::string(5000, 'x')), 0);
    EXPECT_TRUE(mkdirCalls.empty());
}

// A failed mkdir gives its errno; a folder that cannot be searched fails the existence test,
// which gives minus its errno. Root passes every permission check, so the calls run in a child
// that has become nobody.
TEST_F(CreateMacFolder, PermissionDenied) {
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree.posix("").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.posix("readonly").c_str(), 0555), 0);
    ASSERT_EQ(mkdir(tree.posix("locked").c_str(), 0700), 0);
    ASSERT_EQ(chmod(tree.posix("readonly").c_str(), 0555), 0);  // the umask may have cut it

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        int32_t codes[3] = {0, 0, 0};  // [0]: 1 when the child could not drop root
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                codes[0] = 1;
        }
        if (codes[0] == 0) {
            codes[1] = createMacFolder(tree.colon("readonly:new"), tree.volumes());
            codes[2] = createMacFolder(tree.colon("locked:new"), tree.volumes());
        }
        const bool written = write(channel[1], codes, sizeof codes) == sizeof codes;
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    int32_t codes[3] = {-1, 0, 0};
    const bool received = read(channel[0], codes, sizeof codes) == sizeof codes;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(received);
    if (codes[0] == 1) GTEST_SKIP() << "cannot become nobody here (setuid refused)";
    EXPECT_EQ(codes[1], EACCES);
    EXPECT_EQ(codes[2], -EACCES);
    EXPECT_FALSE(TempTree::isFolder(tree.posix("readonly/new")));
}

}  // namespace
