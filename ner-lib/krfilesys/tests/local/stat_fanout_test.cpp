// The attributes of many names of one folder, described by the shared helper threads, are those
// of one statx call per name, in the caller's order, also when several listings ask at once.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "krfilesys/local/StatFanOut.h"
#include "krfilesys/tests/support/local_test_util.h"

using localtest::Tree;

namespace {

constexpr int kFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

// A folder of n entries of every kind: files of growing sizes and times, folders, links and
// dangling links; the names are given back in a mixed order with two that do not exist.
std::vector<std::string> MakeEntries(const Tree& t, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        const std::string name = "e" + std::to_string(i);
        switch (i % 4) {
        case 0:
        case 1: {
            t.File(name, std::string(static_cast<size_t>(i), 'x'));
            const struct timeval times[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
            ::utimes(t.Path(name).c_str(), times);
            break;
        }
        case 2:
            t.Folder(name);
            break;
        default:
            t.Link(name, i % 8 == 3 ? "e0" : "no-such");
        }
        names.push_back(name);
    }
    for (size_t i = 0; i + 1 < names.size(); i += 3)
        std::swap(names[i], names[i + 1]);
    if (n > 2) {
        names.insert(names.begin() + 1, "missing-one");
        names.push_back("missing-two");
    }
    return names;
}

struct Described {
    std::vector<struct statx> st;
    std::vector<int> err;
};

Described Describe(int dirFd, const std::vector<std::string>& names, bool helpers) {
    std::vector<const char*> p;
    for (const std::string& n : names)
        p.push_back(n.c_str());
    Described d;
    d.st.resize(names.size());
    d.err.assign(names.size(), -1);
    KrStatxMany(dirFd, p.data(), p.size(), kFlags, kMask, d.st.data(), d.err.data(), helpers);
    return d;
}

void ExpectAsOneByOne(int dirFd, const std::vector<std::string>& names, const Described& d) {
    ASSERT_EQ(d.st.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        struct statx one;
        const int err = ::statx(dirFd, names[i].c_str(), kFlags, kMask, &one) == 0 ? 0 : errno;
        ASSERT_EQ(d.err[i], err) << names[i];
        if (err != 0)
            continue;
        EXPECT_EQ(d.st[i].stx_ino, one.stx_ino) << names[i];
        EXPECT_EQ(d.st[i].stx_mode, one.stx_mode) << names[i];
        EXPECT_EQ(d.st[i].stx_size, one.stx_size) << names[i];
        EXPECT_EQ(d.st[i].stx_mtime.tv_sec, one.stx_mtime.tv_sec) << names[i];
    }
}

} // namespace

TEST(StatFanOut, EveryNameIsDescribedAsByItsOwnCallInOrder) {
    // Below, at and above the size from which the helpers take part, and over many chunks.
    const int min = static_cast<int>(kKrStatFanOutMin);
    const int sizes[] = {0, 1, min - 3, min, min + 13, 700};
    for (int n : sizes) {
        Tree t;
        const std::vector<std::string> names = MakeEntries(t, n);
        const int dirFd = ::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        for (bool helpers : {true, false}) {
            SCOPED_TRACE("n=" + std::to_string(n) + (helpers ? " with helpers" : " alone"));
            ExpectAsOneByOne(dirFd, names, Describe(dirFd, names, helpers));
        }
        ::close(dirFd);
    }
}

TEST(StatFanOut, ListingsAskingAtOnceEachGetTheirOwnAnswers) {
    // Two folders whose entries differ in size, described over and over by four threads at
    // once: one of them gets the helpers, the others describe alone; none sees another's.
    Tree a, b;
    const std::vector<std::string> na = MakeEntries(a, 300);
    const std::vector<std::string> nb = MakeEntries(b, static_cast<int>(kKrStatFanOutMin) + 20);
    b.File("e0", std::string(4321, 'y'));
    const int fa = ::open(a.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fb = ::open(b.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    const Described expectA = Describe(fa, na, false);
    const Described expectB = Describe(fb, nb, false);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const bool useA = t % 2 == 0;
            for (int round = 0; round < 40; ++round) {
                const Described got = useA ? Describe(fa, na, true) : Describe(fb, nb, true);
                const Described& want = useA ? expectA : expectB;
                for (size_t i = 0; i < want.err.size(); ++i) {
                    if (got.err[i] != want.err[i] ||
                        (want.err[i] == 0 && (got.st[i].stx_ino != want.st[i].stx_ino ||
                                              got.st[i].stx_size != want.st[i].stx_size)))
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    ::close(fa);
    ::close(fb);
}
