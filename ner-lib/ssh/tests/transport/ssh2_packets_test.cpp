// The SSH-2 packet layer without a server: padding, the receiver's bounds, MACs, decompression,
// the IGNORE packets in front of CBC output, the field readers, the byte feeder's blocks and
// held bytes, and channel numbers. A second connection keyed like the
// first one's peer reads back what the first one wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/tests/support/test_util.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/tests/support/ssh_wire.h"

namespace {

using sshtest::PlainPacket;
using sshtest::Str;
using sshtest::U32;
using sshtest::Wire;

// Filled by Record for whichever connection is being fed, and shared by all the tests. Nothing
// empties it between them, so a test that counts packets clears it before feeding.
std::vector<std::pair<int, std::string>> g_got;

// The protocol routine of a reading connection: records each packet's number and payload.
void Record(ssh_conn*, const unsigned char*, int, ssh_pkt* pkt) {
    // A call without a packet records nothing. The packet's length counts six bytes in front of
    // the payload (length field, padding length, type), so a packet holding only its type is
    // recorded with an empty string.
    if (pkt)
        g_got.emplace_back(pkt->type, std::string(reinterpret_cast<const char*>(pkt->data + 6),
                                                  static_cast<size_t>(pkt->length - 6)));
}

// Puts a fresh connection where the version exchange leaves it, with the routine given.
void ToPacketPhase(ssh_conn* ssh, ssh_protocol_fn protocol = Record) {
    ssh->proto_version = 2;
    ssh->conn_state = SSH_STATE_CONNECTED;
    ssh->ssh_gotdata_crstate = 2;
    ssh->protocol = protocol;
    ssh->s_rdpkt = ssh2_receive_packet;
    ssh2_dispatch_init(ssh);
}

// One key serves ciphers and MACs in both directions, so a writer and a reader match without any
// key exchange. The 22 bytes not listed are zero, as are the last 23 of the IV.
const unsigned char kKey[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};
const unsigned char kIv[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

// Sets the side a connection writes with (the cs fields). A null cipher, MAC or compressor leaves
// that stage out. The peer reads the result only if KeyIn was given the same three algorithms.
void KeyOut(ssh_conn* ssh, const cipher_alg* c, const mac_alg* m, const comp_alg* z = nullptr) {
    ssh->cscipher = c;
    if (c) {
        ssh->cs_cipher_ctx = c->make_context();
        c->set_key(ssh->cs_cipher_ctx, kKey);
        c->set_iv(ssh->cs_cipher_ctx, kIv);
    }
    ssh->csmac = m;
    if (m) {
        ssh->cs_mac_ctx = m->new_ctx();
        m->set_key(ssh->cs_mac_ctx, kKey);
    }
    ssh->cscomp = z;
    if (z)
        ssh->cs_comp_ctx = z->compress_new();
}

// The reading side (the sc fields), with a decompressor where KeyOut has a compressor. Cipher and
// compression state run on from packet to packet, so the reader has to be fed everything the
// writer sent, from its first byte.
void KeyIn(ssh_conn* ssh, const cipher_alg* c, const mac_alg* m, const comp_alg* z = nullptr) {
    ssh->sccipher = c;
    if (c) {
        ssh->sc_cipher_ctx = c->make_context();
        c->set_key(ssh->sc_cipher_ctx, kKey);
        c->set_iv(ssh->sc_cipher_ctx, kIv);
    }
    ssh->scmac = m;
    if (m) {
        ssh->sc_mac_ctx = m->new_ctx();
        m->set_key(ssh->sc_mac_ctx, kKey);
    }
    ssh->sccomp = z;
    if (z)
        ssh->sc_comp_ctx = z->decompress_new();
}

// Who releases the packet depends on where it goes next: after ssh2_build_packet the test releases
// it, while after ssh2_send_packet or ssh2_send_padded it leaves the packet alone.
ssh_pkt* Payload(int type, const std::string& data) {
    ssh_pkt* pkt = ssh2_pkt_new(type);
    ssh_pkt_add_data(pkt, data.data(), static_cast<int>(data.size()));
    return pkt;
}

// Builds the packet and gives its padding (what the build added beyond the packet's bytes and
// the MAC).
int PaddingOf(ssh_conn* ssh, int payloadBytes) {
    ssh_pkt* pkt = Payload(SSH2_MSG_IGNORE, std::string(static_cast<size_t>(payloadBytes), 'p'));
    // Read before the build, so that the padding and MAC are not counted in it. With 9 payload
    // bytes it is 15; the build returns 24 without a MAC, which leaves 9 bytes of padding.
    const int before = pkt->length;
    const int total = ssh2_build_packet(ssh, pkt);
    ssh_pkt_release(pkt);
    return total - before - (ssh->csmac ? ssh->csmac->mac_len : 0);
}

TEST(Ssh2Packets, PaddingFillsToTheBlockWithAtLeastFourBytes) {
    Wire w;
    ToPacketPhase(w.Start());
    EXPECT_EQ(PaddingOf(w.ssh(), 9), 9) << "15 bytes pad to 24: 5 up to the block and the minimum 4";
    KeyOut(w.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1);
    for (int n = 0; n < 64; ++n) {
        // The bounds are the minimum of 4 and that minimum plus 15 more to reach a block of 16.
        // With n = 6, 12 + 4 is exactly 16 and the padding is 4; with n = 7, 13 + 4 is one byte
        // over, so the packet grows to 32 and the padding to 19.
        const int pad = PaddingOf(w.ssh(), n);
        EXPECT_GE(pad, 4) << n;
        EXPECT_LE(pad, 19) << n;
        EXPECT_EQ((6 + n + pad) % 16, 0) << n;
    }
    // One build before the keys were set and 64 in the loop. The count has to move without a MAC
    // too, because a MAC switched on later covers the number reached by then.
    EXPECT_EQ(w.ssh()->v2_outgoing_sequence, 65u) << "every packet counts, with or without a MAC";
}

TEST(Ssh2Packets, ForcedPadReachesItsLengthFirst) {
    Wire w;
    ToPacketPhase(w.Start());
    ssh_pkt* pkt = Payload(SSH2_MSG_IGNORE, "abc");
    // Without it these 9 bytes would pad to 16. There is no cipher or MAC here, so the total is
    // the forced length itself.
    pkt->forcepad = 64;
    const int total = ssh2_build_packet(w.ssh(), pkt);
    ssh_pkt_release(pkt);
    EXPECT_EQ(total, 64);
}

TEST(Ssh2Packets, ReceiverRefusesGarbledLengthsAndPadding) {
    // The bytes to feed, whether the receiver takes them, and the exact error text if it does not;
    // the text is null for the accepted case.
    struct Case {
        std::string bytes;
        bool ok;
        const char* text;
    };
    // Only the first 8 bytes of a packet: length, padding length and three zeros. A refusal
    // therefore has to come from the header alone, without waiting for the bytes the length
    // promises.
    auto header = [](uint32_t len, int pad) {
        return U32(len) + static_cast<char>(pad) + std::string(3, '\0');
    };
    const std::string big = U32(34996) + static_cast<char>(4) + std::string(34995, '\x02');
    // The accepted packet is 35000 bytes with its length field, a multiple of 8. Among the
    // refused, 35004 also fits the blocks (35008), so its size is what is wrong; 12 has padding
    // below 4; 4 cannot hold the padding length, 4 bytes of padding and a type; 0x80000004 is
    // negative as a signed number; and 13 makes 17 bytes, which is no whole number of blocks.
    const Case cases[] = {
        {big.substr(0, 5) + std::string(1, '\x02') + std::string(34994, 'x'), true, nullptr},
        {header(35004, 4), false, "Incoming packet was garbled on decryption: len=35004"},
        {header(35000, 4), false, "Incoming packet was garbled on decryption: len=35000"},
        {header(12, 3), false, "Incoming packet was garbled on decryption: len=12"},
        {header(4, 4), false, "Incoming packet was garbled on decryption: len=4"},
        {header(0x80000004u, 4), false, "Incoming packet was garbled on decryption: len=-2147483644"},
        {header(13, 4), false, "Incoming packet was garbled on decryption: len=13"},
    };
    for (const Case& c : cases) {
        // Each case needs a connection of its own, since a refusal closes it.
        Wire w;
        ToPacketPhase(w.Start());
        g_got.clear();
        EXPECT_EQ(w.Feed(c.bytes), c.ok) << c.bytes.size();
        if (c.ok) {
            ASSERT_EQ(g_got.size(), 1u);
            // IGNORE packets reach the protocol routine like others, which lets the later tests
            // count them.
            EXPECT_EQ(g_got[0].first, 2);
        } else {
            EXPECT_EQ(w.errorCode, 9);
            EXPECT_EQ(w.errorText, c.text);
            EXPECT_EQ(w.ssh()->conn_state, SSH_STATE_CLOSED);
        }
    }
}

// What one connection writes, read by another keyed the same.
struct Pair {
    // Neither connection has keys yet: a test calls KeyOut on the first and KeyIn on the second
    // before it sends anything.
    Wire out, in;
    Pair() {
        ToPacketPhase(out.Start());
        ToPacketPhase(in.Start());
    }
    // Sent hands over only what was written since it was last called, so Carry can be repeated on
    // one pair. A test that calls Sent itself has to feed those bytes to the reader, or the two
    // fall out of step.
    bool Carry(size_t block = 0) { return in.Feed(out.Sent(), block); }
};

TEST(Ssh2Packets, EveryCipherAndMacCarriesPacketsInAnyBlocks) {
    const cipher_alg* ciphers[] = {&ssh_aes256_ctr,   &ssh_aes128_cbc, &ssh_3des_ctr, &ssh_3des_cbc,
                                   &ssh_blowfish_ctr, &ssh_arcfour128, nullptr};
    const mac_alg* macs[] = {&mac_hmac_sha2_256, &mac_hmac_sha1_96, &mac_hmac_md5, nullptr};
    for (const cipher_alg* c : ciphers) {
        // A cipher that is not available in this build is passed over; the null entry, no
        // encryption at all, still runs.
        if (c && !ssh_cipher_available(c))
            continue;
        for (const mac_alg* m : macs) {
            // Blocks of 1 split every length field, and blocks of 13 drift against the 8 and 16
            // byte cipher blocks, so packet ends fall at changing places within a block.
            for (size_t block : {size_t{0}, size_t{1}, size_t{13}}) {
                SCOPED_TRACE(std::string(c ? c->name : "none") + " " + (m ? m->wire_name : "none") +
                             " block " + std::to_string(block));
                Pair p;
                KeyOut(p.out.ssh(), c, m);
                KeyIn(p.in.ssh(), c, m);
                g_got.clear();
                for (int n : {0, 1, 100, 5000})
                    ssh2_send_packet(p.out.ssh(), Payload(94, std::string(static_cast<size_t>(n), 'd')));
                ASSERT_TRUE(p.Carry(block)) << p.in.errorText;
                std::vector<int> sizes;
                // The CBC ciphers add IGNORE packets, so only type 94 is compared.
                for (const auto& [type, payload] : g_got)
                    if (type == 94)
                        sizes.push_back(static_cast<int>(payload.size()));
                EXPECT_EQ(sizes, (std::vector<int>{0, 1, 100, 5000}));
            }
        }
    }
}

TEST(Ssh2Packets, AWrongMacEndsTheConnection) {
    Pair p;
    KeyOut(p.out.ssh(), &ssh_aes128_ctr, &mac_hmac_sha2_256);
    KeyIn(p.in.ssh(), &ssh_aes128_ctr, &mac_hmac_sha2_256);
    ssh2_send_packet(p.out.ssh(), Payload(94, "data"));
    std::string bytes = p.out.Sent();
    // The MAC comes last on the wire, so this flips one bit of it and leaves the encrypted packet
    // whole: length and padding still pass, and only the comparison of the MACs can fail.
    bytes.back() ^= 1;
    EXPECT_FALSE(p.in.Feed(bytes));
    EXPECT_EQ(p.in.errorCode, 9);
    EXPECT_EQ(p.in.errorText, "Incorrect MAC received on packet");
}

TEST(Ssh2Packets, AMacOverAnotherSequenceNumberIsRefused) {
    Pair p;
    KeyOut(p.out.ssh(), nullptr, &mac_hmac_sha1);
    KeyIn(p.in.ssh(), nullptr, &mac_hmac_sha1);
    // The MAC covers the packet's sequence number, which is never sent. The writer signs as number
    // 5 while the reader, which has received nothing, checks with its own count.
    p.out.ssh()->v2_outgoing_sequence = 5;
    ssh2_send_packet(p.out.ssh(), Payload(94, "data"));
    EXPECT_FALSE(p.Carry());
    EXPECT_EQ(p.in.errorText, "Incorrect MAC received on packet");
}

TEST(Ssh2Packets, CompressedPacketsArriveWhole) {
    Pair p;
    KeyOut(p.out.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1, &comp_alg_zlib);
    KeyIn(p.in.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1, &comp_alg_zlib);
    g_got.clear();
    const std::string text(20000, 'z');
    ssh2_send_packet(p.out.ssh(), Payload(94, text));
    // The compressor's state carries over from the first packet, so this one is readable only if
    // the reader kept its own state in step.
    ssh2_send_packet(p.out.ssh(), Payload(94, "second"));
    ASSERT_TRUE(p.Carry(7)) << p.in.errorText;
    ASSERT_EQ(g_got.size(), 2u);
    EXPECT_EQ(g_got[0].second, text);
    EXPECT_EQ(g_got[1].second, "second");
}

TEST(Ssh2Packets, DataTheDecompressorCannotReadEndsTheConnection) {
    Wire w;
    ToPacketPhase(w.Start());
    // With no cipher and no MAC, nothing ahead of the decompressor can object to the bytes.
    KeyIn(w.ssh(), nullptr, nullptr, &comp_alg_zlib);
    g_got.clear();
    // A zlib header, then a block of the reserved type 3.
    EXPECT_FALSE(w.Feed(PlainPacket(std::string("\x78\x01\x07\xff\xff\xff", 6))));
    EXPECT_EQ(w.errorCode, 9);
    EXPECT_EQ(w.errorText, "Zlib decompression encountered invalid data");
    EXPECT_TRUE(g_got.empty()) << "nothing of the packet went on as received";
}

TEST(Ssh2Packets, APacketThatInflatesPastTheLimitEndsTheConnection) {
    Wire w;
    ToPacketPhase(w.Start());
    KeyIn(w.ssh(), nullptr, nullptr, &comp_alg_zlib);
    // 40000 bytes of one letter compress into a packet well within the limits.
    sshz_compress_state* z = sshz_compress_new();
    // Compression covers the payload from its type on, so the plain text opens with the type byte,
    // 0x5e, which is 94.
    const std::string plain = std::string(1, '\x5e') + std::string(40000, 'a');
    unsigned char* out = nullptr;
    int outlen = 0;
    sshz_compress(z, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
                  &out, &outlen);
    const std::string compressed(reinterpret_cast<char*>(out), static_cast<size_t>(outlen));
    ssh_free(out);
    sshz_compress_free(z);
    // Makes sure the packet is not refused for its length on the wire, so that the refusal below
    // comes from its inflated size.
    ASSERT_LT(compressed.size(), 30000u);
    EXPECT_FALSE(w.Feed(PlainPacket(compressed)));
    EXPECT_EQ(w.errorText, "Zlib decompression encountered invalid data");
}

// The number of each packet the second connection got, in order.
std::vector<int> Types() {
    std::vector<int> t;
    for (const auto& [type, payload] : g_got)
        t.push_back(type);
    return t;
}

TEST(Ssh2Packets, CbcOutputHasOneIgnorePacketInFrontOfEachWrite) {
    Pair p;
    KeyOut(p.out.ssh(), &ssh_aes128_cbc, &mac_hmac_sha1);
    KeyIn(p.in.ssh(), &ssh_aes128_cbc, &mac_hmac_sha1);
    g_got.clear();
    ssh2_send_packet(p.out.ssh(), Payload(94, "alone"));
    ASSERT_TRUE(p.Carry());
    EXPECT_EQ(Types(), (std::vector<int>{2, 94}));

    // Packets held during an exchange go out together, behind one IGNORE.
    g_got.clear();
    p.out.ssh()->queueing = 1;
    for (int i = 0; i < 3; ++i)
        ssh2_send_packet(p.out.ssh(), Payload(94, "held"));
    EXPECT_EQ(p.out.Sent(), "") << "nothing leaves while queueing";
    // Clearing the flag comes first, then the flush hands over the three held packets as one
    // write, hence one IGNORE and not three.
    p.out.ssh()->queueing = 0;
    ssh2_flush_queue(p.out.ssh());
    ASSERT_TRUE(p.Carry());
    EXPECT_EQ(Types(), (std::vector<int>{2, 94, 94, 94}));

    // A counter mode needs none.
    Pair q;
    KeyOut(q.out.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1);
    KeyIn(q.in.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1);
    g_got.clear();
    ssh2_send_packet(q.out.ssh(), Payload(94, "alone"));
    ASSERT_TRUE(q.Carry());
    EXPECT_EQ(Types(), (std::vector<int>{94}));
}

TEST(Ssh2Packets, APaddedSecretIsFollowedByAnIgnoreThatHidesItsLength) {
    for (int secret : {1, 40, 100}) {
        Pair p;
        KeyOut(p.out.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1);
        KeyIn(p.in.ssh(), &ssh_aes128_ctr, &mac_hmac_sha1);
        g_got.clear();
        ssh_pkt* pkt = Payload(50, std::string(static_cast<size_t>(secret), 's'));
        ssh2_send_padded(p.out.ssh(), pkt, 256);
        const std::string bytes = p.out.Sent();
        ASSERT_TRUE(p.in.Feed(bytes)) << p.in.errorText;
        ASSERT_EQ(Types(), (std::vector<int>{50, 2}));
        // The IGNORE's string is 256 minus what the secret's packet took, up to the block.
        const int first = static_cast<int>(bytes.size()) - (static_cast<int>(g_got[1].second.size()) - 4);
        // Mirrors the sender's sum. For a secret of 1 byte: 7 bytes pad to 16, the SHA-1 MAC adds
        // 20 to make 36, and 256 - 36 = 220 rounds up to 224. Secrets of 40 and 100 give 176 and
        // 128. With the IGNORE's own header, padding and MAC added, all three come to 296 bytes on
        // the wire. The 4 taken off the recorded payload is the string's length field.
        const int secretPacket = 4 + 1 + 1 + secret;
        const int secretWire = (secretPacket + 4 + 15) / 16 * 16 + 20;
        int want = 256 - secretWire;
        want = (want + 15) / 16 * 16;
        EXPECT_EQ(static_cast<int>(g_got[1].second.size()) - 4, want) << secret << " " << first;
    }
}

TEST(Ssh2Packets, FieldReadersStopAtTheEndOfThePacket) {
    ssh_pkt pkt{};
    std::string data = std::string(6, '\0') + U32(7) + "abc" + "\0\0";
    // The packet only borrows the string's buffer, so the string has to outlive its use and the
    // packet is never released.
    pkt.data = reinterpret_cast<unsigned char*>(data.data());
    pkt.body = pkt.data;
    pkt.length = static_cast<int>(data.size());
    pkt.savedpos = 6;
    const char* s;
    int len;
    ssh_pkt_get_string(&pkt, &s, &len);
    EXPECT_EQ(s, nullptr) << "the string runs past the packet";
    // The claimed length is reported even though the string is refused, so a caller has to test
    // the pointer and not the length.
    EXPECT_EQ(len, 7);
    EXPECT_EQ(pkt.savedpos, 10) << "the position has passed the length field";

    pkt.savedpos = data.size() - 2; // two bytes into a length field
    ssh_pkt_get_string(&pkt, &s, &len);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(pkt.savedpos, static_cast<int>(data.size()) - 2) << "nothing was taken";
    EXPECT_EQ(ssh_pkt_get_u32(&pkt), 0u);
    EXPECT_EQ(pkt.savedpos, static_cast<int>(data.size()) - 2);

    // A length with its top bit set would be negative as an int; unlike the 7 above, it is
    // reported as 0.
    std::string top = std::string(6, '\0') + U32(0x80000001u) + "x";
    pkt.data = pkt.body = reinterpret_cast<unsigned char*>(top.data());
    pkt.length = static_cast<int>(top.size());
    pkt.savedpos = 6;
    ssh_pkt_get_string(&pkt, &s, &len);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, 0);

    std::string negative = std::string(6, '\0') + Str("\x80\x01");
    pkt.data = pkt.body = reinterpret_cast<unsigned char*>(negative.data());
    pkt.length = static_cast<int>(negative.size());
    pkt.savedpos = 6;
    EXPECT_EQ(ssh2_pkt_get_mpint(&pkt), nullptr) << "a negative mpint is no number";

    // The leading zero byte keeps the top bit of 0x80 from being read as a sign, so the value is
    // 0x8001, with byte 0 the lowest. The explicit size of 3 is needed because the literal starts
    // with a zero byte.
    std::string positive = std::string(6, '\0') + Str(std::string("\x00\x80\x01", 3));
    pkt.data = pkt.body = reinterpret_cast<unsigned char*>(positive.data());
    pkt.length = static_cast<int>(positive.size());
    pkt.savedpos = 6;
    bignum_t b = ssh2_pkt_get_mpint(&pkt);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bignum_get_byte(b, 0), 1);
    EXPECT_EQ(bignum_get_byte(b, 1), 0x80);
    bignum_free(b);
}

