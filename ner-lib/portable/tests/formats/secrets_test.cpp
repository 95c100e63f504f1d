/*
 * Checks that an installation's secrets are made on first request, kept sealed in one key file and
 * refused when that file cannot be relied on. Each test builds a TestInstallation, asks for a
 * secret through the Secret helper and then inspects or alters the key file. Secrets already read
 * are remembered by the process, so a test that alters the file calls Reread before asking again.
 * The refusal tests look at both the error text and, in several cases, the file itself, which must
 * stay as it was found.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using testutil::U;

namespace {

// Returns the value whether or not the call succeeded, so a test that cares passes ok; error
// receives the message as UTF-8. Both pointers may be null.
std::string Secret(NerInstallSecret which, bool* ok = nullptr, std::string* error = nullptr) {
    CStringW value;
    DWORD eErr = 0;
    CStringW sErr;
    const bool got = NerGetInstallSecret(which, value, eErr, sErr);
    if (ok)
        *ok = got;
    if (error)
        *error = testutil::A(NerWideToUtf8(sErr));
    return testutil::A(NerWideToUtf8(value));
}

// An empty string passes, which is why the callers check the length separately.
bool AllOf(const std::string& s, bool digits) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9')))
            return false;
    return true;
}

// The mask keeps the permission bits plus setuid, setgid and sticky. The failure value 0xFFFF is
// above 07777 (0xFFF), so it can never equal a real mode.
unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

// Forgets what was read, as a program starting with the same profile does.
void Reread(const secretstest::TestInstallation& inst) {
    NerSetSecretsFolder(inst.Profile().W());
}

} // namespace

TEST(InstallSecrets, MadeAtFirstUseInAPrivateKeyFile) {
    secretstest::TestInstallation inst;
    EXPECT_EQ(U(NerGetSecretsKeyPath()), U(inst.Profile().W("install-secrets.key")));
    // Neither setting up the installation nor asking for the path creates the file; only the
    // request for a secret below does.
    EXPECT_NE(::access(inst.KeyFile().c_str(), F_OK), 0);
    bool ok = false;
    const std::string master = Secret(NerInstallSecret::MasterKey, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Mode(inst.KeyFile()), 0600u);
    const std::string folder = Secret(NerInstallSecret::FolderPassPhrase);
    const std::string settings = Secret(NerInstallSecret::SettingsPassPhrase);
    EXPECT_EQ(master.size(), 10u);
    EXPECT_TRUE(AllOf(master, true));
    EXPECT_EQ(folder.size(), 10u);
    EXPECT_TRUE(AllOf(folder, true));
    EXPECT_EQ(settings.size(), 18u);
    EXPECT_TRUE(AllOf(settings, false));
    EXPECT_NE(master, folder);

    // The file holds them sealed, never in the clear.
    const std::string file = testutil::ReadAll(inst.KeyFile());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(file.rfind("KrInstallSecrets 1\n", 0), 0u);
    EXPECT_EQ(file.find(master), std::string::npos);
    EXPECT_EQ(file.find(settings), std::string::npos);

    // Another program of the profile reads the same secrets.
    Reread(inst);
    EXPECT_EQ(Secret(NerInstallSecret::MasterKey), master);
    EXPECT_EQ(Secret(NerInstallSecret::SettingsPassPhrase), settings);
    // Reading must not seal the secrets again or rewrite the file: the bytes stay identical.
    EXPECT_EQ(testutil::ReadAll(inst.KeyFile()), file);
}

TEST(InstallSecrets, EachInstallationHasItsOwn) {
    std::string first, second;
    {
        // The first installation is gone before the second is set up, so the second must make its
        // own key and not carry over the remembered one.
        secretstest::TestInstallation inst;
        first = Secret(NerInstallSecret::MasterKey);
    }
    {
        secretstest::TestInstallation inst;
        second = Secret(NerInstallSecret::MasterKey);
    }
    EXPECT_EQ(first.size(), 10u);
    EXPECT_NE(first, second);
}

TEST(InstallSecrets, ProgramsStartingTogetherAgreeOnOneSet) {
    secretstest::TestInstallation inst;
    const int kChildren = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kChildren; ++i) {
        // No secret was requested before the children start, so they all begin without a key file
        // and may race to make it. Each child stores the key it got in a file of its own, and a
        // failed request shows as exit code 1.
        pids.push_back(platformtest::StartChild([&inst, i] {
            bool ok = false;
            const std::string master = Secret(NerInstallSecret::MasterKey, &ok);
            if (!ok)
                return 1;
            testutil::WriteAll(inst.Profile().Path("child-" + std::to_string(i)), master);
            return 0;
        }));
    }
    for (pid_t pid : pids)
        EXPECT_EQ(platformtest::WaitChild(pid), 0);
    // The parent asks for the first time only after all children have ended, so it reads the set
    // they left behind.
    const std::string master = Secret(NerInstallSecret::MasterKey);
    for (int i = 0; i < kChildren; ++i)
        EXPECT_EQ(testutil::ReadAll(inst.Profile().Path("child-" + std::to_string(i))), master);
}

TEST(InstallSecrets, RefusesAKeyFileOpenToOthers) {
    secretstest::TestInstallation inst;
    const std::string master = Secret(NerInstallSecret::MasterKey);
    // 0640 and 0660 open the file to the group and 0604 to others, so those are refused. 0700 adds
    // only an owner bit and is accepted.
    for (unsigned mode : {0640u, 0604u, 0660u, 0700u}) {
        SCOPED_TRACE(mode);
        const bool executableOnly = mode == 0700u;
        ASSERT_EQ(::chmod(inst.KeyFile().c_str(), mode), 0);
        // Without this the key remembered from the first request could be returned and the new
        // mode would go unnoticed.
        Reread(inst);
        bool ok = true;
        std::string error;
        const std::string got = Secret(NerInstallSecret::MasterKey, &ok, &error);
        if (executableOnly) {
            // Only group and others matter.
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(got, master);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("is open to other users"), std::string::npos) << error;
        EXPECT_EQ(Mode(inst.KeyFile()), mode) << "a refused key file is left as it is";
    }
}

TEST(InstallSecrets, RefusesAKeyFileOfAnotherOwner) {
    PLATFORMTEST_REQUIRE_ROOT("giving the key file to another user needs root");
    secretstest::TestInstallation inst;
    const std::string master = Secret(NerInstallSecret::MasterKey);
    // The test runs as root, whose id is 0, so 65534 is a different owner. The request above has
    // made the file that is given away here.
    ASSERT_EQ(::chown(inst.KeyFile().c_str(), 65534, 65534), 0);
    Reread(inst);
    bool ok = true;
    std::string error;
    Secret(NerInstallSecret::MasterKey, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    struct stat st;
    ASSERT_EQ(::stat(inst.KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the refused file is not replaced";
}

TEST(InstallSecrets, RefusesLinksDamageAndAMissingFolder) {
    {
        secretstest::TestInstallation inst;
        // The target exists and can be read, so the refusal comes from the link itself and not
        // from a missing file.
        testutil::WriteAll(inst.Profile().Path("elsewhere"), "x");
        ASSERT_EQ(::symlink(inst.Profile().Path("elsewhere").c_str(), inst.KeyFile().c_str()), 0);
        bool ok = true;
        std::string error;
        Secret(NerInstallSecret::MasterKey, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("is a link"), std::string::npos) << error;
    }
    {
        secretstest::TestInstallation inst;
        Secret(NerInstallSecret::MasterKey);
        std::string file = testutil::ReadAll(inst.KeyFile());
        // Half the size plus four lies past the 19-byte header line in any file of 30 bytes or
        // more.
        file[file.size() / 2 + 4] ^= 0x01; // one bit of the sealed text
        testutil::WriteAll(inst.KeyFile(), file);
        Reread(inst);
        bool ok = true;
        std::string error;
        Secret(NerInstallSecret::MasterKey, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(testutil::ReadAll(inst.KeyFile()), file) << "a damaged key file is never replaced";
        // Here the header line itself is missing. For the flipped bit only the failure is checked,
        // here the wording too.
        testutil::WriteAll(inst.KeyFile(), "no key file\n");
        Reread(inst);
        Secret(NerInstallSecret::MasterKey, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
    }
    {
        secretstest::TestInstallation inst;
        // A folder that does not exist makes the request fail; it is not created on the way.
        NerSetSecretsFolder(inst.Profile().W("no-such-folder"));
        bool ok = true;
        Secret(NerInstallSecret::MasterKey, &ok);
        EXPECT_FALSE(ok);
        // With no folder set there is no key path either, so the path is empty and the message
        // differs from that of a bad file.
        NerSetSecretsFolder(CStringW());
        std::string error;
        Secret(NerInstallSecret::MasterKey, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("No profile folder"), std::string::npos) << error;
        EXPECT_TRUE(NerGetSecretsKeyPath().IsEmpty());
    }
}

TEST(InstallSecrets, SealedForThisUserOnly) {
    secretstest::TestInstallation inst;
    const std::string master = Secret(NerInstallSecret::MasterKey);
    // Under another user's protected-data key (another platform root) the file does not open.
    {
        platformtest::PlatformRoot other("kr-other-user");
        Reread(inst);
        bool ok = true;
        std::string error;
        Secret(NerInstallSecret::MasterKey, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("Cannot unseal key file"), std::string::npos) << error;
    }
    // The original platform root is back once the inner scope ends. Getting the same key again
    // proves that the failed attempt neither replaced nor altered the file.
    Reread(inst);
    EXPECT_EQ(Secret(NerInstallSecret::MasterKey), master);
}
