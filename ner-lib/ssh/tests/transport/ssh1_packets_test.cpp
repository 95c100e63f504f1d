// SSH-1 packets: their layout and padding, compression, and against the scripted SSH-1 server
// of tools/test-peers/ssh1-script.py the framing, the CRC and the CRC compensation attack
// detector under each SSH-1 session cipher, with the transport messages and the stream faults.
//
// The SSH-1 login belongs to the layer above the transport; the test's own minimal one here
// sends the session key (RFC-less protocol 1.5: MD5 session id, two RSA layers) and switches the
// cipher on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/bignum/bignum.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/md5.h"
#include "ssh/keys/rsa.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/ssh_wire.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace {

using sshtest::Wire;

// Packets in order of arrival, as type and body. Record and TestSsh1Session are plain functions
// without an object to write to, hence a global. It outlives a test, so whoever counts entries
// must clear it first; Ssh1Peer::Start does so.
std::vector<std::pair<int, std::string>> g_got;

void Record(ssh_conn*, const unsigned char*, int, ssh_pkt* pkt) {
    // The body is copied with its explicit length, so zero bytes survive and the entry does not
    // depend on the packet's lifetime.
    if (pkt)
        g_got.emplace_back(pkt->type, std::string(reinterpret_cast<const char*>(pkt->body),
                                                  static_cast<size_t>(pkt->length)));
}

void ToSsh1PacketPhase(ssh_conn* ssh) {
    ssh->proto_version = 1;
    ssh->conn_state = SSH_STATE_CONNECTED;
    ssh->ssh_gotdata_crstate = 2;
    ssh->protocol = Record;
    ssh->s_rdpkt = ssh1_receive_packet;
    ssh1_dispatch_init(ssh);
}

// The caller owns the result: it either goes to ssh1_write_packet or is released with
// ssh_pkt_release.
ssh_pkt* Ssh1Packet(int type, const std::string& data) {
    ssh_pkt* pkt = ssh1_pkt_new(type);
    ssh_pkt_add_data(pkt, data.data(), static_cast<int>(data.size()));
    return pkt;
}

TEST(Ssh1Packets, PaddingEndsRightBeforeTheMessageNumber) {
    struct Case {
        int dataBytes;
        int pad;
        int wire;
    };
    // L = 1 + data + 4; padding = 8 - L % 8.
    const Case cases[] = {{3, 8, 20}, {8, 3, 20}, {0, 3, 12}, {11, 8, 28}};
    // With 3 data bytes L is 8, already a multiple of 8, and still gets a full 8 bytes of padding:
    // 4 + 8 + 8 = 20. With 8 data bytes L is 13, the padding is 3 and the total is again 20.
    // Padding is thus 1 to 8 bytes, never 0.
    for (const Case& c : cases) {
        Wire w;
        ToSsh1PacketPhase(w.Start());
        ssh_pkt* pkt = Ssh1Packet(16, std::string(static_cast<size_t>(c.dataBytes), 'd'));
        int offset = 0;
        const int n = ssh1_build_packet(w.ssh(), pkt, &offset);
        EXPECT_EQ(n, c.wire) << c.dataBytes;
        EXPECT_EQ(n, 4 + c.pad + 1 + c.dataBytes + 4);
        // The offset makes up for short padding: it is 0 for 8 bytes and 5 for 3, so the message
        // number sits at byte 12 of the buffer in each case.
        EXPECT_EQ(offset + 4 + c.pad, 12) << "the padding ends where the message number begins";
        ssh_pkt_release(pkt);
    }
}

