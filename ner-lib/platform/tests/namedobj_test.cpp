/*
 * Checks named mutexes, events and shared memory blocks, along with the scope folders and file
 * names behind them, both inside one process and between processes. Tests that touch the disk
 * begin with a PlatformRoot, and expected paths are spelled out beneath it. For a second process,
 * a test starts the disabled child test with a role, and that role reports its findings through
 * its exit code. The parent makes the shared objects before it starts a child, because the "event"
 * role insists that its request event already exists and the "block" role expects to read 41.
 * Roles that hold or wait signal readiness first, and the parent waits for that before its next
 * step.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/namedobj_test_util.h"
#include "platform/errors.h"
#include "platform/namedobj.h"

using namedtest::Child;
using namedtest::PlatformRoot;

namespace {

// These names are used by both the parent tests and the child roles, so each side must take them
// from here. The file name "m-KrTestMutex" is written out by hand in the open-rule test and has to
// change along with kSharedMutex.
constexpr const char16_t* kSharedMutex = u"Global\\KrTestMutex";
constexpr const char16_t* kSharedEvent = u"Global\\KrTestEvent";
constexpr const char16_t* kSharedReply = u"Global\\KrTestReply";
constexpr const char16_t* kSharedBlock = u"Global\\KrTestBlock";

// Uses lstat, so a link would be reported as itself and not as its target. The mask 07777 keeps
// the sticky bit, which the 01777 checks need. If lstat fails, the check fails and the zeroed
// struct gives mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Builds the expected path by hand instead of asking NerNamedObjectScope, so a wrong folder there
// shows up as a failed check. An empty file name gives the scope folder with a trailing slash.
std::string ObjectPath(const PlatformRoot& root, bool bGlobal, const std::string& file) {
    if (bGlobal)
        return root.Path() + "/run/korvelan/" + file;
    return root.Path() + "/run/user/" + std::to_string(::geteuid()) + "/korvelan/" + file;
}

} // namespace

// --- the roles a started copy of this binary plays ---------------------------------------------

// Not run by itself: the cross-process tests start it with a role in the environment and read
// its exit code (0 as the role expects, other values say what went wrong).
TEST(NamedObjectChild, DISABLED_Run) {
    const char* role = namedtest::Role();
    // Without a role there is nothing to play, so a run that includes disabled tests passes over
    // this one.
    if (role == nullptr)
        GTEST_SKIP();
    std::string r = role;
    if (r == "hold-mutex") {
        HANDLE h = NerCreateNamedMutex(kSharedMutex, nullptr, nullptr);
        // Roles leave through _exit, so the parent gets the role's own code and not the result the
        // test runner would return.
        if (h == nullptr || NerWaitForNamedMutex(h, INFINITE) != WAIT_OBJECT_0)
            ::_exit(2);
        namedtest::SignalReady();
        for (;;)
            ::pause(); // until the parent kills it, holding the mutex
    }
    // Exit code 10 means the mutex is held elsewhere. WAIT_ABANDONED falls under 11 here, so a 0
    // also proves that the last holder gave the mutex back properly.
    if (r == "try-mutex") {
        HANDLE h = NerCreateNamedMutex(kSharedMutex, nullptr, nullptr);
        if (h == nullptr)
            ::_exit(2);
        DWORD result = NerWaitForNamedMutex(h, 0);
        if (result == WAIT_TIMEOUT)
            ::_exit(10);
        if (result != WAIT_OBJECT_0)
            ::_exit(11);
        ::_exit(NerReleaseNamedMutex(h) ? 0 : 12);
    }
    // Unlike "try-mutex", this role accepts an abandoned mutex and reports it as 20. It releases
    // the mutex before leaving, so a second run of the role should find it clean and return 0.
    if (r == "take-mutex") {
        HANDLE h = NerCreateNamedMutex(kSharedMutex, nullptr, nullptr);
        if (h == nullptr)
            ::_exit(2);
        DWORD result = NerWaitForNamedMutex(h, 0);
        if (result == WAIT_TIMEOUT)
            ::_exit(10);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
            ::_exit(11);
        ::_exit(NerReleaseNamedMutex(h) ? (result == WAIT_ABANDONED ? 20 : 0) : 12);
    }
    if (r == "event") {
        bool existed = false;
        HANDLE request = NerCreateEventObject(kSharedEvent, false, false, nullptr, &existed);
        HANDLE reply = NerCreateEventObject(kSharedReply, false, false, nullptr, nullptr);
        // The request event must have been made by the parent. If this process had made it, the
        // two sides would not be sharing one, and the wait below would have no end.
        if (request == nullptr || reply == nullptr || !existed)
            ::_exit(2);
        // Ready is signalled before the wait begins. A set that arrives in between is not lost,
        // because an automatic event stays set until a waiter takes it.
        namedtest::SignalReady();
        if (NerWaitForEventObject(request, INFINITE) != WAIT_OBJECT_0)
            ::_exit(3);
        ::_exit(NerSetEventObject(reply) ? 0 : 4);
    }
    if (r == "block") {
        HANDLE h = NerOpenSharedMemory(kSharedBlock);
        uint64_t region = 0;
        auto* p = static_cast<uint32_t*>(h ? NerMapSharedMemory(h, &region) : nullptr);
        if (p == nullptr)
            ::_exit(2);
        // The parent wrote 41 before starting this process. Reading 41 proves that the mapping is
        // the same block, and the 42 written back proves that changes travel the other way.
        if (p[0] != 41)
            ::_exit(3);
        p[0] = 42;
        ::_exit(0);
    }
    ::_exit(99);
}

// --- scopes ------------------------------------------------------------------------------------

TEST(NamedObjectScope, PlatformRootHoldsBothScopes) {
    PlatformRoot root;
    std::string folder;
    // After the scope flag come the platform root, the user's runtime folder, the unit's runtime
    // folder and the fallback base; null stands for one that is not set.
    ASSERT_TRUE(NerNamedObjectScope(true, root.Path().c_str(), nullptr, nullptr, nullptr, folder));
    EXPECT_EQ(folder, root.Path() + "/run/korvelan");
    // With the sticky bit, any user can add files to the system scope but cannot remove those of
    // others. The user scope below is closed to everyone else.
    EXPECT_EQ(ModeOf(folder), 01777u);
    ASSERT_TRUE(NerNamedObjectScope(false, root.Path().c_str(), nullptr, nullptr, nullptr, folder));
    EXPECT_EQ(folder, root.Path() + "/run/user/" + std::to_string(::geteuid()) + "/korvelan");
    EXPECT_EQ(ModeOf(folder), 0700u);
}

// A user's scope: run as uid 65534 when the test is root, whose fallback is elsewhere.
TEST(NamedObjectScope, UserScopeFollowsASafeRuntimeFolderElseAPrivateFallback) {
    PlatformRoot base;
    // Under root the body below runs as another user, who must be able to make folders in here. It
    // is set with chmod because the umask does not apply to chmod.
    ASSERT_EQ(::chmod(base.Path().c_str(), 0777), 0);
    namedtest::AsOrdinaryUser([&] {
        std::string runtime = base.Path() + "/xdg";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        // The uid is read inside the body, since it may differ from the one the test was started
        // with.
        std::string uid = std::to_string(::geteuid());
        std::string fallback = base.Path() + "/fb";
        ASSERT_EQ(::mkdir(fallback.c_str(), 0755), 0);

        std::string folder;
        ASSERT_TRUE(NerNamedObjectScope(false, nullptr, runtime.c_str(), nullptr, fallback.c_str(), folder));
        EXPECT_EQ(folder, runtime + "/korvelan");
        EXPECT_EQ(ModeOf(folder), 0700u);

        // Unset, relative, or open to others: the runtime folder is not used.
        ::chmod(runtime.c_str(), 0755);
        const char* unusable[] = {nullptr, "relative/dir", runtime.c_str()};
        for (const char* xdg : unusable) {
            // The first pass makes the fallback folder and the next two find it already there, so
            // taking up one's own earlier folder is covered too. The name carries the uid because
            // several users may share the fallback base.
            ASSERT_TRUE(NerNamedObjectScope(false, nullptr, xdg, nullptr, fallback.c_str(), folder))
                << (xdg ? xdg : "unset");
            EXPECT_EQ(folder, fallback + "/korvelan-" + uid);
            EXPECT_EQ(ModeOf(folder), 0700u);
        }
    });
}

// Each case has one thing wrong with the fallback folder: it is a link, its mode lets others in,
// or it belongs to someone else. All of them must fail with ERROR_ACCESS_DENIED and not be
// repaired or used.
TEST(NamedObjectScope, AFallbackSomeoneElsePreparedIsRefused) {
    PlatformRoot base;
    ASSERT_EQ(::chmod(base.Path().c_str(), 0777), 0);
    // A folder owned by another user, with the right mode: root makes it for uid 65534.
    std::string fb3 = base.Path() + "/other";
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(fb3.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((fb3 + "/korvelan-65534").c_str(), 0700), 0);
    }
    namedtest::AsOrdinaryUser([&] {
        std::string uid = std::to_string(::geteuid());
        std::string target = base.Path() + "/elsewhere";
        // The target belongs to the same user and has mode 0700, so being reached through a link
        // is the one reason left to refuse it.
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        std::string fb1 = base.Path() + "/link", fb2 = base.Path() + "/open";
        ASSERT_EQ(::mkdir(fb1.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(fb2.c_str(), 0755), 0);
        // A link planted under the fallback name, and a fallback folder others can enter.
        ASSERT_EQ(::symlink(target.c_str(), (fb1 + "/korvelan-" + uid).c_str()), 0);
        // The mode is set again after mkdir because a strict umask such as 077 would turn 0755
        // into 0700, and the folder would then be acceptable.
        ASSERT_EQ(::mkdir((fb2 + "/korvelan-" + uid).c_str(), 0755), 0);
        ::chmod((fb2 + "/korvelan-" + uid).c_str(), 0755);
        std::vector<std::string> planted = {fb1, fb2};
        // The prepared folder is named for uid 65534, so it stands in the way of that user alone.
        if (uid == "65534")
            planted.push_back(fb3);
        for (const std::string& fb : planted) {
            std::string folder;
            EXPECT_FALSE(NerNamedObjectScope(false, nullptr, nullptr, nullptr, fb.c_str(), folder)) << fb;
            EXPECT_EQ(NerGetLastError(), ERROR_ACCESS_DENIED) << fb;
        }
    });
}

// Any user may make "korvelan-0" in /tmp before a service starts, which left root without a
// local scope: root's is in its runtime folder under /run, here the unit's runtime folder.
TEST(NamedObjectScope, RootsLocalScopeIsUnderRunNotInTheFallbackBase) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's local scope is root's alone; the test needs root";
    PlatformRoot base;
    ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
    std::string fallback = base.Path() + "/tmp";
    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    // mkdir is subject to the umask, so chmod sets the mode of a real /tmp: writable by all, with
    // the sticky bit.
    ASSERT_EQ(::chmod(fallback.c_str(), 01777), 0);
    std::string squat = fallback + "/korvelan-0";
    EXPECT_EQ(platformtest::RunInChild([&] {
                  // The group is changed first, because after setuid the process no longer has the
                  // right to change it.
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                      return 2;
                  return ::mkdir(squat.c_str(), 0700) == 0 ? 0 : 3;
              }),
              0);
    std::string unit = base.Path() + "/unit";
    ASSERT_EQ(::mkdir(unit.c_str(), 0755), 0);

    std::string folder;
    ASSERT_TRUE(NerNamedObjectScope(false, nullptr, nullptr, unit.c_str(), fallback.c_str(), folder));
    EXPECT_EQ(folder, unit + "/korvelan");
    EXPECT_EQ(ModeOf(folder), 0700u);

    // The same from the environment, as a system service sees it.
    const char* names[] = {"KR_PLATFORM_ROOT", "XDG_RUNTIME_DIR", "RUNTIME_DIRECTORY"};
    // The values are copied before they are unset, since the pointer from getenv need not stay
    // valid. They are put back at the end because the environment belongs to the whole process and
    // later tests read it.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* n : names) {
        if (const char* v = std::getenv(n))
            saved.emplace_back(n, v);
        ::unsetenv(n);
    }
    ::setenv("RUNTIME_DIRECTORY", (unit + ":" + base.Path() + "/second").c_str(), 1);
    // RUNTIME_DIRECTORY may list several folders separated by colons, and the first one counts:
    // "unit:second" gives unit/korvelan. This is an EXPECT because an ASSERT would leave the test
    // before the environment is restored.
    EXPECT_TRUE(NerNamedObjectScope(false, folder));
    EXPECT_EQ(folder, unit + "/korvelan");
    ::unsetenv("RUNTIME_DIRECTORY");
    for (const auto& [n, v] : saved)
        ::setenv(n.c_str(), v.c_str(), 1);
    // The folder made by the other user must be left untouched, not merely absent from the result.
    EXPECT_TRUE(std::filesystem::is_empty(squat));
}

// --- names -------------------------------------------------------------------------------------

struct NameCase {
    // The name as a caller passes it, with or without a scope prefix.
    std::u16string name;
    bool bGlobal;
    // The expected file name: the kind letter, a dash, then the escaped name without its scope
    // prefix.
    std::string file;
};

// Letters, digits, dot, underscore and dash stay as they are, and the other characters here become
// %XX for each UTF-8 byte: U+00E9 gives %C3%A9. The percent sign is escaped as well, so "%41"
// becomes "%2541" and cannot meet the escaped form of another name. The scope prefix is recognised
// in upper case too.
TEST(NamedObjectName, EscapesEveryNameToOneFileInItsScope) {
    const NameCase cases[] = {
        {u"Global\\KrAccounts", true, "m-KrAccounts"},
        {u"GLOBAL\\KrRunJobCnt", true, "m-KrRunJobCnt"},
        {u"Local\\KrSingle", false, "m-KrSingle"},
        {u"KrPlain_1.2-x", false, "m-KrPlain_1.2-x"},
        {u"Global\\../../etc/passwd", true, "m-..%2F..%2Fetc%2Fpasswd"},
        {u"a\\b", false, "m-a%5Cb"},
        {u"%41", false, "m-%2541"},
        {u"..", false, "m-.."},
        {u"caf\u00e9 ~", false, "m-caf%C3%A9%20%7E"},
    };
    for (const auto& c : cases) {
        // Starts from the opposite value, so the call must really set the flag in both directions.
        bool bGlobal = !c.bGlobal;
        std::string file;
        ASSERT_TRUE(NerNamedObjectFileName(c.name, 'm', bGlobal, file));
        EXPECT_EQ(bGlobal, c.bGlobal) << file;
        EXPECT_EQ(file, c.file);
        // Without a slash the result stays one entry in its scope folder; even ".." becomes the
        // ordinary name "m-..".
        EXPECT_EQ(file.find('/'), std::string::npos);
    }
}

TEST(NamedObjectName, LongNamesAreHashedAndEmptyNamesRefused) {
    std::u16string longA(300, u'a'), longB(300, u'a');
    // The two names differ only in their last character, so simply cutting long names short would
    // give both the same file.
    longB[299] = u'b';
    std::string fileA, fileB;
    bool bGlobal = false;
    ASSERT_TRUE(NerNamedObjectFileName(longA, 's', bGlobal, fileA));
    ASSERT_TRUE(NerNamedObjectFileName(longB, 's', bGlobal, fileB));
    // Two characters for the kind and the "#", then 64 for the hash. The "#" stands where escaped
    // names have a dash, so a hashed name cannot equal an escaped one.
    EXPECT_EQ(fileA.size(), 66u);
    EXPECT_EQ(fileA.substr(0, 2), "s#");
    EXPECT_NE(fileA, fileB);
    // A scope prefix with nothing after it names no object.
    for (const char16_t* name : {u"Global\\", u"Local\\"}) {
        EXPECT_FALSE(NerNamedObjectFileName(name, 'm', bGlobal, fileA));
        EXPECT_EQ(NerGetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// --- permissions -------------------------------------------------------------------------------

TEST(NamedObjectRule, OthersMayUseButNotRemoveAnObjectOfTheOpenRule) {
    PlatformRoot root;
    const NerNamedObjectRule open{kNerNamedObjectFileMode};
    HANDLE h = NerCreateNamedMutex(kSharedMutex, &open, nullptr);
    ASSERT_NE(h, nullptr);
    std::string path = ObjectPath(root, true, "m-KrTestMutex");
    EXPECT_EQ(ModeOf(path), 0666u);
    EXPECT_EQ(ModeOf(root.Path() + "/run/korvelan"), 01777u);
    if (::geteuid() != 0) {
        NerCloseNamedMutex(h);
        GTEST_SKIP() << "the other user's side needs root to become another user";
    }
    // The other user has to be able to pass through the root folder; otherwise the open below
    // would fail for a reason that has nothing to do with the rule.
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Opening for reading and writing is what the rule grants, so this must work before the
        // refusals below mean anything.
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0)
            ::_exit(3);
        // Removal depends on the folder and not on the file's mode, so the sticky bit is what
        // stops it even though the file is 0666.
        if (::unlink(path.c_str()) == 0 || (errno != EPERM && errno != EACCES))
            ::_exit(4);
        // Only the owner may change a mode. Otherwise a user could shut out everyone else.
        if (::fchmod(fd, 0600) == 0)
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ModeOf(path), 0666u);
    NerCloseNamedMutex(h);
}

TEST(NamedObjectRule, ARuleNeverGrantsMoreThanUse) {
    PlatformRoot root;
    // Asks for execute bits as well. Only read and write get through, so 0777 ends up as 0666.
    NerNamedObjectRule rule{0777};
    HANDLE h = NerCreateSharedMemory(u"KrRuled", 16, &rule, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ModeOf(ObjectPath(root, false, "s-KrRuled")), 0666u);
    NerCloseSharedMemory(h);
}

// --- mutexes -----------------------------------------------------------------------------------

TEST(NamedMutex, RecursiveForItsOwnerAndOnlyTheOwnerReleases) {
    // Two handles to one name share one owner and one count. The two waits raise it to 2, the
    // release through a leaves 1, the release through b leaves 0, and a third release is refused.
    PlatformRoot root;
    HANDLE a = NerCreateNamedMutex(u"KrRec", nullptr, nullptr);
    bool existed = false;
    HANDLE b = NerCreateNamedMutex(u"KrRec", nullptr, &existed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(existed);
    EXPECT_EQ(NerWaitForNamedMutex(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(NerWaitForNamedMutex(b, 0), WAIT_OBJECT_0);

    DWORD other = 0, otherError = 0;
    bool otherReleased = true;
    std::thread t([&] {
        other = NerWaitForNamedMutex(a, 0);
        otherReleased = NerReleaseNamedMutex(a);
        otherError = NerGetLastError();
    });
    t.join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_FALSE(otherReleased);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);

    EXPECT_TRUE(NerReleaseNamedMutex(a));
    std::thread t2([&] { other = NerWaitForNamedMutex(b, 0); });
    t2.join();
    EXPECT_EQ(other, WAIT_TIMEOUT) << "one level is still held";
    EXPECT_TRUE(NerReleaseNamedMutex(b));
    EXPECT_FALSE(NerReleaseNamedMutex(b));
    // This thread gives the mutex back before it ends, because a thread that ends while holding it
    // leaves it abandoned.
    std::thread t3([&] {
        other = NerWaitForNamedMutex(b, INFINITE);
        NerReleaseNamedMutex(b);
    });
    t3.join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    NerCloseNamedMutex(a);
    NerCloseNamedMutex(b);
}

TEST(NamedMutex, AWaitingThreadGetsItWhenTheOwnerGivesItBack) {
    PlatformRoot root;
    HANDLE h = NerCreateNamedMutex(u"", nullptr, nullptr); // this process's own
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(NerWaitForNamedMutex(h, INFINITE), WAIT_OBJECT_0);
    // The counter is a plain int on purpose: the mutex alone orders the two writes. The main
    // thread holds it from before the thread starts and stores 10, so the thread must arrive at
    // 11. Without exclusion it could have counted from 0.
    std::atomic<int> inside{0};
    int counter = 0;
    std::thread t([&] {
        if (NerWaitForNamedMutex(h, INFINITE) == WAIT_OBJECT_0) {
            inside = ++counter;
            NerReleaseNamedMutex(h);
        }
    });
    counter = 10; // written while this thread holds the mutex
    EXPECT_TRUE(NerReleaseNamedMutex(h));
    t.join();
    EXPECT_EQ(inside.load(), 11);
    NerCloseNamedMutex(h);
}

TEST(NamedMutex, ExcludesAnotherProcessAndIsAbandonedByOneKilledWhileHolding) {
    PlatformRoot root;
    HANDLE h = NerCreateNamedMutex(kSharedMutex, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(NerWaitForNamedMutex(h, 0), WAIT_OBJECT_0);
    {
        Child child("NamedObjectChild.DISABLED_Run", "try-mutex");
        EXPECT_EQ(child.Wait(), 10) << "the child got a mutex this process holds";
    }
    ASSERT_TRUE(NerReleaseNamedMutex(h));
    {
        Child child("NamedObjectChild.DISABLED_Run", "try-mutex");
        // The role returns 0 only for WAIT_OBJECT_0, so an abandoned mark left by a proper release
        // would show here as 11.
        EXPECT_EQ(child.Wait(), 0) << "a mutex given back properly is not abandoned";
    }
    Child holder("NamedObjectChild.DISABLED_Run", "hold-mutex");
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_EQ(NerWaitForNamedMutex(h, 0), WAIT_TIMEOUT);
    holder.Kill();
    // Waits for the killed child to be gone before the mutex is tried; -1 is what Wait gives for a
    // child that did not exit by itself.
    EXPECT_EQ(holder.Wait(), -1);
    // WAIT_ABANDONED still hands over the mutex, so it has to be released like any other take.
    // That release also clears the mark, as the next wait shows.
    EXPECT_EQ(NerWaitForNamedMutex(h, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(NerReleaseNamedMutex(h));
    EXPECT_EQ(NerWaitForNamedMutex(h, 0), WAIT_OBJECT_0) << "the next take is a clean one";
    EXPECT_TRUE(NerReleaseNamedMutex(h));
    NerCloseNamedMutex(h);
}

TEST(NamedMutex, ClosingTheLastHandleWhileHoldingAbandonsIt) {
    PlatformRoot root;
    HANDLE h = NerCreateNamedMutex(u"KrGone", nullptr, nullptr);
    ASSERT_EQ(NerWaitForNamedMutex(h, 0), WAIT_OBJECT_0);
    NerCloseNamedMutex(h);
    // Opening the name again must find what the last holder left behind. Events and blocks differ
    // here: they start afresh once nobody holds them.
    h = NerCreateNamedMutex(u"KrGone", nullptr, nullptr);
    EXPECT_EQ(NerWaitForNamedMutex(h, 0), WAIT_ABANDONED);
    EXPECT_TRUE(NerReleaseNamedMutex(h));
    NerCloseNamedMutex(h);
}

// A thread that ends holding a mutex abandons it, as a process does: the next taker, in this
// process or another, gets WAIT_ABANDONED, and the take after that is a clean one.
TEST(NamedMutex, AThreadThatEndsHoldingItAbandonsIt) {
    PlatformRoot root;
    // Covers an unnamed mutex, one in the user scope and one in the system scope. The last is the
    // one the child role knows, so that case is checked from other processes.
    for (const char16_t* name : {u"", u"KrThreadGone", kSharedMutex}) {
        // Held as a string so that the comparison below is by text and not by pointer.
        const std::u16string what(name);
        HANDLE h = NerCreateNamedMutex(name, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        DWORD taken = WAIT_FAILED;
        std::thread t([&] {
            taken = NerWaitForNamedMutex(h, 0);
            NerWaitForNamedMutex(h, 0); // two levels, neither given back
        });
        t.join();
        ASSERT_EQ(taken, WAIT_OBJECT_0);
        if (what == kSharedMutex) {
            Child child("NamedObjectChild.DISABLED_Run", "take-mutex");
            EXPECT_EQ(child.Wait(), 20) << "another process finds it abandoned";
            Child again("NamedObjectChild.DISABLED_Run", "take-mutex");
            EXPECT_EQ(again.Wait(), 0) << "and the take after that is clean";
        } else {
            EXPECT_EQ(NerWaitForNamedMutex(h, 0), WAIT_ABANDONED)
                << "the mutex stayed with a thread that ended";
            EXPECT_TRUE(NerReleaseNamedMutex(h)) << "one level for the new holder";
            EXPECT_EQ(NerWaitForNamedMutex(h, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(NerReleaseNamedMutex(h));
        }
        NerCloseNamedMutex(h);
    }
}

TEST(NamedMutex, ForeignOrClosedHandlesAreRefused) {
    PlatformRoot root;
    // A valid handle of the wrong kind, so the refusal must come from checking the kind and not
    // just from a null test.
    HANDLE e = NerCreateEventObject(u"", false, false, nullptr, nullptr);
    EXPECT_EQ(NerWaitForNamedMutex(e, 0), WAIT_FAILED);
    EXPECT_EQ(NerGetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(NerReleaseNamedMutex(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(NerCloseNamedMutex(nullptr));
    NerCloseEventObject(e);
}

// --- events ------------------------------------------------------------------------------------

TEST(NamedEvent, ManualStaysSetAndAutomaticResetsForEveryHandleOfTheName) {
    PlatformRoot root;
    for (bool manual : {true, false}) {
        std::u16string name = manual ? u"KrManual" : u"KrAuto";
        // Starts as true, so the false expected below must have been written by the call.
        bool existed = true;
        HANDLE a = NerCreateEventObject(name, manual, false, nullptr, &existed);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(existed);
        // The second opener asks for the other mode: the event keeps the maker's.
        HANDLE b = NerCreateEventObject(name, !manual, true, nullptr, &existed);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(existed);
        EXPECT_EQ(NerWaitForEventObject(b, 0), WAIT_TIMEOUT) << "the maker's initial state counts";
        ASSERT_TRUE(NerSetEventObject(a));
        EXPECT_EQ(NerWaitForEventObject(b, 0), WAIT_OBJECT_0);
        // The wait through b has used up an automatic event, so this one times out, while a manual
        // event stays set until the reset below.
        EXPECT_EQ(NerWaitForEventObject(a, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(NerResetEventObject(b));
        EXPECT_EQ(NerWaitForEventObject(a, 0), WAIT_TIMEOUT);
        NerCloseEventObject(a);
        NerCloseEventObject(b);
    }
}

TEST(NamedEvent, ANameNobodyHoldsStartsAfresh) {
    PlatformRoot root;
    // The first event is manual and set, the second is asked for as automatic and unset. Any state
    // carried over would show in the existed flag or in the wait.
    HANDLE a = NerCreateEventObject(u"KrStale", true, true, nullptr, nullptr);
    NerCloseEventObject(a);
    bool existed = true;
    HANDLE b = NerCreateEventObject(u"KrStale", false, false, nullptr, &existed);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(NerWaitForEventObject(b, 0), WAIT_TIMEOUT);
    NerCloseEventObject(b);
}

TEST(NamedEvent, SignalsAnotherProcess) {
    PlatformRoot root;
    HANDLE request = NerCreateEventObject(kSharedEvent, false, false, nullptr, nullptr);
    HANDLE reply = NerCreateEventObject(kSharedReply, false, false, nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(reply, nullptr);
    Child child("NamedObjectChild.DISABLED_Run", "event");
    ASSERT_TRUE(child.WaitReady());
    // The child answers by setting the reply event, so the wait on it below ends only after the
    // request has crossed to the other process.
    ASSERT_TRUE(NerSetEventObject(request));
    EXPECT_EQ(NerWaitForEventObject(reply, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
    NerCloseEventObject(request);
    NerCloseEventObject(reply);
}

TEST(NamedEvent, WaitingForAnyTakesOnlyUnnamedEvents) {
    PlatformRoot root;
    HANDLE named = NerCreateEventObject(u"KrNamed", true, true, nullptr, nullptr);
    HANDLE plain = NerCreateEventObject(u"", true, true, nullptr, nullptr);
    HANDLE both[] = {plain, named};
    // Both events are already set and the unnamed one comes first, so the call must refuse the
    // whole array and not return on the first signal it finds.
    EXPECT_EQ(NerWaitForAnyEventObject(both, 2, 0), WAIT_FAILED);
    EXPECT_EQ(NerGetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(NerWaitForAnyEventObject(both, 0, 0), WAIT_FAILED);
    EXPECT_EQ(NerGetLastError(), ERROR_INVALID_PARAMETER);
    NerCloseEventObject(named);
    NerCloseEventObject(plain);
}

TEST(NamedEvent, AnAutomaticSignalWakesExactlyOneOfTwoWaiters) {
    HANDLE h = NerCreateEventObject(u"", false, false, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    std::atomic<int> woken{0};
    // A manual event, so it stays set however many waiters are left to be let go.
    HANDLE stop = NerCreateEventObject(u"", true, false, nullptr, nullptr);
    auto waiter = [&] {
        // h comes first so that WAIT_OBJECT_0 stands for it alone. The waiter released through
        // stop gets another result and is not counted.
        HANDLE both[] = {h, stop};
        if (NerWaitForAnyEventObject(both, 2, INFINITE) == WAIT_OBJECT_0) {
            ++woken;
            // The main thread may be asleep in woken.wait, which is not sure to wake from a change
            // of value without a notification.
            woken.notify_all();
        }
    };
    std::thread t1(waiter), t2(waiter);
    ASSERT_TRUE(NerSetEventObject(h));
    // Whichever waiter took the signal is done; the other still waits until stopped.
    woken.wait(0);
    ASSERT_TRUE(NerSetEventObject(stop));
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 1);
    NerCloseEventObject(h);
    NerCloseEventObject(stop);
}

// --- shared memory -----------------------------------------------------------------------------

TEST(SharedMemoryObject, AnotherProcessSeesAndChangesTheBlock) {
    PlatformRoot root;
    bool existed = true;
    HANDLE h = NerCreateSharedMemory(kSharedBlock, 100, nullptr, &existed);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(existed);
    uint64_t region = 0;
    auto* p = static_cast<uint32_t*>(NerMapSharedMemory(h, &region));
    ASSERT_NE(p, nullptr);
    // The region is reported in whole pages, so the 100 bytes asked for come back as one page. The
    // same figure has to be handed to the unmap call.
    EXPECT_EQ(region, static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(p[0], 0u);
    p[0] = 41;
    Child child("NamedObjectChild.DISABLED_Run", "block");
    EXPECT_EQ(child.Wait(), 0);
    // The value was written by another process, which the compiler cannot see, so an atomic load
    // makes sure memory is read again.
    EXPECT_EQ(__atomic_load_n(&p[0], __ATOMIC_ACQUIRE), 42u);
    EXPECT_TRUE(NerUnmapSharedMemory(p, region));
    NerCloseSharedMemory(h);
}

TEST(SharedMemoryObject, ABlockLivesWhileSomeoneHoldsIt) {
    PlatformRoot root;
    HANDLE a = NerCreateSharedMemory(u"KrLive", 64, nullptr, nullptr);
    uint64_t region = 0;
    auto* p = static_cast<char*>(NerMapSharedMemory(a, &region));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "state");
    bool existed = false;
    // Asking for 32 bytes where a block of 64 exists joins that block and does not fail or replace
    // it.
    HANDLE b = NerCreateSharedMemory(u"KrLive", 32, nullptr, &existed);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(existed);
    HANDLE c = NerOpenSharedMemory(u"KrLive");
    ASSERT_NE(c, nullptr);
    // This overwrites region, which later serves to unmap p as well. That holds because both
    // mappings are of the same block and so have the same size.
    auto* q = static_cast<char*>(NerMapSharedMemory(c, &region));
    EXPECT_STREQ(q, "state");
    NerUnmapSharedMemory(q, region);
    NerUnmapSharedMemory(p, region);
    for (HANDLE h : {a, b, c})
        NerCloseSharedMemory(h);

    // Nobody holds it now: it is gone for openers and new for makers.
    EXPECT_EQ(NerOpenSharedMemory(u"KrLive"), nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE d = NerCreateSharedMemory(u"KrLive", 64, nullptr, &existed);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(existed);
    p = static_cast<char*>(NerMapSharedMemory(d, &region));
    ASSERT_NE(p, nullptr);
    // The earlier block began with the "s" of "state"; a zero shows that the new one does not
    // reuse its contents.
    EXPECT_EQ(p[0], 0);
    NerUnmapSharedMemory(p, region);
    NerCloseSharedMemory(d);
}

// Asking whether a block exists makes nothing: a scope never made holds none, and a scope
// folder that is a link is refused even though the block behind it is there.
TEST(SharedMemoryObject, ALookForABlockMakesNoFoldersAndTrustsNoLinkedScope) {
    for (const char16_t* name : {u"KrNever", u"Global\\KrNever"}) {
        // A new root for each name, so that neither look can find folders left by the other.
        PlatformRoot root;
        EXPECT_EQ(NerOpenSharedMemory(name), nullptr);
        EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(std::filesystem::exists(root.Path() + "/run")) << "a look made the scope's folders";
    }
    for (bool bGlobal : {false, true}) {
        PlatformRoot root;
        const char16_t* name = bGlobal ? u"Global\\KrLinked" : u"KrLinked";
        HANDLE made = NerCreateSharedMemory(name, 16, nullptr, nullptr);
        ASSERT_NE(made, nullptr);
        std::string scope = ObjectPath(root, bGlobal, "");
        // Removes the trailing slash, since the rename and the link below need the name of the
        // folder itself.
        scope.pop_back();
        const std::string moved = root.Path() + "/moved-scope";
        // The handle stays open through the move, so the block is still alive behind the link. A
        // refusal can then come only from the link, and the error must be ERROR_ACCESS_DENIED and
        // not ERROR_FILE_NOT_FOUND.
        std::filesystem::rename(scope, moved);
        std::filesystem::create_directory_symlink(moved, scope);
        EXPECT_EQ(NerOpenSharedMemory(name), nullptr) << bGlobal;
        EXPECT_EQ(NerGetLastError(), ERROR_ACCESS_DENIED) << bGlobal;
        NerCloseSharedMemory(made);
    }
}

TEST(SharedMemoryObject, RefusesNoSizeAndMissingNames) {
    PlatformRoot root;
    // Zero bytes is refused as a bad parameter, which keeps it apart from the missing name below,
    // where the error is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(NerCreateSharedMemory(u"KrZero", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NerOpenSharedMemory(u"KrNever"), nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_FILE_NOT_FOUND);
}
