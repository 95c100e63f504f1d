// The server half of SCRAM-SHA-256: the RFC 7677 example, then the faults a client or an
// eavesdropper can cause, each from a state the exchange really reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr-server/core/scram.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using sockettest::S;

// The strings depend on one another. The r= value in kServerFirst and kClientFinal is the nonce
// sent here followed by kServerNonce, and the proof and server signature are computed over the
// exchanged messages, so changing one string breaks the checks on the others.
const char* const kClientFirst = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
const char* const kServerNonce = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
const char* const kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
const char* const kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const char* const kServerSignature = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// The server side gets just server and stored, through ScramSetUserInfo. The client key is needed
// to compute a proof, so only ClientFinal reads it.
struct Keys {
    CStringA salted, client, stored, server;
};

// A helper that returns a value cannot use ASSERT, so a failed derivation is reported here and the
// test goes on with whatever the keys then hold.
Keys Derive(int32_t method, const char* password, const CStringA& salt, int32_t iterations) {
    Keys k;
    EXPECT_TRUE(ScramDeriveKeys(method, password, salt, iterations, k.salted, k.client, k.stored, k.server));
    return k;
}

// The state after the example's server-first message, with the keys of "pencil".
ScramServerState AfterServerFirst(Keys* pKeys = nullptr) {
    ScramServerState state;
    DWORD eErr = 0;
    CStringW sErr;
    // The client's first message has to be taken before the server's is built, because the
    // combined nonce starts with the client's part.
    EXPECT_TRUE(ScramServerStep(state, kClientFirst, eErr, sErr)) << S(sErr);
    const CStringA salt = NerBase64Decode(CStringA("W22ZaJ0SNY7soEsUEjb6gQ=="));
    const Keys keys = Derive(kScramSha256, "pencil", salt, 4096);
    // The server key comes before the stored key. Both are 32-byte strings of the same type, so
    // swapping them would compile and show up only as failed proofs.
    ScramSetUserInfo(state, kScramSha256, salt, 4096, keys.server, keys.stored);
    // This is more than a check: building the message also moves the state to
    // enServerFirstMessageSent, from which a client-final message is accepted.
    EXPECT_EQ(std::string(ScramBuildServerFirst(state, kServerNonce).GetString()), kServerFirst);
    if (pKeys != nullptr)
        *pKeys = keys;
    return state;
}

// The client's final message for the nonce, proved with the client key (as the client computes it).
CStringA ClientFinal(const ScramServerState& state, const CStringA& nonce, const Keys& keys) {
    const CStringA withoutProof = "c=biws,r=" + nonce;
    // Both sides must join the same three parts with commas: the client's first message without
    // its header, the server's first message, and the final message up to its proof. One differing
    // byte gives another signature.
    const CStringA authMessage = state.m_sClientFirstBare + "," + state.m_sServerFirst + "," + withoutProof;
    const CStringA signature = ScramHmac(state, keys.stored, authMessage);
    // The proof is the client key XORed with the signature. The server XORs the signature out
    // again and compares the hash of the recovered key with the stored key, so the client key
    // itself is never sent. The loop relies on the signature being at least as long as the key.
    CStringA proof = keys.client;
    for (int i = 0; i < proof.GetLength(); ++i)
        proof.SetAt(i, static_cast<char>(proof[i] ^ signature[i]));
    return withoutProof + ",p=" + NerBase64Encode(proof);
}

TEST(Scram, TheRfc7677ExampleVerifiesAndItsServerSignatureMatches) {
    Keys keys;
    ScramServerState state = AfterServerFirst(&keys);
    EXPECT_EQ(std::string(ScramGetUserName(state).GetString()), "user");
    EXPECT_EQ(std::string(state.m_sClientFirstBare.GetString()), "n=user,r=rOprNGfwEbeRWgbNEkqO");
    DWORD eErr = 0;
    CStringW sErr;
    // Taking the message and judging its proof are separate steps: this call succeeds for a
    // well-formed proof even if it is wrong, and the state shows a verified client only after
    // ScramServerVerifyProof.
    ASSERT_TRUE(ScramServerStep(state, kClientFinal, eErr, sErr)) << S(sErr);
    EXPECT_EQ(state.m_nState, enClientFinalMessageReceived);
    ASSERT_TRUE(ScramServerVerifyProof(state, eErr, sErr)) << S(sErr);
    EXPECT_EQ(state.m_nState, enClientProofVerified);
    // The server signature of the example proves the AuthMessage was built as the client built it.
    EXPECT_EQ(std::string(NerBase64Encode(ScramHmac(state, keys.server, state.m_sAuthMessage)).GetString()),
              kServerSignature);
}