TEST(Ssh1Packets, CompressedAndEncryptedPacketsReadBack) {
    Wire a, b;
    ToSsh1PacketPhase(a.Start());
    ToSsh1PacketPhase(b.Start());
    unsigned char key[32];
    // The largest value is 31 * 7 + 1 = 218, so nothing wraps and all 32 key bytes differ.
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    ssh1_start_cipher(a.ssh(), &ssh1_blowfish, key);
    ssh1_start_cipher(b.ssh(), &ssh1_blowfish, key);
    a.ssh()->ssh1_compression_on = b.ssh()->ssh1_compression_on = 1;
    a.ssh()->cs_comp_ctx = sshz_compress_new();
    b.ssh()->sc_comp_ctx = sshz_decompress_new();
    // Other tests append to the same list, and the count of three below holds only from an empty
    // start.
    g_got.clear();
    const std::string big(30000, 'z');
    for (const std::string& d : {std::string(), std::string("abc"), big})
        ssh1_write_packet(a.ssh(), Ssh1Packet(16, sshtest::Str(d)));
    ASSERT_TRUE(b.Feed(a.Sent(), 5)) << b.errorText;
    ASSERT_EQ(g_got.size(), 3u);
    EXPECT_EQ(g_got[2].first, 16);
    EXPECT_EQ(g_got[2].second, sshtest::Str(big));

    // Data the decompressor cannot read ends the connection.
    Wire c;
    // Only the receiving side has compression on. The other one writes its four bytes as they are
    // inside an otherwise well-formed packet, so the CRC holds and the decompressor is what
    // refuses them.
    ToSsh1PacketPhase(c.Start());
    c.ssh()->ssh1_compression_on = 1;
    c.ssh()->sc_comp_ctx = sshz_decompress_new();
    Wire d;
    ToSsh1PacketPhase(d.Start());
    ssh1_write_packet(d.ssh(), Ssh1Packet(0x78, std::string("\x01\x07\xff\xff", 4)));
    EXPECT_FALSE(c.Feed(d.Sent()));
    EXPECT_EQ(c.errorText, "Zlib decompression encountered invalid data");
}

TEST(Ssh1Packets, LengthsTheStreamCannotHoldAreRefused) {
    struct Case {
        uint32_t length;
        const char* text;
    };
    // The smallest valid length is 5, the message number and the CRC. 0x7ffffffb would need 5
    // bytes of padding, and the sum, 0x80000000, no longer fits a signed 32-bit int; 0xfffffff0
    // read as signed is -16. 262145 is one more than 256 * 1024.
    const Case cases[] = {
        {4, "Incoming packet length 4 is too small: the data stream is corrupt"},
        {0, "Incoming packet length 0 is too small: the data stream is corrupt"},
        {0x7ffffffbu, "Extremely large packet length from server suggests data stream corruption"},
        {0xfffffff0u, "Extremely large packet length from server suggests data stream corruption"},
        {262145, "Extremely large packet length from server suggests data stream corruption"},
    };
    for (const Case& c : cases) {
        Wire w;
        ToSsh1PacketPhase(w.Start());
        // Nothing but the length field is fed, so the refusal has to come before any body is
        // awaited.
        EXPECT_FALSE(w.Feed(sshtest::U32(c.length)));
        EXPECT_EQ(w.errorText, c.text);
    }
}

// --- against the scripted SSH-1 server -------------------------------------------------------

// The test's SSH-1 login: the session key under the server's two RSA keys, then the cipher.
struct Ssh1Login {
    // The number sent to the server and the algorithm switched on here must name the same cipher,
    // or the server's first encrypted answer is unreadable.
    int cipherType = 3;
    const ssh1_cipher_alg* cipher = &ssh1_3des;
    bool loggedIn = false;
    // 0 waits for PUBLIC_KEY, 1 for the answer to the session key.
    int state = 0;
};
Ssh1Login g_login;

// Reads one key at the packet's read position and moves past it, so two calls in a row yield the
// server key and then the host key. Returns null if the data does not parse; otherwise the caller
// frees the key.
rsa_key* ReadKey(ssh_pkt* pkt) {
    auto* key = static_cast<rsa_key*>(ssh_alloc(1, sizeof(rsa_key)));
    const int used =
        rsa1_read_public(pkt->body + pkt->savedpos, pkt->length - pkt->savedpos, key, nullptr, 0);
    if (used < 0) {
        ssh_free(key);
        return nullptr;
    }
    pkt->savedpos += used;
    return key;
}

std::string ModulusBytes(rsa_key* k) {
    std::string b(static_cast<size_t>(k->bytes), '\0');
    bignum_to_be_bytes(k->modulus, reinterpret_cast<unsigned char*>(b.data()), k->bytes);
    return b;
}