TEST(Ssh2Packets, HeldBytesAreProcessedInOrderOnceUnfrozen) {
    Wire w;
    ToPacketPhase(w.Start());
    g_got.clear();
    std::string stream;
    for (int i = 0; i < 5; ++i)
        stream += PlainPacket(std::string(1, '\x5e') + std::string(static_cast<size_t>(i), 'x'));
    ASSERT_TRUE(w.Feed(stream.substr(0, 20)));
    ssh_freeze(w.ssh(), 1);
    // A frozen connection still accepts bytes and reports success; they wait in
    // queued_incoming_data instead of being parsed.
    ASSERT_TRUE(w.Feed(stream.substr(20), 3));
    const size_t whileFrozen = g_got.size();
    EXPECT_LE(whileFrozen, 1u);
    EXPECT_GT(byte_chain_size(&w.ssh()->queued_incoming_data), 0u);
    ssh_freeze(w.ssh(), 0);
    ASSERT_TRUE(w.Feed(""));
    ssh_user_answer(w.ssh(), 1); // drains what was held
    // Packet i carries i bytes after its type, so the sizes 0 to 4 show that none was lost,
    // repeated or moved.
    ASSERT_EQ(g_got.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g_got[static_cast<size_t>(i)].second.size(), static_cast<size_t>(i));
}

