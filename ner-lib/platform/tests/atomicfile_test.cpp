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

TEST(AtomicFile, StreamingWriterPutsTheNameInPlaceOnlyAtCommit) {
    TempFolder dir("kr-atomic");
    const std::string path = dir.Path("copy");
    WriteFile(path, "old content");
    {
        NerAtomicFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str()), 0);
        ASSERT_EQ(::write(writer.Fd(), "new ", 4), 4);
        ASSERT_EQ(::write(writer.Fd(), "pieces", 6), 6);
        EXPECT_EQ(ReadFile(path), "old content") << "the name keeps its old content until the commit";
        EXPECT_EQ(Names(dir.Path()).size(), 2u);
        NerAtomicStep step = NerAtomicStep::Put;
        ASSERT_EQ(writer.Commit(&step), 0);
        EXPECT_EQ(step, NerAtomicStep::None);
        EXPECT_EQ(writer.Fd(), -1);
    }
    EXPECT_EQ(ReadFile(path), "new pieces");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"copy"});

    // Abandoned, or destroyed before the commit: the name stays, the temporary file goes.
    {
        NerAtomicFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str()), 0);
        ASSERT_EQ(::write(writer.Fd(), "half", 4), 4);
    }
    {
        NerAtomicFileWriter writer;
        ASSERT_EQ(writer.Begin(path.c_str()), 0);
        writer.Abandon();
        EXPECT_EQ(writer.Commit(), EBADF) << "nothing left to commit";
    }
    EXPECT_EQ(ReadFile(path), "new pieces");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"copy"});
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

} // namespace
