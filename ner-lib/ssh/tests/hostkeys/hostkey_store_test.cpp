// The host-key store in the user's hive of the registry stand-in, and the fingerprint a pin
// names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ssh/hostkeys/hostkey-store.h"
#include "ssh/tests/support/ssh_client_util.h"

namespace {

// The lookups and saves depend on their order. The first lookup needs a store without this host,
// and those after the first save are measured against that one entry.
TEST(HostKeyStore, KeysAreKeptPerHostPortAndType) {
    sshtest::HostKeyStoreRoot root;
    EXPECT_EQ(hostkey_store_lookup("example", 22, "rsa2", "0x23,0x99"), HOSTKEY_UNKNOWN);
    ASSERT_TRUE(hostkey_store_save("example", 22, "rsa2", "0x23,0x99"));
    EXPECT_EQ(hostkey_store_lookup("example", 22, "rsa2", "0x23,0x99"), HOSTKEY_MATCH);
    // Host, port and type fit the saved entry and only the last digit differs (0x98 against 0x99),
    // so the answer is a change, not an unknown key.
    EXPECT_EQ(hostkey_store_lookup("example", 22, "rsa2", "0x23,0x98"), HOSTKEY_CHANGED);
    EXPECT_EQ(hostkey_store_lookup("example", 2222, "rsa2", "0x23,0x98"), HOSTKEY_UNKNOWN);
    EXPECT_EQ(hostkey_store_lookup("other", 22, "rsa2", "0x23,0x98"), HOSTKEY_UNKNOWN);
    // Another type of the same host and port is a change, not an unknown key.
    EXPECT_EQ(hostkey_store_lookup("example", 22, "dss", "0x1,0x2,0x3,0x4"), HOSTKEY_CHANGED);
    EXPECT_EQ(hostkey_store_lookup("example", 22, "rsa", "1024,37,99"), HOSTKEY_CHANGED);
    // The type differs from the saved one, so a match is impossible here. Getting a change rather
    // than an unknown key is what shows that the entry was found despite the capitals.
    EXPECT_EQ(hostkey_store_lookup("EXAMPLE", 22, "dss", "0x1"), HOSTKEY_CHANGED) << "host names ignore case";
    // A port that ends like another is another port.
    EXPECT_EQ(hostkey_store_lookup("example", 2, "dss", "0x1"), HOSTKEY_UNKNOWN);
    // Saving again under the same host, port and type replaces the value: 0x98 was a change above
    // and matches now.
    ASSERT_TRUE(hostkey_store_save("example", 22, "rsa2", "0x23,0x98"));
    EXPECT_EQ(hostkey_store_lookup("example", 22, "rsa2", "0x23,0x98"), HOSTKEY_MATCH);
}

TEST(HostKeyStore, LivesInTheUsersHiveAndIsTheUsersAlone) {
    sshtest::HostKeyStoreRoot root;
    ASSERT_TRUE(hostkey_store_save("[::1]", 22, "rsa2", "0x23,0x99"));
    // Without this flag, a walk that met no store file would pass with no permission checked.
    bool found = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.Path())) {
        // The file is recognised by two names together, its own and that of the directory holding
        // it, so the .values files of other keys are passed over.
        if (e.path().filename() != ".values" || e.path().parent_path().filename() != "SshHostKeys")
            continue;
        found = true;
        struct stat st;
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        // The mask keeps the group and other bits: mode 0600 gives 0 and passes, 0640 leaves 040
        // and fails.
        EXPECT_EQ(st.st_mode & 0077, 0u) << e.path();
    }
    EXPECT_TRUE(found) << "no SshHostKeys key under " << root.Path();
}

TEST(HostKeyFingerprint, IsSha256InUnpaddedBase64) {
    // The SHA-256 of "abc" is ba7816bf...; its Base64 is "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=".
    char out[96];
    // The length of 3 leaves out the literal's closing zero. The 32 digest bytes become 43
    // characters, so with the 7 of the prefix and the terminator 51 of the 96 bytes are used.
    hostkey_sha256_fingerprint(reinterpret_cast<const unsigned char*>("abc"), 3, out);
    EXPECT_STREQ(out, "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
    EXPECT_TRUE(hostkey_fingerprint_matches(out, out));
    // A pin may write the prefix in small letters and keep the Base64 padding, or, as in the next
    // check, leave the prefix out.
    EXPECT_TRUE(hostkey_fingerprint_matches("sha256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", out));
    EXPECT_TRUE(hostkey_fingerprint_matches("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0", out));
    // The last of 43 characters carries four digest bits and two spare ones, and "0" and "1"
    // differ just in a spare bit. The pin is refused all the same, so a comparison that decoded
    // both sides and dropped the spare bits would fail here.
    EXPECT_FALSE(hostkey_fingerprint_matches("SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa1", out));
    // Neither the right beginning of a fingerprint nor an empty one after the prefix may count as
    // a match.
    EXPECT_FALSE(hostkey_fingerprint_matches("SHA256:ungWv48Bz", out));
    EXPECT_FALSE(hostkey_fingerprint_matches("SHA256:", out));
}

} // namespace