TEST(Scram, UserNamesDecodeOnlyTheTwoEscapes) {
    // "a=3Db=2Cc" becomes "a=b,c". An equals sign that starts neither escape stays as it is, also
    // where the name ends too early for a whole escape, as in "tail=2" and "=".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a=3Db=2Cc", "a=b,c"}, {"=3D=2C", "=,"}, {"x=41", "x=41"}, {"tail=2", "tail=2"}, {"=", "="},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(std::string(ScramDecodeUserName(in).GetString()), out) << in;
}

TEST(Scram, ServerFirstCarriesTheMethodsOptionAndASanitisedNonce) {
    struct Case {
        int32_t method;
        const char* nonce;
        const char* expected;
    };
    // The client's nonce is "C" throughout, so "S" gives "r=CS". In the last case five bytes go in
    // and five characters come out: the comma turns into "~", 0x01 into "E" and 0xff into "C".
    const Case cases[] = {
        {kScramSha256, "S1_-Ab", "r=CS1_-Ab,s=c2FsdA==,i=4096"},
        {kScramSha256Pbkdf2Md5, "S", "r=CS,s=c2FsdA==,i=4096,o=pwdMD5"},
        {kScramSha256Pbkdf2Sha512, "S", "r=CS,s=c2FsdA==,i=4096,o=s256ps512"},
        // A comma would end the attribute, a control or high byte is no nonce character.
        {kScramSha256, "a,b\x01\xff", "r=Ca~bEC,s=c2FsdA==,i=4096"},
    };
    for (const Case& c : cases) {
        ScramServerState state;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(ScramServerStep(state, "n,,n=u,r=C", eErr, sErr));
        // The two keys do not appear in the server's first message, so filler bytes are enough
        // here.
        ScramSetUserInfo(state, c.method, "salt", 4096, CStringA('k', 32), CStringA('s', 32));
        EXPECT_EQ(std::string(ScramBuildServerFirst(state, c.nonce).GetString()), c.expected) << c.method;
        EXPECT_EQ(state.m_nState, enServerFirstMessageSent);
    }
}

TEST(Scram, FaultsLeaveTheStateTheExchangeNeeds) {
    const std::string goodNonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    const std::string goodProof = "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
    struct Case {
        const char* name;
        bool fresh;                  // a fresh state rather than the example's after server-first
        std::vector<std::string> before; // client-final messages that must be taken first
        std::string message;         // empty: the proof check without a message
        bool verify;                 // check the proof after the message
        const char* text;
        int32_t stateAfter;
    };
    // Malformed or out-of-turn input ends in enFailed, but a nonce mismatch leaves
    // enServerFirstMessageSent, the state from which the genuine message is taken. A rejected
    // proof is final: even the right proof is then refused. A 31-byte proof is valid Base64, so it
    // passes the step and fails only when verified.
    const std::vector<Case> cases = {
        {"client-final to a fresh state", true, {}, "c=biws,r=x," + goodProof, false, "SCRAM Auth: reauth",
         enNotStarted},
        {"p not Base64", false, {}, "c=biws,r=" + goodNonce + ",p=dHzb*apW", false,
         "SCRAM Auth: bad request - bad base64 encoding", enFailed},
        {"neither first nor final", false, {}, "c=biws,x=1", false, "SCRAM Auth: bad request", enFailed},
        {"n and p together", false, {}, "n=user,r=a," + goodProof, false, "SCRAM Auth: bad request", enFailed},
        {"nonce of another server", false, {}, "c=biws,r=rOprNGfwEbeRWgbNEkqOforged," + goodProof, false,
         "SCRAM Auth: server nonce mismatch", enServerFirstMessageSent},
        {"proof of 31 bytes", false, {}, "c=biws,r=" + goodNonce + ",p=" + NerBase64Encode(CStringA('x', 31)).GetString(),
         true, "SCRAM Auth: signature length mismatch", enFailed},
        {"wrong proof", false, {}, "c=biws,r=" + goodNonce + ",p=" + NerBase64Encode(CStringA('x', 32)).GetString(),
         true, "Wrong password", enClientProofRejected},
        {"another try after a wrong proof", false,
         {"c=biws,r=" + goodNonce + ",p=" + NerBase64Encode(CStringA('x', 32)).GetString()},
         "c=biws,r=" + goodNonce + "," + goodProof, false, "SCRAM Auth: protocol error", enClientProofRejected},
        {"the proved message again", false, {"c=biws,r=" + goodNonce + "," + goodProof},
         "c=biws,r=" + goodNonce + "," + goodProof, false, "SCRAM Auth: replayed request", enClientProofVerified},
        {"proof check out of turn", false, {}, "", true, "SCRAM Auth: unexpected request", enFailed},
    };
    for (const Case& c : cases) {
        ScramServerState state = c.fresh ? ScramServerState() : AfterServerFirst();
        DWORD eErr = 0;
        CStringW sErr;
        for (const std::string& m : c.before) {
            EXPECT_TRUE(ScramServerStep(state, m.c_str(), eErr, sErr)) << c.name;
            // The result is ignored because one case brings in a wrong proof on purpose, to reach
            // enClientProofRejected.
            ScramServerVerifyProof(state, eErr, sErr);
        }
        // Clearing both keeps an error left by the preceding messages from passing for the one
        // under test.
        eErr = 0;
        sErr.Empty();
        bool ok = true;
        if (!c.message.empty())
            ok = ScramServerStep(state, c.message.c_str(), eErr, sErr);
        // With an empty message ok is still true, so the proof check runs on a state that has
        // received no final message.
        if (ok && c.verify)
            ok = ScramServerVerifyProof(state, eErr, sErr);
        EXPECT_FALSE(ok) << c.name;
        // The code is the same for each of these faults; only the text tells them apart.
        EXPECT_EQ(eErr, 2u) << c.name;
        EXPECT_EQ(S(sErr), c.text) << c.name;
        EXPECT_EQ(state.m_nState, c.stateAfter) << c.name;
    }
}

