/*
 * Exercises the factories that stack file, encryption and gzip layers, and the promise that a
 * rewrite replaces a file wholly or not at all. WriteFile and ReadBack run a whole stack from open
 * to end, so most tests compare only contents and error texts. The first tests pin down which
 * layer reports which failure. The later ones drop, fail or kill a rewrite for each entry of
 * kStackKinds and expect the old content, or after a kill possibly the complete new one.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "portable/tests/support/fileops_test_util.h"
#include "portable/tests/support/layers_test_util.h"
#include "portable/system/ner-fileinfo.h"

using layertest::Drain;
using layertest::SampleText;
using stream_test::T;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

// Stops at the first failing step, and the stack is released on return. If Close was not reached
// or failed, the file at path keeps what it had before.
bool WriteFile(const CStringW& path, bool gzip, const char* password, const std::string& plain, DWORD& err,
               CStringW& text) {
    CNerStreamPtr s;
    return NerOpenWriteStream(path, gzip, CStringA(password), s, err, text) &&
           s->PutStringA(testutil::Bytes(plain), err, text) && s->Close(err, text);
}

// compare clips to the length of s, so a string shorter than the prefix gives false and no
// exception.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(StreamFactories, PasswordStackRoundTripsAndRefusesOtherPasswords) {
    TempFolder dir("kr-sopen");
    const std::string plain = SampleText(70000);
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteFile(dir.W("state.gz"), true, "hunter2", plain, err, text)) << T(text);
    const std::string disk = ReadAll(dir.Path("state.gz"));
    // An 8-byte salt stands before whole 16-byte cipher blocks, so 8 bytes are left over.
    EXPECT_EQ(8u, disk.size() % 16);
    EXPECT_EQ(std::string::npos, disk.find("line 1 value")); // not in the clear

    CNerStreamPtr s;
    ASSERT_TRUE(NerOpenReadStream(dir.W("state.gz"), true, CStringA("hunter2"), s, err, text)) << T(text);
    EXPECT_TRUE(Drain(*s, err, text) == plain);
    EXPECT_EQ(NER::kNerStreamEnd, err) << T(text);
    EXPECT_TRUE(s->Close(err, text));

    // The salt comes first, so the gzip check meets random bytes.
    EXPECT_FALSE(NerOpenReadStream(dir.W("state.gz"), true, CStringA(), s, err, text));
    // s still held the stream closed above; a failed open must leave it empty and not hand back
    // the old one.
    EXPECT_FALSE(s);
    EXPECT_TRUE(StartsWith(T(text), "Cannot open ZIP file: ")) << T(text);

    // A wrong password is not noticed by the decryption itself. It shows when the gzip layer finds
    // no gzip header in the result, and the prefix about the password is added because one was
    // given.
    EXPECT_FALSE(NerOpenReadStream(dir.W("state.gz"), true, CStringA("hunter3"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_TRUE(StartsWith(T(text), "Likely a wrong decryption password: Cannot open ZIP file: ")) << T(text);
}

TEST(StreamFactories, PasswordWithoutCompressionIsRefused) {
    TempFolder dir("kr-sopen");
    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    EXPECT_FALSE(NerOpenWriteStream(dir.W("plain.tix"), false, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    EXPECT_EQ("NerOpenWriteStream: a password needs compression; refusing to write the file unencrypted",
              T(text));
    EXPECT_FALSE(NER::NerPathExists(dir.W("plain.tix"))); // nothing was written in the clear

    WriteAll(dir.Path("plain.tix"), "Key = value\n");
    // Cleared because the refused write above left the same code in err; the check below must see
    // the one set by this call.
    err = 0;
    EXPECT_FALSE(NerOpenReadStream(dir.W("plain.tix"), false, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
}

TEST(StreamFactories, PlainAndCompressedStacks) {
    TempFolder dir("kr-sopen");
    DWORD err = 0;
    CStringW text;
    ASSERT_TRUE(WriteFile(dir.W("jobs.tix"), false, "", "Key = value\n", err, text)) << T(text);
    EXPECT_EQ("Key = value\n", ReadAll(dir.Path("jobs.tix")));

    CNerStreamPtr s;
    EXPECT_FALSE(NerOpenReadStream(dir.W("jobs.tix"), true, CStringA(), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_EQ(NER::kNerStreamErr, err);
    // No password was given, so the text has no hint about one.
    EXPECT_EQ("Cannot open ZIP file: not ZIP file", T(text));

    ASSERT_TRUE(NerOpenReadStream(dir.W("jobs.tix"), false, CStringA(), s, err, text)) << T(text);
    EXPECT_EQ("Key = value\n", Drain(*s, err, text));

    // A missing file is the file stream's failure, with no prefix added.
    EXPECT_FALSE(NerOpenReadStream(dir.W("missing"), true, CStringA("pw"), s, err, text));
    EXPECT_FALSE(s);
    EXPECT_NE(0u, err);
    EXPECT_TRUE(StartsWith(T(text), "cannot open file ")) << T(text);

    // A file shorter than the salt fails in the encrypted layer, also without the prefix.
    WriteAll(dir.Path("short"), "12345");
    EXPECT_FALSE(NerOpenReadStream(dir.W("short"), true, CStringA("pw"), s, err, text));
    EXPECT_EQ("Truncated data", T(text));
}

namespace {

// The content of a file written by a stack, read back through a stack of the same kind.
std::string ReadBack(const CStringW& path, bool gzip, const char* password) {
    // A failure comes back as text starting with "<cannot", which equals none of the contents
    // written here, so one comparison in a test covers errors and wrong data alike.
    CNerStreamPtr s;
    DWORD err = 0;
    CStringW text;
    if (!NerOpenReadStream(path, gzip, CStringA(password), s, err, text))
        return "<cannot open: " + T(text) + ">";
    std::string content = Drain(*s, err, text);
    if (err != NER::kNerStreamEnd)
        return "<cannot read: " + T(text) + ">";
    return content;
}

// A count of 1 means that only the target file is there and no temporary file was left beside it.
size_t EntriesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// A password together with gzip false is not among the kinds, because the factory refuses to write
// that.
struct StackKind {
    const char* name;
    bool gzip;
    const char* password;
};
const StackKind kStackKinds[] = {{"plain", false, ""}, {"gzip", true, ""}, {"encrypted", true, "pw"}};

} // namespace

// A stack let go without Close never finished its write: the file keeps its old content, and
// the temporary file beside it goes.
TEST(StreamFactories, AStackLetGoWithoutCloseKeepsTheOldFile) {
    for (const StackKind& k : kStackKinds) {
        TempFolder dir("kr-sopen");
        const CStringW path = dir.W("settings");
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(WriteFile(path, k.gzip, k.password, "old settings\n", err, text)) << T(text);
        {
            // The inner scope destroys the stack before the checks. Without it the unfinished
            // write would still be open when the file is read back.
            CNerStreamPtr s;
            ASSERT_TRUE(NerOpenWriteStream(path, k.gzip, CStringA(k.password), s, err, text)) << T(text);
            ASSERT_TRUE(s->PutStringA(testutil::Bytes(SampleText(100000)), err, text));
        }
        EXPECT_EQ(ReadBack(path, k.gzip, k.password), "old settings\n") << k.name;
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << k.name;
    }
}

// A close that cannot put the file in place fails, and the old content stays.
TEST(StreamFactories, AFailedCloseKeepsTheOldFile) {
    for (const StackKind& k : kStackKinds) {
        TempFolder dir("kr-sopen");
        const CStringW path = dir.W("settings");
        DWORD err = 0;
        CStringW text;
        ASSERT_TRUE(WriteFile(path, k.gzip, k.password, "old settings\n", err, text)) << T(text);
        const std::string native = dir.Path("settings");
        // Only the rename involving the final path fails, with EIO; for every other call the hook
        // returns 0 and the call goes ahead. Data is thus written in full and the failure hits the
        // last step of Close.
        fileopstest::ScopedFileOpHook hook([&](NER::NerFileOpCall call, const std::string& at) {
            return call == NER::NerFileOpCall::Rename && at == native ? EIO : 0;
        });
        EXPECT_FALSE(WriteFile(path, k.gzip, k.password, "new settings\n", err, text)) << k.name;
        // The injected EIO must reach the caller, where it appears in the text as error 1117.
        EXPECT_NE(T(text).find("(error 1117)"), std::string::npos) << T(text);
        EXPECT_EQ(ReadBack(path, k.gzip, k.password), "old settings\n") << k.name;
        EXPECT_EQ(EntriesIn(dir.Path()), 1u) << k.name;
    }
}

// A settings file rewritten again and again by a child that is killed at a random moment: after
// every kill the file holds the old content or the new one, whole, never a part or a mix.
TEST(StreamFactories, AKillDuringARewriteLeavesTheOldOrTheNewContent) {
    // The two versions differ in their first line and in length, so a shortened or mixed file
    // equals neither.
    const std::string first = "first version\n" + SampleText(1 << 20);
    const std::string second = "second version\n" + SampleText((1 << 20) + 4321);
    // A fixed seed repeats the same delays on each run, though where a kill lands still depends on
    // scheduling.
    std::mt19937 random(20261219);
    for (int round = 0; round < 50; ++round) {
        const StackKind& k = kStackKinds[round % 3];
        TempFolder dir("kr-sopen");
        const CStringW path = dir.W("settings");
        DWORD err = 0;
        CStringW text;
        // Written before the fork, so a complete first version exists even if the child dies
        // before its first write.
        ASSERT_TRUE(WriteFile(path, k.gzip, k.password, first, err, text)) << T(text);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Starts with the second version and then alternates, so each rewrite changes the
            // content.
            for (unsigned i = 0;; ++i) {
                DWORD e = 0;
                CStringW t;
                // _exit leaves at once, without running the test program's exit handlers in the
                // child.
                if (!WriteFile(path, k.gzip, k.password, i % 2 == 0 ? second : first, e, t))
                    ::_exit(3);
            }
        }
        ::usleep(static_cast<useconds_t>(random() % 60000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting makes sure the child is gone before the file is read. kill also succeeds on a
        // child that has ended but was not yet waited for, so only the status tells whether the
        // signal stopped it.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
        // The folder's entries are not counted here, since a killed writer has no chance to remove
        // its temporary file.
        const std::string now = ReadBack(path, k.gzip, k.password);
        EXPECT_TRUE(now == first || now == second)
            << k.name << " round " << round << ": " << now.size() << " bytes: " << now.substr(0, 60);
    }
}
