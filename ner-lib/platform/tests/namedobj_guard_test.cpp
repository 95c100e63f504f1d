// What another user of the computer can do to the named objects of a service: plant something
// under an object's name first, shorten an object's file under its users, keep its file locked,
// or take the temporary names new objects are made under.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tests/namedobj_test_util.h"
#include "platform/errors.h"
#include "platform/namedobj.h"
#include "platform/thread.h"

using namedtest::PlatformRoot;
using platformtest::RunInChild;

namespace {

constexpr uid_t kOther = 65534;

std::string ScopeOf(const PlatformRoot& root, bool bGlobal) {
    if (bGlobal)
        return root.Path() + "/run/korvelan";
    return root.Path() + "/run/user/" + std::to_string(::geteuid()) + "/korvelan";
}

// The kinds of object: 'm' mutex, 'e' event, 's' a block made, 'o' a block opened.
HANDLE Make(char kind, const std::u16string& name, const NerNamedObjectRule* rule = nullptr) {
    switch (kind) {
    case 'm':
        return NerCreateNamedMutex(name, rule, nullptr);
    case 'e':
        return NerCreateEventObject(name, true, false, rule, nullptr);
    case 's':
        return NerCreateSharedMemory(name, 64, rule, nullptr);
    default:
        return NerOpenSharedMemory(name);
    }
}

void Close(char kind, HANDLE h) {
    if (kind == 'm')
        NerCloseNamedMutex(h);
    else if (kind == 'e')
        NerCloseEventObject(h);
    else
        NerCloseSharedMemory(h);
}

std::string FileOf(char kind, const std::string& name) {
    return std::string(1, kind == 'o' ? 's' : kind) + "-" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool BecomeOther() {
    return ::setgid(kOther) == 0 && ::setuid(kOther) == 0;
}

// Makes the folders of both scopes and lets the other user reach the system scope.
void PrepareScopes(const PlatformRoot& root) {
    std::string folder;
    ASSERT_TRUE(NerNamedObjectScope(true, folder));
    ASSERT_TRUE(NerNamedObjectScope(false, folder));
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
}

} // namespace

// An object made without a rule is its creator's: another user can open neither its file nor
// its segment, so he can neither watch nor hold nor forge it.
TEST(NamedObjectGuard, WithoutARuleAnObjectIsItsCreatorsAlone) {
    PLATFORMTEST_REQUIRE_ROOT("the other user's side needs root to become another user");
    PlatformRoot root;
    PrepareScopes(root);
    for (char kind : {'m', 'e', 's'}) {
        HANDLE h = Make(kind, u"Global\\KrPrivate");
        ASSERT_NE(h, nullptr) << kind;
        const std::string path = ScopeOf(root, true) + "/" + FileOf(kind, "KrPrivate");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << kind;
        int segment = -1;
        if (kind != 'm') {
            int32_t record[4] = {};
            int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_EQ(::pread(fd, record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
            ::close(fd);
            segment = record[2];
        }
        EXPECT_EQ(
            RunInChild([&] {
                if (!BecomeOther())
                    return 2;
                if (::open(path.c_str(), O_RDONLY) >= 0 || errno != EACCES)
                    return 3;
                if (segment >= 0 &&
                    (::shmat(segment, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1) || errno != EACCES))
                    return 4;
                return 0;
            }),
            0)
            << kind;
        Close(kind, h);
    }
}

// Whatever someone put under an object's name before its maker came is refused, never used or
// followed, and stays as it was.
TEST(NamedObjectGuard, WhatOthersPlantUnderANameIsRefused) {
    PlatformRoot root;
    PrepareScopes(root);
    const std::string victim = root.Path() + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    const struct {
        const char* plant; // "link", "second name", "other user"
        bool bGlobal;
    } cases[] = {
        {"link", true}, {"link", false}, {"second name", true}, {"second name", false}, {"other user", true},
    };
    for (const auto& c : cases) {
        const std::string plant = c.plant;
        if (plant == "other user" && ::geteuid() != 0)
            continue; // only root can become another user
        for (char kind : {'m', 'e', 's', 'o'}) {
            const std::string file = ScopeOf(root, c.bGlobal) + "/" + FileOf(kind, "KrPlanted");
            if (plant == "link") {
                ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
            } else if (plant == "second name") {
                ASSERT_EQ(::link(victim.c_str(), file.c_str()), 0);
            } else {
                ASSERT_EQ(RunInChild([&] {
                              if (!BecomeOther())
                                  return 2;
                              int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                              if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::write(fd, "planted", 7) != 7)
                                  return 3;
                              return ::close(fd) == 0 ? 0 : 4;
                          }),
                          0);
            }
            const std::string what = plant + (c.bGlobal ? " (system scope) " : " (user scope) ") + kind;
            const std::u16string name = c.bGlobal ? u"Global\\KrPlanted" : u"Local\\KrPlanted";
            HANDLE h = Make(kind, name);
            EXPECT_EQ(h, nullptr) << what;
            EXPECT_EQ(NerGetLastError(), ERROR_ACCESS_DENIED) << what;
            if (h != nullptr) {
                if (kind == 'm')
                    NerWaitForNamedMutex(h, 0); // what a taker would write through it
                Close(kind, h);
            }
            EXPECT_EQ(ReadFile(victim), "keep") << what;
            if (plant == "other user") {
                EXPECT_EQ(ReadFile(file), "planted") << what;
            }
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0) << what;
            EXPECT_EQ(S_ISLNK(st.st_mode), plant == "link") << what;
            ASSERT_EQ(::unlink(file.c_str()), 0);
        }
    }
}

// A user allowed to use a block or an event (the open rule) may write its file, and used to be
// able to shorten the file under a mapping: every process of the service that touched it then
// died of SIGBUS. The state no longer lives in the file.
TEST(NamedObjectGuard, AnotherUserCannotShortenABlockOrAnEventUnderItsUsers) {
    PLATFORMTEST_REQUIRE_ROOT("the other user's side needs root to become another user");
    PlatformRoot root;
    PrepareScopes(root);
    const NerNamedObjectRule open{kNerNamedObjectFileMode};
    HANDLE block = NerCreateSharedMemory(u"Global\\KrShared", 100, &open, nullptr);
    HANDLE event = NerCreateEventObject(u"Global\\KrSharedEvent", false, false, &open, nullptr);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(event, nullptr);
    uint64_t region = 0;
    auto* p = static_cast<volatile uint32_t*>(NerMapSharedMemory(block, &region));
    ASSERT_NE(p, nullptr);
    p[0] = 41;
    const std::string scope = ScopeOf(root, true);
    EXPECT_EQ(RunInChild([&] {
                  if (!BecomeOther())
                      return 2;
                  // Using them is what the rule allows.
                  HANDLE b = NerOpenSharedMemory(u"Global\\KrShared");
                  uint64_t r = 0;
                  auto* q = static_cast<uint32_t*>(b ? NerMapSharedMemory(b, &r) : nullptr);
                  if (q == nullptr || q[0] != 41)
                      return 3;
                  q[0] = 42;
                  HANDLE e = NerCreateEventObject(u"Global\\KrSharedEvent", false, false, nullptr, nullptr);
                  if (e == nullptr || !NerSetEventObject(e))
                      return 4;
                  // Then every file of the scope it can write is cut to nothing.
                  for (const auto& entry : std::filesystem::directory_iterator(scope)) {
                      int fd = ::open(entry.path().c_str(), O_RDWR);
                      if (fd >= 0) {
                          (void)!::ftruncate(fd, 0);
                          ::close(fd);
                      }
                  }
                  return 0;
              }),
              0);
    // Read in a child of its own, so that a fault shows as a failed check, not a lost test run.
    EXPECT_EQ(RunInChild([&] {
                  if (p[0] != 42)
                      return 1;
                  p[1] = 7;
                  if (NerWaitForEventObject(event, 0) != WAIT_OBJECT_0)
                      return 2;
                  return NerSetEventObject(event) ? 0 : 3;
              }),
              0)
        << "the block or the event cannot be used after the other user cut its file";
    NerUnmapSharedMemory(const_cast<uint32_t*>(p), region);
    NerCloseSharedMemory(block);
    NerCloseEventObject(event);
}

// A user allowed to write a block's file (the open rule) may point it at another segment; ids
// are no secret (/proc/sysvipc/shm lists them). A segment that is not of the file's kind of
// use, here a block of root's own, is refused rather than handed out under the other name.
TEST(NamedObjectGuard, AFileNamingAnotherObjectsSegmentIsRefused) {
    PLATFORMTEST_REQUIRE_ROOT("the other user's side needs root to become another user");
    PlatformRoot root;
    PrepareScopes(root);
    const NerNamedObjectRule open{kNerNamedObjectFileMode};
    HANDLE secret = NerCreateSharedMemory(u"Global\\KrSecret", 64, nullptr, nullptr);
    HANDLE shared = NerCreateSharedMemory(u"Global\\KrOpenBlock", 64, &open, nullptr);
    ASSERT_NE(secret, nullptr);
    ASSERT_NE(shared, nullptr);
    const std::string scope = ScopeOf(root, true);
    int32_t record[4] = {};
    int fd = ::open((scope + "/s-KrSecret").c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
    ::close(fd);
    const int32_t secretId = record[2];
    EXPECT_EQ(RunInChild([&] {
                  if (!BecomeOther())
                      return 2;
                  int f = ::open((scope + "/s-KrOpenBlock").c_str(), O_RDWR);
                  int32_t forged[4] = {};
                  if (f < 0 || ::pread(f, forged, sizeof forged, 0) != static_cast<ssize_t>(sizeof forged))
                      return 3;
                  forged[2] = secretId;
                  return ::pwrite(f, forged, sizeof forged, 0) == static_cast<ssize_t>(sizeof forged) ? 0 : 4;
              }),
              0);
    HANDLE again = NerOpenSharedMemory(u"Global\\KrOpenBlock");
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(NerGetLastError(), ERROR_INVALID_HANDLE);
    if (again != nullptr)
        NerCloseSharedMemory(again);
    NerCloseSharedMemory(shared);
    NerCloseSharedMemory(secret);
}

// A user who may read an object's file may also lock it and keep the lock: joining the object
// used to wait for that without end. It gives up after a bounded wait.
TEST(NamedObjectGuard, JoiningAnObjectWhoseFileSomeoneKeepsLockedGivesUp) {
    PlatformRoot root;
    PrepareScopes(root);
    const NerNamedObjectRule open{kNerNamedObjectFileMode};
    for (char kind : {'e', 's', 'o'}) {
        // Left behind by users that are gone, so that the next maker starts it afresh.
        HANDLE h = Make(kind == 'o' ? 's' : kind, u"Global\\KrLockedOut", &open);
        ASSERT_NE(h, nullptr) << kind;
        Close(kind, h);
        const std::string file = ScopeOf(root, true) + "/" + FileOf(kind, "KrLockedOut");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = platformtest::StartChild([&] {
            if (::geteuid() == 0 && !BecomeOther())
                return 2;
            int fd = ::open(file.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 3;
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        });
        ASSERT_GT(holder, 0) << kind;
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << kind;
        EXPECT_EQ(RunInChild([&] {
                      ::alarm(20); // a wait without end shows as a failed check
                      HANDLE again = Make(kind, u"Global\\KrLockedOut", &open);
                      if (again != nullptr)
                          return 1;
                      return NerGetLastError() == ERROR_TIMEOUT ? 0 : 2;
                  }),
                  0)
            << kind;
        ::kill(holder, SIGKILL);
        platformtest::WaitChild(holder);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(::unlink(file.c_str()), 0);
    }
}

// The temporary names of the files new objects are made under used to be the process id, the
// thread id and a counter: anyone could take them all first, and no object could be made.
TEST(NamedObjectGuard, TakenTemporaryNamesDoNotStopAMaker) {
    PlatformRoot root;
    PrepareScopes(root);
    const std::string pid = std::to_string(::getpid()), tid = std::to_string(NerPlatformThreadId());
    for (bool bGlobal : {true, false}) {
        for (int n = 0; n < 256; ++n)
            std::ofstream(ScopeOf(root, bGlobal) + "/~" + pid + "-" + tid + "-" + std::to_string(n)) << "x";
    }
    for (const char16_t* name : {u"Global\\KrMade", u"Local\\KrMade"}) {
        for (char kind : {'m', 'e', 's'}) {
            HANDLE h = Make(kind, name);
            EXPECT_NE(h, nullptr) << kind;
            if (h != nullptr)
                Close(kind, h);
        }
    }
}

namespace {

std::atomic<int> g_named{0};

// The first name is one planted before; the others are fresh.
std::string PlantedThenFresh() {
    int n = g_named.fetch_add(1);
    return n == 0 ? std::string("~planted") : "~fresh-" + std::to_string(n);
}

} // namespace

// Where no unnamed file can be made, the temporary name is one nobody can guess; should it be
// taken all the same, the next name is tried, and a link there is never followed.
TEST(NamedObjectGuard, AClashOnATemporaryNameIsPassedOver) {
    PlatformRoot root;
    PrepareScopes(root);
    const std::string victim = root.Path() + "/victim";
    std::ofstream(victim) << "keep";
    NerSetNamedObjectTempNamerForTests(&PlantedThenFresh);
    for (bool bGlobal : {true, false}) {
        const std::string scope = ScopeOf(root, bGlobal);
        ASSERT_EQ(::symlink(victim.c_str(), (scope + "/~planted").c_str()), 0);
        for (char kind : {'m', 'e', 's'}) {
            g_named = 0;
            HANDLE h = Make(kind, bGlobal ? u"Global\\KrClash" : u"Local\\KrClash");
            EXPECT_NE(h, nullptr) << kind;
            EXPECT_EQ(g_named.load(), 2) << "one clash, then one fresh name";
            if (h != nullptr)
                Close(kind, h);
        }
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(scope)) {
            EXPECT_EQ(entry.path().filename().string().rfind("~fresh", 0), std::string::npos)
                << "a temporary name stayed behind";
            ++entries;
        }
        EXPECT_EQ(entries, 4u) << "the planted link and the three objects";
        EXPECT_TRUE(std::filesystem::is_symlink(scope + "/~planted"));
    }
    NerSetNamedObjectTempNamerForTests(nullptr);
    EXPECT_EQ(ReadFile(victim), "keep");
}
