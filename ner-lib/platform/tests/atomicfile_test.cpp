#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/tests/platform_test_util.h"

namespace {

namespace fs = std::filesystem;
using platformtest::TempFolder;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, so a test can see that no temporary file stayed behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

int Write(const std::string& path, const std::string& text, const NerAtomicWriteOptions& options = {},
          NerAtomicStep* step = nullptr) {
    return NerWriteFileAtomic(path.c_str(), text.data(), text.size(), options, step);
}

// Records the steps of every whole-file write while it lives; a step named in failWith reports
// that errno instead of being made.
class StepRecorder {
public:
    explicit StepRecorder(NerAtomicFileCall fail = NerAtomicFileCall::Write, int failWith = 0)
        : m_fail(fail), m_failWith(failWith) {
        NerSetAtomicFileHookForTests(&Call, this);
    }
    ~StepRecorder() { NerSetAtomicFileHookForTests(nullptr, nullptr); }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

    // The steps as letters: W write, S sync, R rename, F folder sync.
    const std::string& Steps() const { return m_steps; }
    const std::vector<std::string>& Paths() const { return m_paths; }

private:
    static int Call(NerAtomicFileCall call, const char* path, void* context) {
        auto* self = static_cast<StepRecorder*>(context);
        self->m_steps += "WSRF"[static_cast<int>(call)];
        self->m_paths.push_back(path);
        return call == self->m_fail ? self->m_failWith : 0;
    }
    NerAtomicFileCall m_fail;
    int m_failWith;
    std::string m_steps;
    std::vector<std::string> m_paths;
};

TEST(AtomicFile, ReplacesTheWholeContentAndLeavesNoTemporaryName) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("settings");
    WriteFile(path, "a much longer old content than the new one");
    NerAtomicStep step = NerAtomicStep::Put;
    ASSERT_EQ(Write(path, "new", {}, &step), 0);
    EXPECT_EQ(step, NerAtomicStep::None);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"settings"});

    ASSERT_EQ(Write(path, ""), 0); // an empty content is a content
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(AtomicFile, ModeIsNarrowedByTheUmaskUnlessExact) {
    TempFolder dir("kr-atomic");
    // The umask belongs to the whole process: changed only in a child of its own.
    int rc = platformtest::RunInChild([&] {
        ::umask(077);
        NerAtomicWriteOptions masked;
        masked.mode = 0644;
        NerAtomicWriteOptions exact = masked;
        exact.exactMode = true;
        if (Write(dir.Path("masked"), "x", masked) != 0 || Write(dir.Path("exact"), "x", exact) != 0)
            return 10;
        if (ModeOf(dir.Path("masked")) != 0600)
            return 11;
        return ModeOf(dir.Path("exact")) == 0644 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
}

TEST(AtomicFile, RelativeToAFolderHandleWithItsOwnTemporaryPrefix) {
    TempFolder dir("kr-atomic");
    ASSERT_TRUE(fs::create_directory(dir.Path("key")));
    int fd = ::open(dir.Path("key").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    NerAtomicWriteOptions options;
    options.dirFd = fd;
    options.tempPrefix = ".values.tmp.";
    EXPECT_EQ(Write(".values", "v1", options), 0);
    EXPECT_EQ(Write(".values", "v2", options), 0);
    ::close(fd);
    EXPECT_EQ(ReadFile(dir.Path("key/.values")), "v2");
    EXPECT_EQ(Names(dir.Path("key")), std::vector<std::string>{".values"});
}

TEST(AtomicFile, NoReplaceKeepsAnExistingFile) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("unit");
    NerAtomicWriteOptions options;
    options.noReplace = true;
    ASSERT_EQ(Write(path, "first", options), 0);
    NerAtomicStep step = NerAtomicStep::None;
    EXPECT_EQ(Write(path, "second", options, &step), EEXIST);
    EXPECT_EQ(step, NerAtomicStep::Put);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"unit"});
}