TEST(Ssh2Packets, ChannelNumbersFillTheFirstGapFrom256) {
    Wire w;
    ssh_conn* ssh = w.Start();
    EXPECT_EQ(ssh_channel_new_id(ssh), 256u);
    // Being in the channel tree is what marks a number as taken. These three leave 258 as the
    // lowest free one, although 259 is in use above it.
    for (uint32_t id : {256u, 257u, 259u}) {
        auto* c = static_cast<ssh_channel*>(ssh_alloc(1, sizeof(ssh_channel)));
        c->localid = id;
        insert234(ssh->channels, c);
    }
    EXPECT_EQ(ssh_channel_new_id(ssh), 258u);
}

// Named before the program's first trace line opens it.
[[maybe_unused]] const std::string& g_traceFile = testutil::TraceFile();

// With the trace on, each packet leaves one line with its direction, number, name and length;
// what it carries (a password, a key, file contents) never reaches the trace.
TEST(Ssh2Packets, TheTraceNamesPacketsAndNeverHoldsTheirBytes) {
    // Other tests may write to the same trace file, so only what is added after this point is
    // searched.
    const size_t start = testutil::ReadAll(testutil::TraceFile()).size();
    NER::g_bTraceEnabled = true;
    Pair p;
    KeyOut(p.out.ssh(), &ssh_aes128_ctr, &mac_hmac_sha2_256);
    KeyIn(p.in.ssh(), &ssh_aes128_ctr, &mac_hmac_sha2_256);
    g_got.clear();
    ssh2_send_packet(p.out.ssh(), Payload(94, "password=Tr0ub4dor&3"));
    const bool carried = p.Carry();
    // Switched off before the first ASSERT, which would leave the test on failure with the trace
    // still on for those that follow.
    NER::g_bTraceEnabled = false;
    ASSERT_TRUE(carried) << p.in.errorText;
    ASSERT_EQ(g_got.size(), 1u);
    const std::string trace = testutil::ReadAll(testutil::TraceFile()).substr(start);
    // The 21 bytes are the type byte and the 20 characters of the payload.
    EXPECT_NE(trace.find("SSH outgoing packet type 94 (SSH2_MSG_CHANNEL_DATA), 21 bytes"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("SSH incoming packet type 94 (SSH2_MSG_CHANNEL_DATA), 21 bytes"), std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("Tr0ub4dor"), std::string::npos) << trace;
}

} // namespace