// Returning 0 waits for more packets; returning 1 ends the login, and the SUCCESS packet itself
// still reaches TestSsh1Session, which is why it is the first entry in g_got.
int TestSsh1Login(ssh_conn* ssh, const unsigned char*, int, ssh_pkt* pkt) {
    if (!pkt)
        return 0;
    if (g_login.state == 1) {
        g_login.loggedIn = pkt->type == SSH1_SMSG_SUCCESS;
        return g_login.loggedIn ? 1 : 0;
    }
    EXPECT_EQ(pkt->type, SSH1_SMSG_PUBLIC_KEY);
    const unsigned char* cookie = ssh_pkt_get_data(pkt, 8);
    rsa_key* server = ReadKey(pkt);
    rsa_key* host = ReadKey(pkt);
    if (!cookie || !server || !host) {
        ADD_FAILURE() << "PUBLIC_KEY does not parse";
        return 0;
    }
    unsigned char sid[16];
    // The session id hashes the host modulus before the server modulus, the reverse of their order
    // in the packet. Both sides must compute the same id, so the order matters.
    const std::string ids =
        ModulusBytes(host) + ModulusBytes(server) + std::string(reinterpret_cast<const char*>(cookie), 8);
    md5_digest(ids.data(), ids.size(), sid);
    unsigned char sessionKey[32];
    ssh_rand_bytes(&ssh->owner->random, sessionKey, sizeof sessionKey);
    // The smaller modulus encrypts first so that its result fits under the larger one. With equal
    // moduli the server key counts as the small one.
    rsa_key* small = bignum_compare(host->modulus, server->modulus) < 0 ? host : server;
    rsa_key* large = small == host ? server : host;
    // Sized for the outer layer because both encryptions work in place: with keys of 768 and 1024
    // bits the content grows from 32 to 96 and then 128 bytes.
    std::vector<unsigned char> buf(static_cast<size_t>(large->bytes));
    std::memcpy(buf.data(), sessionKey, 32);
    // Only the first 16 of the 32 bytes are mixed with the session id, and only in the copy;
    // sessionKey stays as drawn because the cipher is keyed with it.
    for (int i = 0; i < 16; ++i)
        buf[static_cast<size_t>(i)] ^= sid[i];
    EXPECT_EQ(rsa1_encrypt(buf.data(), 32, small, &ssh->owner->random), 1);
    EXPECT_EQ(rsa1_encrypt(buf.data(), small->bytes, large, &ssh->owner->random), 1);
    bignum_t value = bignum_from_be_bytes(buf.data(), large->bytes);
    const ssh1_item items[] = {ssh1_item_char(static_cast<unsigned char>(g_login.cipherType)),
                               ssh1_item_data(cookie, 8), ssh1_item_bignum(value), ssh1_item_int(0)};
    ssh1_send_list(ssh, SSH1_CMSG_SESSION_KEY, items, 4);
    bignum_free(value);
    rsa_free_key(server);
    rsa_free_key(host);
    // This must follow the send: SESSION_KEY itself travels unencrypted, and the server's answer
    // is the first packet under the cipher.
    ssh1_start_cipher(ssh, g_login.cipher, sessionKey);
    ssh_wipe(sessionKey, sizeof sessionKey);
    g_login.state = 1;
    return 0;
}

int TestSsh1Session(ssh_conn*, const unsigned char*, int, ssh_pkt* pkt) {
    if (pkt)
        g_got.emplace_back(pkt->type, std::string(reinterpret_cast<const char*>(pkt->body),
                                                  static_cast<size_t>(pkt->length)));
    return 0;
}

constexpr ssh_session_layer kSsh1Layer = {nullptr, TestSsh1Login, TestSsh1Session};