TEST(AtomicFile, ALinkAtTheNameIsReplacedNotFollowed) {
    TempFolder dir("kr-atomic");
    WriteFile(dir.Path("elsewhere"), "keep");
    ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("name").c_str()), 0);
    ASSERT_EQ(Write(dir.Path("name"), "new"), 0);
    EXPECT_FALSE(fs::is_symlink(dir.Path("name")));
    EXPECT_EQ(ReadFile(dir.Path("name")), "new");
    EXPECT_EQ(ReadFile(dir.Path("elsewhere")), "keep");
}

// Each failing step reports its errno and step and leaves the folder as it was.
TEST(AtomicFile, FailuresRemoveTheTemporaryFile) {
    TempFolder dir("kr-atomic");
    NerAtomicStep step = NerAtomicStep::None;

    EXPECT_EQ(Write(dir.Path("missing/name"), "x", {}, &step), ENOENT);
    EXPECT_EQ(step, NerAtomicStep::Create);
    EXPECT_EQ(Write("", "x", {}, &step), EINVAL);
    EXPECT_EQ(Write(dir.Path(""), "x", {}, &step), EINVAL); // a folder path names no file

    // A rename onto a folder that holds something fails after the temporary file is complete.
    ASSERT_TRUE(fs::create_directories(dir.Path("busy/inside")));
    int err = Write(dir.Path("busy"), "x", {}, &step);
    EXPECT_TRUE(err == EISDIR || err == ENOTEMPTY || err == EEXIST) << err;
    EXPECT_EQ(step, NerAtomicStep::Put);
    EXPECT_TRUE(fs::is_directory(dir.Path("busy/inside")));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"busy"});

    // A write cut short by the file-size limit, in a child so the limit stays there.
    int rc = platformtest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 20;
        NerAtomicStep childStep = NerAtomicStep::None;
        if (Write(dir.Path("big"), "more than four bytes", {}, &childStep) != EFBIG)
            return 21;
        return childStep == NerAtomicStep::Write ? 0 : 22;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"busy"});
}

TEST(AtomicFile, ARefusedFolderIsACreateFailure) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes in any folder";
    TempFolder dir("kr-atomic");
    ASSERT_TRUE(fs::create_directory(dir.Path("ro")));
    ASSERT_EQ(::chmod(dir.Path("ro").c_str(), 0500), 0);
    NerAtomicStep step = NerAtomicStep::None;
    EXPECT_EQ(Write(dir.Path("ro/name"), "x", {}, &step), EACCES);
    EXPECT_EQ(step, NerAtomicStep::Create);
    ::chmod(dir.Path("ro").c_str(), 0700);
    EXPECT_TRUE(Names(dir.Path("ro")).empty());
}

// The content reaches the disk before the name points at it, and the folder after that: a
// crash at any moment leaves the old content or the new one.
TEST(AtomicFile, StepsComeInTheOrderThatSurvivesACrash) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("settings");
    WriteFile(path, "old");
    {
        StepRecorder steps;
        ASSERT_EQ(Write(path, "new"), 0);
        EXPECT_EQ(steps.Steps(), "WSRF");
        EXPECT_EQ(steps.Paths(), std::vector<std::string>(4, path));
    }
    {
        StepRecorder steps;
        CNerAtomicFile file;
        ASSERT_EQ(file.Begin(path.c_str()), 0);
        ASSERT_EQ(file.Write("one ", 4), 0);
        ASSERT_EQ(file.Write("two", 3), 0);
        ASSERT_EQ(file.Commit(), 0);
        EXPECT_EQ(steps.Steps(), "WWSRF");
    }
    EXPECT_EQ(ReadFile(path), "one two");
}

