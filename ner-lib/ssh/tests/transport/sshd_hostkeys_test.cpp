// The host-key check against sshd: first contact stores the key, the next connection goes on
// quietly, a changed key or another type is refused with the store unchanged, a pinned
// fingerprint decides before the store, a server whose only key is an Ed25519 or an ECDSA key
// is reached and checked alike, and a check that answers later holds what arrives meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssh/hostkeys/hostkey-store.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::TestConnection;

// One connection to the server up to NEWKEYS or its end; the login status it left.
struct Outcome {
    bool newKeys;
    int status;
    bool aborted; // ended quietly at the host-key check
    std::string error;
    std::string shown;
    std::string stored; // the stored key's fingerprint when it differed from the shown one
};

Outcome Connect(sshtest::PrivateSshd& sshd, const char* pin = nullptr) {
    TestConnection c;
    if (pin)
        std::strcpy(c.link.pinned_fingerprint, pin);
    EXPECT_TRUE(c.Connect(sshd.Port()));
    Outcome o;
    o.newKeys = c.RunToNewKeys();
    o.status = c.link.login_status;
    o.aborted = c.HasEvent("Disconnected: User aborted at host key verification");
    o.error = c.errorText;
    o.shown = c.link.shown_fingerprint;
    o.stored = c.link.stored_fingerprint;
    return o;
}

// The fingerprint of what the store holds for the server, as the refusals tell it.
std::string StoredFingerprint(const sshtest::PrivateSshd& sshd, const char* type = "rsa2") {
    char out[96];
    return hostkey_store_stored_fingerprint("127.0.0.1", sshd.Port(), type, out) ? out : "(none)";
}

// The values file of the store's key, as the registry stand-in keeps it.
std::string StoreFile(const sshtest::HostKeyStoreRoot& store) {
    return testutil::ReadAll(
        store.Path() + "/registry/HKEY_CURRENT_USER/Software/Nerin Systems/Korvelan/SshHostKeys/.values");
}

TEST(SshdHostKeys, FirstContactStoresTheKeyAndTheNextGoesOnQuietly) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    sshd.AddHostKey("rsa", 2048);
    ASSERT_TRUE(sshd.Start());
    Outcome first = Connect(sshd);
    EXPECT_TRUE(first.newKeys) << first.error;
    EXPECT_EQ(first.status, SSH_LOGIN_HOSTKEY_STORED);
    // What was stored reads back as the key ssh-keygen reads in the server's file.
    EXPECT_EQ(first.shown, sshd.Key("rsa")->Fingerprint());
    EXPECT_EQ(StoredFingerprint(sshd), sshd.Key("rsa")->Fingerprint());
    Outcome second = Connect(sshd);
    EXPECT_TRUE(second.newKeys) << second.error;
    EXPECT_EQ(second.status, SSH_LOGIN_NOTHING);
}

TEST(SshdHostKeys, ARegeneratedKeyIsRefusedAndTheStoreKeepsTheOldOne) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    sshd.AddHostKey("rsa", 2048);
    ASSERT_TRUE(sshd.Start());
    ASSERT_TRUE(Connect(sshd).newKeys);
    const int port = sshd.Port();
    const std::string before = StoreFile(store);
    ASSERT_FALSE(before.empty());
    const std::string old = sshd.Key("rsa")->Fingerprint();

    sshd.AddHostKey("rsa", 2048); // made anew
    ASSERT_TRUE(sshd.Start());
    ASSERT_EQ(sshd.Port(), port);
    Outcome o = Connect(sshd);
    EXPECT_FALSE(o.newKeys);
    EXPECT_EQ(o.status, SSH_LOGIN_HOSTKEY_CHANGED);
    EXPECT_TRUE(o.aborted);
    // The refusal can tell both keys.
    EXPECT_EQ(o.stored, old);
    EXPECT_EQ(o.shown, sshd.Key("rsa")->Fingerprint());
    EXPECT_EQ(StoreFile(store), before);
    // Still refused the next time: nothing was learnt from the refusal.
    EXPECT_EQ(Connect(sshd).status, SSH_LOGIN_HOSTKEY_CHANGED);
}

TEST(SshdHostKeys, OnlyAnotherKeyTypeOfferedIsAChange) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    sshd.AddHostKey("rsa", 2048);
    ASSERT_TRUE(sshd.Start());
    ASSERT_TRUE(Connect(sshd).newKeys);

    const int port = sshd.Port();
    const std::string before = StoreFile(store);
    sshd.ClearHostKeys();
    sshd.AddHostKey("dsa");
    ASSERT_TRUE(sshd.Start({"HostKeyAlgorithms ssh-dss"}));
    ASSERT_EQ(sshd.Port(), port);
    Outcome o = Connect(sshd);
    EXPECT_FALSE(o.newKeys);
    EXPECT_EQ(o.status, SSH_LOGIN_HOSTKEY_CHANGED);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(StoreFile(store), before) << "the DSA key was not stored beside the RSA one";
}