class Ssh1Peer : public ::testing::Test {
protected:
    // Can be called repeatedly in one test: the login state, the recorded packets, the peer and
    // the connection are all replaced. The layer and the protocol preference are set before
    // Connect, as they have to apply from the first byte.
    bool Start(const std::string& script, int cipherType = 3, const ssh1_cipher_alg* cipher = &ssh1_3des) {
        g_login = {};
        g_login.cipherType = cipherType;
        g_login.cipher = cipher;
        g_got.clear();
        m_peer = std::make_unique<sshtest::PythonPeer>();
        std::string error;
        if (!m_peer->Start("ssh1-script.py", {"--script", script}, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        m_conn = std::make_unique<sshtest::TestConnection>();
        m_conn->link.layer = &kSsh1Layer;
        m_conn->cfg.protocol_preference = 1;
        return m_conn->Connect(m_peer->Port());
    }
    bool LogIn() {
        return c().RunUntil([] { return g_login.loggedIn; });
    }
    // Sends STDIN_DATA; the peer answers STDOUT_DATA with the same string.
    bool Echo(const std::string& text) {
        // Only packets after this mark count, so an earlier echo of the same text cannot satisfy
        // the wait. The text must hold no zero byte, since it is passed on as a C string.
        const size_t before = g_got.size();
        const ssh1_item items[] = {ssh1_item_str(text.c_str())};
        ssh1_send_list(c().ssh(), 16, items, 1);
        return c().RunUntil([&] {
            for (size_t i = before; i < g_got.size(); ++i)
                if (g_got[i].first == 17 && g_got[i].second == sshtest::Str(text))
                    return true;
            return false;
        });
    }
    std::string RunToFailure() {
        // The condition never becomes true, so the loop runs on until the connection fails or the
        // time limit is reached.
        EXPECT_FALSE(c().RunUntil([] { return false; }, 20000));
        return c().errorText;
    }
    sshtest::TestConnection& c() { return *m_conn; }

    // Members are destroyed in reverse order: the connection first, then the peer, and the host
    // key store last.
    sshtest::HostKeyStoreRoot m_store;
    std::unique_ptr<sshtest::PythonPeer> m_peer;
    std::unique_ptr<sshtest::TestConnection> m_conn;
};

TEST_F(Ssh1Peer, EveryCipherCarriesPacketsOfEveryPadding) {
    struct Case {
        int type;
        const ssh1_cipher_alg* cipher;
    };
    const Case cases[] = {{3, &ssh1_3des}, {6, &ssh1_blowfish}, {2, &ssh1_des}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.cipher->text_name);
        ASSERT_TRUE(Start("[]", cs.type, cs.cipher));
        ASSERT_TRUE(LogIn()) << c().errorText << m_peer->Output();
        EXPECT_EQ(c().ssh()->proto_version, 1);
        EXPECT_TRUE(c().HasEvent(std::string("Initialised ") + cs.cipher->text_name + " encryption"));
        // The string's length field makes L = 9 + n, so n from 0 to 8 gives paddings 7, 6, 5, 4,
        // 3, 2, 1, 8 and 7: each possible one occurs.
        for (int n = 0; n < 9; ++n)
            ASSERT_TRUE(Echo(std::string(static_cast<size_t>(n), 'e'))) << n << ": " << c().errorText;
        ASSERT_TRUE(Echo(std::string(20000, 'E'))) << c().errorText;
    }
}

TEST_F(Ssh1Peer, TransportMessagesOfTheServer) {
    ASSERT_TRUE(Start(R"([["ignore", "nothing"], ["debug", "a note"], ["send", 16, "00000001"],
                          ["disconnect", "bye for now"]])"));
    ASSERT_TRUE(LogIn()) << c().errorText;
    // The disconnect is the script's last step, so by the time the run has failed, all earlier
    // messages have been handled and can be checked.
    EXPECT_EQ(RunToFailure(), "Server sent disconnect message:\n\"bye for now\"");
    EXPECT_EQ(c().errorCode, 9);
    EXPECT_TRUE(c().HasEvent("Remote debug message: a note"));
    ASSERT_EQ(g_got.size(), 2u) << "IGNORE went, the session got SUCCESS and the data";
    EXPECT_EQ(g_got[1].first, 16);
}

TEST_F(Ssh1Peer, StreamFaultsEndTheConnection) {
    struct Case {
        const char* script;
        const char* text;
    };
    // The faults are sent after the login and so meet a running cipher, which the attack detector
    // needs. Length 3 is below the minimum of 5, and 4294967295 has all 32 bits set.
    const Case cases[] = {
        {R"([["bad-crc"]])", "Incorrect CRC received on packet"},
        {R"([["attack"]])", "Network attack (CRC compensation) detected!"},
        {R"([["length", 3]])", "Incoming packet length 3 is too small: the data stream is corrupt"},
        {R"([["length", 4294967295]])",
         "Extremely large packet length from server suggests data stream corruption"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.script);
        ASSERT_TRUE(Start(cs.script));
        ASSERT_TRUE(LogIn()) << c().errorText;
        EXPECT_EQ(RunToFailure(), cs.text);
        EXPECT_EQ(c().errorCode, 9);
    }
}

// Before the session key nothing is encrypted and the attack detector has nothing to look at:
// the same crafted blocks are then only a packet with a wrong CRC.
TEST(Ssh1Packets, TheAttackDetectorIsNotAskedBeforeEncryption) {
    Wire w;
    ToSsh1PacketPhase(w.Start());
    // A length of 316 takes 4 bytes of padding, so the 320 bytes complete the packet exactly: 40
    // equal blocks of 8, the last 4 bytes being read as the CRC.
    std::string blocks = sshtest::U32(316) + std::string(320, 'S');
    EXPECT_FALSE(w.Feed(blocks));
    EXPECT_EQ(w.errorText, "Incorrect CRC received on packet");
}

} // namespace
