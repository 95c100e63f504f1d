// Bounded fuzz runs of what reads the server's bytes first: the version reader and the SSH-2
// and SSH-1 packet receivers, fed random and mutated streams in random blocks. Under the
// sanitizers of the test build a read past an input or a buffer, or a leak, fails the run; here
// every input must end in need-more, a packet, or the connection's own refusal (code 9).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/tests/support/ssh_wire.h"

namespace {

using sshtest::Wire;

int g_packets = 0;
// ToPacketPhase installs this as the connection's protocol routine, so packets that get through a
// receiver end here and go no further.
void Count(ssh_conn*, const unsigned char*, int, ssh_pkt* pkt) {
    if (pkt)
        ++g_packets;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// Feeds in random blocks; the failure, when the connection refused the input, must be a
// protocol refusal.
void FeedRandomly(Wire& w, const std::string& bytes, std::mt19937& rng) {
    for (size_t at = 0; at < bytes.size();) {
        // A block has 1 to 700 bytes, capped by what is left: for 1000 bytes, draws of 700 and 450
        // give blocks of 700 and 300. The size is never 0, so the loop advances, and headers,
        // bodies and MACs get split at arbitrary bytes.
        const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 700));
        if (!w.Feed(bytes.substr(at, n))) {
            EXPECT_EQ(w.errorCode, 9) << w.errorText;
            return;
        }
        if (w.ssh()->conn_state == SSH_STATE_CLOSED)
            return;
        at += n;
    }
}

TEST(ReceiverFuzz, VersionReader) {
    // The fixed seed makes each run draw the same inputs, so a failing round can be repeated. One
    // more or one fewer draw anywhere in the loop changes all the rounds after it.
    std::mt19937 rng(20251);
    // Whole prefixes are mixed with fragments, so near misses arise: "SS" followed by "SSH-2.0-"
    // starts like a version line and then breaks off in the middle of the match.
    const char* pieces[] = {"SSH-", "SSH-2.0-", "SSH-1.99-", "SSH-1.5-", "\r\n", "\n", "-", "SS", "S"};
    for (int round = 0; round < 1500; ++round) {
        std::string stream;
        const int parts = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < parts; ++i) {
            if (rng() % 2)
                stream += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            else
                stream += RandomBytes(rng, rng() % 300);
        }
        Wire w;
        w.cfg.protocol_preference = static_cast<int>(rng() % 4);
        w.Start();
        FeedRandomly(w, stream, rng);
        w.Sent();
    }
}

// Puts a connection past the version exchange by hand, with the receiver for the given version in
// place. The handler slots are emptied after the dispatch init, since an init that ran later could
// fill them again.
void ToPacketPhase(ssh_conn* ssh, int version) {
    ssh->proto_version = version;
    ssh->conn_state = SSH_STATE_CONNECTED;
    ssh->ssh_gotdata_crstate = 2;
    ssh->protocol = Count;
    ssh->s_rdpkt = version == 2 ? ssh2_receive_packet : ssh1_receive_packet;
    if (version == 2)
        ssh2_dispatch_init(ssh);
    else
        ssh1_dispatch_init(ssh);
    // Only the routine under test: no handler answers on the wire.
    for (auto& slot : ssh->packet_dispatch)
        slot = nullptr;
}

const unsigned char kKey[64] = {7, 7, 7, 1, 2, 3};