TEST(SshdHostKeys, APinnedFingerprintDecidesBeforeTheStore) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    const sshtest::HostKey& key = sshd.AddHostKey("rsa", 2048);
    const std::string fingerprint = key.Fingerprint();
    ASSERT_EQ(fingerprint.compare(0, 7, "SHA256:"), 0) << fingerprint;
    ASSERT_TRUE(sshd.Start());

    // Another pin on first contact: refused, the key shown as ssh-keygen prints it, nothing stored.
    const std::string wrong = "SHA256:" + std::string(43, 'A');
    Outcome refused = Connect(sshd, wrong.c_str());
    EXPECT_FALSE(refused.newKeys);
    EXPECT_EQ(refused.status, SSH_LOGIN_HOSTKEY_NOT_PINNED);
    EXPECT_EQ(refused.shown, fingerprint);
    EXPECT_EQ(hostkey_store_lookup("127.0.0.1", sshd.Port(), "rsa2", "x"), HOSTKEY_UNKNOWN);

    // The right pin: accepted and stored on first contact.
    Outcome pinned = Connect(sshd, fingerprint.c_str());
    EXPECT_TRUE(pinned.newKeys) << pinned.error;
    EXPECT_EQ(pinned.status, SSH_LOGIN_HOSTKEY_STORED);
    EXPECT_EQ(Connect(sshd, fingerprint.c_str()).status, SSH_LOGIN_NOTHING);

    // Another pin later, with the key stored: refused all the same.
    Outcome later = Connect(sshd, wrong.c_str());
    EXPECT_FALSE(later.newKeys);
    EXPECT_EQ(later.status, SSH_LOGIN_HOSTKEY_NOT_PINNED);
    EXPECT_EQ(later.shown, fingerprint);
}

// After a legitimate re-key the user gives the new key's fingerprint: it replaces the key learned
// at first contact, also one of another type, and later connections need no pin for it.
TEST(SshdHostKeys, APinnedKeyReplacesTheLearnedOne) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    sshd.AddHostKey("rsa", 2048);
    ASSERT_TRUE(sshd.Start());
    const int port = sshd.Port();
    const std::string learned = sshd.Key("rsa")->Fingerprint();
    ASSERT_EQ(Connect(sshd).status, SSH_LOGIN_HOSTKEY_STORED);

    sshd.AddHostKey("rsa", 2048);
    ASSERT_TRUE(sshd.Start());
    ASSERT_EQ(sshd.Port(), port);
    const std::string rekeyed = sshd.Key("rsa")->Fingerprint();
    ASSERT_EQ(Connect(sshd).status, SSH_LOGIN_HOSTKEY_CHANGED);
    Outcome o = Connect(sshd, rekeyed.c_str());
    EXPECT_TRUE(o.newKeys) << o.error;
    EXPECT_EQ(o.status, SSH_LOGIN_HOSTKEY_REPLACED);
    EXPECT_EQ(o.stored, learned);
    EXPECT_EQ(StoredFingerprint(sshd), rekeyed);
    Outcome after = Connect(sshd);
    EXPECT_TRUE(after.newKeys) << after.error;
    EXPECT_EQ(after.status, SSH_LOGIN_NOTHING) << "the replaced key is the stored one now";

    // A key of another type replaces every key of the host and port.
    sshd.ClearHostKeys();
    sshd.AddHostKey("dsa");
    ASSERT_TRUE(sshd.Start({"HostKeyAlgorithms ssh-dss"}));
    ASSERT_EQ(sshd.Port(), port);
    const std::string dss = sshd.Key("dsa")->Fingerprint();
    Outcome refused = Connect(sshd);
    EXPECT_EQ(refused.status, SSH_LOGIN_HOSTKEY_CHANGED);
    EXPECT_EQ(refused.stored, rekeyed) << "the stored key of the other type is told";
    o = Connect(sshd, dss.c_str());
    EXPECT_TRUE(o.newKeys) << o.error;
    EXPECT_EQ(o.status, SSH_LOGIN_HOSTKEY_REPLACED);
    EXPECT_EQ(StoredFingerprint(sshd, "dss"), dss);
    EXPECT_EQ(StoreFile(store).find("rsa2@"), std::string::npos) << StoreFile(store);
    EXPECT_EQ(Connect(sshd).status, SSH_LOGIN_NOTHING);
    // The pin of a key the server does not have still refuses, whatever is stored.
    EXPECT_EQ(Connect(sshd, learned.c_str()).status, SSH_LOGIN_HOSTKEY_NOT_PINNED);
    EXPECT_EQ(StoredFingerprint(sshd, "dss"), dss);
}