// A step that fails keeps the old content and removes the temporary file; only the folder's
// sync may fail without failing the write, the new name being in place already.
TEST(AtomicFile, AFailedStepKeepsTheOldContent) {
    const struct {
        NerAtomicFileCall call;
        int err;
        NerAtomicStep step;
        const char* content;
    } cases[] = {
        {NerAtomicFileCall::Write, ENOSPC, NerAtomicStep::Write, "old"},
        {NerAtomicFileCall::Sync, EIO, NerAtomicStep::Write, "old"},
        {NerAtomicFileCall::Rename, EACCES, NerAtomicStep::Put, "old"},
        {NerAtomicFileCall::SyncFolder, EIO, NerAtomicStep::None, "new"},
    };
    for (const auto& c : cases) {
        TempFolder dir("kr-atomic");
        const std::string path = dir.Path("settings");
        WriteFile(path, "old");
        StepRecorder steps(c.call, c.err);
        NerAtomicStep step = NerAtomicStep::Create;
        EXPECT_EQ(Write(path, "new", {}, &step), c.step == NerAtomicStep::None ? 0 : c.err) << c.err;
        EXPECT_EQ(step, c.step) << c.err;
        EXPECT_EQ(ReadFile(path), c.content) << c.err;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"settings"}) << c.err;
    }
}

// Content that arrives in pieces: the name keeps the old content until the commit, and a write
// given up, by Abandon or by the destructor, never reaches it.
TEST(AtomicFile, PiecesAreCommittedOrAbandoned) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("state");
    WriteFile(path, "old");
    {
        CNerAtomicFile file;
        ASSERT_EQ(file.Begin(path.c_str()), 0);
        ASSERT_EQ(file.Write("half", 4), 0);
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(Names(dir.Path()).size(), 2u); // the temporary file beside it
        file.Abandon();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Commit(), EBADF);
    }
    {
        CNerAtomicFile file;
        ASSERT_EQ(file.Begin(path.c_str()), 0);
        ASSERT_EQ(file.Write("half", 4), 0);
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"state"});

    CNerAtomicFile file;
    ASSERT_EQ(file.Begin(path.c_str()), 0);
    ASSERT_EQ(file.Write("whole new", 9), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(ReadFile(path), "whole new");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"state"});
}

// A name that must be new and appears while the content is written is not replaced.
TEST(AtomicFile, NoReplaceRefusesANameThatAppearsBeforeThePut) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("unit");
    NerAtomicWriteOptions options;
    options.noReplace = true;
    CNerAtomicFile file;
    ASSERT_EQ(file.Begin(path.c_str(), options), 0);
    ASSERT_EQ(file.Write("ours", 4), 0);
    WriteFile(path, "theirs");
    NerAtomicStep step = NerAtomicStep::None;
    EXPECT_EQ(file.Commit(&step), EEXIST);
    EXPECT_EQ(step, NerAtomicStep::Put);
    EXPECT_EQ(ReadFile(path), "theirs");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"unit"});
}

// A rewrite changes the content only: the permission bits of the file it replaces stay, its
// set-ID bits never come along.
TEST(AtomicFile, ARewriteKeepsTheReplacedPermissionBitsButNoSetIdBits) {
    const struct {
        mode_t old;
        mode_t now;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0444, 0444}, {04755, 0755}, {06711, 0711}};
    for (const auto& c : cases) {
        TempFolder dir("kr-atomic");
        const std::string path = dir.Path("f");
        WriteFile(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), c.old), 0);
        NerAtomicWriteOptions options;
        options.mode = 0666;
        options.exactMode = true;
        options.likeReplaced = true;
        ASSERT_EQ(Write(path, "new", options), 0);
        EXPECT_EQ(ModeOf(path), c.now) << std::oct << c.old;
        EXPECT_EQ(ReadFile(path), "new");
    }
    // Without a file to replace, the mode asked for.
    TempFolder dir("kr-atomic");
    NerAtomicWriteOptions options;
    options.mode = 0640;
    options.exactMode = true;
    options.likeReplaced = true;
    ASSERT_EQ(Write(dir.Path("fresh"), "x", options), 0);
    EXPECT_EQ(ModeOf(dir.Path("fresh")), 0640u);
}