TEST(Scram, AVerifiedClientProvesAgainOnlyUnderARenewedClientNonce) {
    Keys keys;
    ScramServerState state = AfterServerFirst(&keys);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(ScramServerStep(state, kClientFinal, eErr, sErr));
    ASSERT_TRUE(ScramServerVerifyProof(state, eErr, sErr));

    // Only the client's part changes; the server's nonce has to stay at the end, or the message
    // fails as a nonce mismatch.
    const CStringA renewed = CStringA("another-client-part") + kServerNonce;
    // The proof still covers the first messages of the original exchange, as ClientFinal reads
    // them from the state; the new nonce enters through the final message alone.
    ASSERT_TRUE(ScramServerStep(state, ClientFinal(state, renewed, keys), eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(state.m_sClientNonce.GetString()), "another-client-part");
    EXPECT_TRUE(ScramServerVerifyProof(state, eErr, sErr)) << S(sErr);

    // Both proved messages are spent: neither the first nor the renewed one is taken again.
    EXPECT_FALSE(ScramServerStep(state, kClientFinal, eErr, sErr));
    EXPECT_EQ(S(sErr), "SCRAM Auth: replayed request");
    EXPECT_FALSE(ScramServerStep(state, ClientFinal(state, renewed, keys), eErr, sErr));
    EXPECT_EQ(S(sErr), "SCRAM Auth: replayed request");
    // Refusing a replay does not undo the verification already reached.
    EXPECT_EQ(state.m_nState, enClientProofVerified);
}

TEST(Scram, EachMethodVerifiesItsOwnPasswordOnly) {
    const CStringA salt = NerRandomBytes(16);
    for (int32_t method : {kScramSha256, kScramSha256Pbkdf2Md5, kScramSha256Pbkdf2Sha512}) {
        const Keys keys = Derive(method, "correct horse", salt, 1000);
        // The salted password is 64 bytes with the SHA-512 derivation, yet the stored and server
        // keys stay at 32.
        EXPECT_EQ(keys.salted.GetLength(), method == kScramSha256Pbkdf2Sha512 ? 64 : 32) << method;
        EXPECT_EQ(keys.stored.GetLength(), 32) << method;
        EXPECT_EQ(keys.server.GetLength(), 32) << method;
        // The second password differs in its last letter only. The server keeps the keys of the
        // right one in both rounds, while the client proves with those of the password tried.
        for (const char* password : {"correct horse", "correct horsf"}) {
            const Keys client = Derive(method, password, salt, 1000);
            ScramServerState state;
            DWORD eErr = 0;
            CStringW sErr;
            ASSERT_TRUE(ScramServerStep(state, "n,,n=bob,r=abc", eErr, sErr));
            ScramSetUserInfo(state, method, salt, 1000, keys.server, keys.stored);
            // The returned text is not needed, but the call is: it fills m_sServerFirst, which
            // ClientFinal signs, and fixes the nonce as "abc" plus "serverpart".
            ScramBuildServerFirst(state, "serverpart");
            ASSERT_TRUE(ScramServerStep(state, ClientFinal(state, "abcserverpart", client), eErr, sErr));
            const bool right = std::string(password) == "correct horse";
            EXPECT_EQ(ScramServerVerifyProof(state, eErr, sErr), right) << method << " " << password;
        }
    }
    // The MD5 method runs the key derivation over the password's MD5 in hexadecimal.
    const Keys md5 = Derive(kScramSha256Pbkdf2Md5, "pw", salt, 10);
    const Keys plain = Derive(kScramSha256, NerMd5Hex(CStringA("pw")).GetString(), salt, 10);
    EXPECT_TRUE(md5.stored == plain.stored);
}

} // namespace