// A server whose only host key is an Ed25519 or an ECDSA key is reached: its key is stored at
// first contact as ssh-keygen reads it, the next connection goes on quietly, and a new key of
// the kind is refused naming both.
TEST(SshdHostKeys, AServerWithOnlyEd25519OrEcdsaIsReachedAndChecked) {
    struct Case {
        const char* type;
        int bits;
        const char* stored; // the type the store keeps the key under
    };
    const Case cases[] = {{"ed25519", 0, "ssh-ed25519"},
                          {"ecdsa", 256, "ecdsa-sha2-nistp256"},
                          {"ecdsa", 384, "ecdsa-sha2-nistp384"},
                          {"ecdsa", 521, "ecdsa-sha2-nistp521"}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.stored);
        sshtest::HostKeyStoreRoot store;
        sshtest::PrivateSshd sshd;
        sshd.ClearHostKeys();
        sshd.AddHostKey(cs.type, cs.bits);
        ASSERT_TRUE(sshd.Start());
        Outcome first = Connect(sshd);
        EXPECT_TRUE(first.newKeys) << first.error;
        EXPECT_EQ(first.status, SSH_LOGIN_HOSTKEY_STORED);
        EXPECT_EQ(first.shown, sshd.Key(cs.type)->Fingerprint());
        EXPECT_EQ(StoredFingerprint(sshd, cs.stored), sshd.Key(cs.type)->Fingerprint());
        Outcome second = Connect(sshd);
        EXPECT_TRUE(second.newKeys) << second.error;
        EXPECT_EQ(second.status, SSH_LOGIN_NOTHING);

        const std::string old = sshd.Key(cs.type)->Fingerprint();
        const int port = sshd.Port();
        sshd.AddHostKey(cs.type, cs.bits); // made anew
        ASSERT_TRUE(sshd.Start());
        ASSERT_EQ(sshd.Port(), port);
        Outcome changed = Connect(sshd);
        EXPECT_FALSE(changed.newKeys);
        EXPECT_EQ(changed.status, SSH_LOGIN_HOSTKEY_CHANGED);
        EXPECT_EQ(changed.stored, old);
        EXPECT_EQ(changed.shown, sshd.Key(cs.type)->Fingerprint());
    }
}

// A check that answers later: sshd's NEWKEYS comes in while the answer is pending; it is held and
// taken once the answer is given.
struct Deferred {
    ssh_answer_fn answer = nullptr;
    void* ctx = nullptr;
};
Deferred g_deferred;

int LaterCheck(sftp_ssh_link*, void*, const char*, int, const char*, const char*, const char*,
               const unsigned char*, int, ssh_answer_fn answer, void* ctx) {
    g_deferred.answer = answer;
    g_deferred.ctx = ctx;
    return -1;
}

TEST(SshdHostKeys, AnAnswerThatComesLaterFindsTheHeldPacketsInOrder) {
    sshtest::HostKeyStoreRoot store;
    sshtest::PrivateSshd sshd;
    ASSERT_TRUE(sshd.Start());
    TestConnection c;
    c.link.host_key = LaterCheck;
    g_deferred = {};
    ASSERT_TRUE(c.Connect(sshd.Port()));
    ASSERT_TRUE(c.RunUntil([&] { return g_deferred.answer != nullptr; })) << c.errorText;
    ssh_conn* ssh = c.ssh();
    EXPECT_EQ(ssh->frozen, 1);
    // sshd sends NEWKEYS right behind its reply: it arrives while frozen and is held.
    ASSERT_TRUE(c.RunUntil([&] { return byte_chain_size(&ssh->queued_incoming_data) > 0; })) << c.errorText;
    EXPECT_FALSE(c.started);
    g_deferred.answer(g_deferred.ctx, 1);
    EXPECT_TRUE(c.started) << "the held NEWKEYS finished the exchange";
    EXPECT_EQ(ssh->frozen, 0);
    EXPECT_EQ(byte_chain_size(&ssh->queued_incoming_data), 0u);
    ASSERT_TRUE(c.Send(sshtest::ServiceRequestPacket()));
    EXPECT_TRUE(c.RunUntil([&] { return c.CountReceived(SSH2_MSG_SERVICE_ACCEPT) > 0; })) << c.errorText;
}

} // namespace