// Root rewriting another account's file leaves it that account's, as writing in place did.
TEST(AtomicFile, RootRewritingAUsersFileKeepsItsOwner) {
    PLATFORMTEST_REQUIRE_ROOT("giving the new file to another account needs root");
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("f");
    WriteFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    NerAtomicWriteOptions options;
    options.likeReplaced = true;
    ASSERT_EQ(Write(path, "new", options), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(path), "new");
}

// An unnamed file takes a name only when linked, never one that exists (neither a file nor a
// link, which is not followed), and keeps its content either way. Returns what went wrong, or
// nothing; it may run in a child that is another user.
std::string LinkUnderFreeNamesOnly(const std::string& path) {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return "cannot open the folder";
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, "new", 3) != 3)
        return "cannot write an unnamed file";
    std::string wrong;
    struct Case {
        const char* name;
        int err;
    };
    for (const Case& c : {Case{"taken", EEXIST}, Case{"link", EEXIST}, Case{"free", 0}}) {
        const int err = NerLinkUnnamedFile(fd, folder, c.name);
        if (err != c.err)
            wrong += std::string(c.name) + ": " + std::to_string(err) + "; ";
    }
    ::close(fd);
    ::close(folder);
    return wrong;
}

void ExpectLinkedUnderFreeNamesOnly(const std::string& dir, const std::function<std::string()>& link) {
    WriteFile(dir + "/taken", "old");
    ASSERT_EQ(::symlink("taken", (dir + "/link").c_str()), 0);
    EXPECT_EQ(link(), "");
    EXPECT_EQ(ReadFile(dir + "/taken"), "old");
    EXPECT_EQ(ReadFile(dir + "/free"), "new");
    EXPECT_EQ(fs::read_symlink(dir + "/link"), "taken");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"free", "link", "taken"}));
}

TEST(AtomicFile, AnUnnamedFileIsLinkedOnlyUnderAFreeName) {
    TempFolder dir("kr-atomic");
    const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "no unnamed files on this volume";
    ::close(probe);
    ExpectLinkedUnderFreeNamesOnly(dir.Path(), [&] { return LinkUnderFreeNamesOnly(dir.Path()); });
}

// A process without the right to open files by their handle (any user but root) cannot link a
// descriptor as it is, and still gets its unnamed files linked, by the same rules.
TEST(AtomicFile, AnUnnamedFileIsLinkedByAUserToo) {
    PLATFORMTEST_REQUIRE_ROOT("the linking side needs root to become another user");
    TempFolder dir("kr-atomic");
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "no unnamed files on this volume";
    ::close(probe);
    ExpectLinkedUnderFreeNamesOnly(dir.Path(), [&] {
        std::string wrong;
        const int rc = platformtest::RunInChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 2;
            return LinkUnderFreeNamesOnly(dir.Path()).empty() ? 0 : 3;
        });
        return rc == 0 ? std::string() : "the child ended with " + std::to_string(rc);
    });
}

} // namespace

// Writers of one name in several processes take turns on its lock file: a lock another holder
// keeps past the wait is refused, one let go is taken, and the lock file is never a link's
// target.
TEST(AtomicFileLock, ABusyLockIsRefusedAfterTheWaitAndAFreedOneTaken) {
    TempFolder dir("kr-atomic-lock");
    const std::string path = dir.Path("users.tix.lock");
    const int first = NerLockFileWithin(path.c_str(), 0);
    ASSERT_GE(first, 0) << -first;
    EXPECT_EQ(ModeOf(path), 0600u);
    // The other holder is another open of the file, as another process's would be.
    EXPECT_EQ(NerLockFileWithin(path.c_str(), 50), -EWOULDBLOCK);
    ::close(first);
    const int second = NerLockFileWithin(path.c_str(), 50);
    EXPECT_GE(second, 0) << -second;
    if (second >= 0)
        ::close(second);
    const std::string planted = dir.Path("planted.lock");
    ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), planted.c_str()), 0);
    EXPECT_EQ(NerLockFileWithin(planted.c_str(), 0), -ELOOP);
    EXPECT_FALSE(fs::exists(dir.Path("elsewhere")));
}
