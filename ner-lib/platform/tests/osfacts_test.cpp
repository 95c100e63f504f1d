#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/osfacts.h"

namespace {

struct OsReleaseCase {
    const char* text;
    const char* name;
    const char* pretty;
    const char* versionId;
    const char* display;
};

TEST(OsFacts, OsReleaseValuesAndTheNameShown) {
    const OsReleaseCase cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux", "Debian GNU/Linux 12 (bookworm)", "12", "Debian GNU/Linux 12 (bookworm)"},
        // Bare and single-quoted values, comments, blank lines and lines without "=".
        {"# comment\n\nNAME=Fedora\nVERSION='39 (Server Edition)'\ngarbage\n", "Fedora", "", "",
         "Fedora 39 (Server Edition)"},
        // A backslash inside double quotes keeps the next character; the quote ends the value.
        {"NAME=\"A \\\"quoted\\\" name\" trailing\n", "A \"quoted\" name", "", "", "A \"quoted\" name"},
        // Only the id and its version: the name falls back to them.
        {"ID=alpine\nVERSION_ID=3.19.0\n", "", "", "3.19.0", "alpine 3.19.0"},
        // Nothing usable: the caller's fallback.
        {"=value\nFOO=bar\n", "", "", "", "Linux 6.1.0"},
        // CR LF line ends are trimmed.
        {"NAME=Arch Linux\r\nPRETTY_NAME=\"Arch Linux\"\r\n", "Arch Linux", "Arch Linux", "", "Arch Linux"},
    };
    for (const OsReleaseCase& c : cases) {
        NerOsRelease rel;
        NerParseOsRelease(c.text, rel);
        EXPECT_EQ(rel.sName, c.name) << c.text;
        EXPECT_EQ(rel.sPrettyName, c.pretty) << c.text;
        EXPECT_EQ(rel.sVersionId, c.versionId) << c.text;
        EXPECT_EQ(NerOsDisplayName(rel, "Linux 6.1.0"), c.display) << c.text;
    }
}

TEST(OsFacts, MissingOsReleaseFileFailsWithItsErrno) {
    NerOsRelease rel;
    int err = 0;
    EXPECT_FALSE(NerReadOsReleaseFile("/nonexistent-kr-os-release/os-release", rel, err));
    EXPECT_EQ(err, ENOENT);
}

struct KernelCase {
    const char* release;
    int major, minor, patch;
};

TEST(OsFacts, KernelReleaseNumbers) {
    const KernelCase cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"rc-6.1", 0, 0, 0},
    };
    for (const KernelCase& c : cases) {
        int major = -1, minor = -1, patch = -1;
        NerParseKernelRelease(c.release, major, minor, patch);
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(patch, c.patch) << c.release;
    }
}

TEST(OsFacts, KernelInfoIsUnamesAnswer) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    NerKernelInfo info;
    int err = -1;
    ASSERT_TRUE(NerReadKernelInfo(info, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(info.sSysName, u.sysname);
    EXPECT_EQ(info.sRelease, u.release);
    EXPECT_EQ(info.sMachine, u.machine);
    EXPECT_GE(info.nMajor, 3);
}

TEST(OsFacts, DisplayIsVisibleWhenEitherVariableIsSet) {
    EXPECT_TRUE(NerDisplayVisible(":0", nullptr));
    EXPECT_TRUE(NerDisplayVisible(nullptr, "wayland-0"));
    EXPECT_TRUE(NerDisplayVisible("", "wayland-0"));
    EXPECT_FALSE(NerDisplayVisible("", ""));
    EXPECT_FALSE(NerDisplayVisible(nullptr, nullptr));
}

struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
};

TEST(OsFacts, LanguageFollowsTheMessageLocaleOrder) {
    const LocaleCase cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en_US"},
        {"de_CH.UTF-8@euro", "fr_FR.UTF-8", "en_US.UTF-8", "de_CH"},
        {"", "fr_FR.UTF-8", "en_US.UTF-8", "fr_FR"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, nullptr, "POSIX", "C"},
        {nullptr, nullptr, "C.UTF-8", "C"},
        {nullptr, nullptr, nullptr, "C"},
    };
    for (const LocaleCase& c : cases)
        EXPECT_EQ(NerLocaleLanguage(c.lcAll, c.lcMessages, c.lang), c.language)
            << (c.lang ? c.lang : "(none)");
    EXPECT_EQ(NerLocaleLanguage(nullptr, nullptr, std::string(100, 'x').c_str()).size(), 60u);
}

TEST(OsFacts, EffectiveRootIsTheEffectiveUid) {
    EXPECT_EQ(NerIsEffectiveRoot(), ::geteuid() == 0);
}

} // namespace