TEST(ReceiverFuzz, Ssh2PacketReceiver) {
    std::mt19937 rng(4253);
    for (int round = 0; round < 1500; ++round) {
        // 0 leaves the stream plain, 1 adds AES-128-CTR with HMAC-SHA1, and 2 adds zlib on top of
        // those.
        const int setup = static_cast<int>(rng() % 3);
        Wire sender, w;
        ToPacketPhase(sender.Start(), 2);
        ToPacketPhase(w.Start(), 2);
        // Both ends are client connections, so the sender's client-to-server half is paired with
        // the receiver's server-to-client half. Each side gets contexts of its own because cipher,
        // MAC and compressor state advance separately while sending and receiving.
        auto key = [&](ssh_conn* out, ssh_conn* in) {
            if (setup == 0)
                return;
            out->cscipher = in->sccipher = &ssh_aes128_ctr;
            out->cs_cipher_ctx = ssh_aes128_ctr.make_context();
            in->sc_cipher_ctx = ssh_aes128_ctr.make_context();
            // Both contexts need the same key and the same IV; otherwise the counter streams
            // differ from the first block and even an unchanged stream would be refused.
            for (void* c : {out->cs_cipher_ctx, in->sc_cipher_ctx}) {
                ssh_aes128_ctr.set_key(c, kKey);
                ssh_aes128_ctr.set_iv(c, kKey + 16);
            }
            out->csmac = in->scmac = &mac_hmac_sha1;
            out->cs_mac_ctx = mac_hmac_sha1.new_ctx();
            in->sc_mac_ctx = mac_hmac_sha1.new_ctx();
            mac_hmac_sha1.set_key(out->cs_mac_ctx, kKey);
            mac_hmac_sha1.set_key(in->sc_mac_ctx, kKey);
            if (setup == 2) {
                out->cscomp = in->sccomp = &comp_alg_zlib;
                out->cs_comp_ctx = comp_alg_zlib.compress_new();
                in->sc_comp_ctx = comp_alg_zlib.decompress_new();
            }
        };
        key(sender.ssh(), w.ssh());
        std::string stream;
        if (rng() % 4 == 0) {
            stream = RandomBytes(rng, rng() % 4000);
        } else {
            for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) {
                ssh_pkt* pkt = ssh2_pkt_new(static_cast<int>(rng() % 256));
                const std::string body = RandomBytes(rng, rng() % 2000);
                ssh_pkt_add_data(pkt, body.data(), static_cast<int>(body.size()));
                // The packet is handed over with the send; the loop neither uses nor releases it
                // afterwards.
                ssh2_send_packet(sender.ssh(), pkt);
            }
            stream = sender.Sent();
            // Flips 0 to 3 single bits. With 0 the stream stays valid and exercises the accepting
            // path; otherwise the damage may land in a length, a body or a MAC.
            for (int flips = static_cast<int>(rng() % 4); flips > 0 && !stream.empty(); --flips)
                stream[rng() % stream.size()] ^= static_cast<char>(1 << (rng() % 8));
        }
        FeedRandomly(w, stream, rng);
    }
}

TEST(ReceiverFuzz, Ssh1PacketReceiver) {
    std::mt19937 rng(1995);
    unsigned char key[32] = {3, 1, 4, 1, 5, 9, 2, 6};
    for (int round = 0; round < 1500; ++round) {
        Wire sender, w;
        ToPacketPhase(sender.Start(), 1);
        ToPacketPhase(w.Start(), 1);
        // Cipher and compression are drawn independently, one round in two and about one in three,
        // so all four combinations occur. Both ends must be switched alike before the first packet
        // is written.
        if (rng() % 2) {
            ssh1_start_cipher(sender.ssh(), &ssh1_3des, key);
            ssh1_start_cipher(w.ssh(), &ssh1_3des, key);
        }
        if (rng() % 3 == 0) {
            sender.ssh()->ssh1_compression_on = w.ssh()->ssh1_compression_on = 1;
            sender.ssh()->cs_comp_ctx = sshz_compress_new();
            w.ssh()->sc_comp_ctx = sshz_decompress_new();
        }
        std::string stream;
        if (rng() % 4 == 0) {
            stream = RandomBytes(rng, rng() % 4000);
        } else {
            for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) {
                ssh_pkt* pkt = ssh1_pkt_new(static_cast<int>(rng() % 256));
                const std::string body = RandomBytes(rng, rng() % 2000);
                ssh_pkt_add_data(pkt, body.data(), static_cast<int>(body.size()));
                ssh1_write_packet(sender.ssh(), pkt);
            }
            stream = sender.Sent();
            for (int flips = static_cast<int>(rng() % 4); flips > 0 && !stream.empty(); --flips)
                stream[rng() % stream.size()] ^= static_cast<char>(1 << (rng() % 8));
        }
        FeedRandomly(w, stream, rng);
    }
}

} // namespace
