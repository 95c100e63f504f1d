// The packet compression: the compressor's stream against zlib's inflate (each packet whole
// before the next arrives), the inflater against zlib's own deflate streams of every block
// kind fed in arbitrary pieces, hand-made streams for the corners of the format, the bound on
// one call's output, and a bounded fuzz run.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Hex;

namespace {

// The compressor allocates the packet and hands it over, so it is copied into the string and then
// released with ssh_free. The state goes on from payload to payload, and the packets of one state
// form a single stream.
std::string Compress(sshz_compress_state* s, const std::string& payload) {
    unsigned char* out = nullptr;
    int n = 0;
    EXPECT_EQ(sshz_compress(s, reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<int>(payload.size()), &out, &n),
              1);
    std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    ssh_free(out);
    return r;
}

// Feeds the bytes in an exactly sized buffer (a read past them shows under ASan); false for a
// refusal.
bool Inflate(sshz_decompress_state* s, const std::string& bytes, std::string& out, int limit = 1 << 20) {
    // At least one byte is allocated, so an empty input still comes with a pointer to real memory.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    unsigned char* o = nullptr;
    // Starting at -1 lets the check below prove that a refusal sets the length to 0 itself.
    int n = -1;
    // The limit bounds the output of this one call, not of the stream. Its default of 1 MiB lies
    // well above the sample payloads.
    const int ok = sshz_decompress(s, exact.get(), static_cast<int>(bytes.size()), &o, &n, limit);
    // A refusal leaves no buffer behind, so there is nothing to release, and the caller's out
    // keeps its old content.
    if (!ok) {
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(n, 0);
        return false;
    }
    out.assign(reinterpret_cast<char*>(o), static_cast<size_t>(n));
    ssh_free(o);
    return true;
}

// zlib's inflater as the peer: each packet's bytes with Z_SYNC_FLUSH.
class ZlibPeer {
public:
    // One inflater lives as long as the object, so packets must be given to Take in the order they
    // were made, with none left out; later ones may refer to earlier data.
    ZlibPeer() { inflateInit(&m_z); }
    ~ZlibPeer() { inflateEnd(&m_z); }
    std::string Take(const std::string& bytes) {
        std::string out;
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_z.avail_in = static_cast<uInt>(bytes.size());
        unsigned char buf[65536];
        // Goes round again while the output buffer came back full, as more may be waiting, or
        // while input is left over.
        do {
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            const int rc = inflate(&m_z, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible. It comes up when the output
            // exactly filled the buffer and the extra round finds nothing more, so it is not a
            // failure.
            EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << "zlib refused the stream: " << rc;
            // Without this exit a refused stream would loop forever, because its unread input
            // keeps the condition true.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                break;
            out.append(reinterpret_cast<char*>(buf), sizeof buf - m_z.avail_out);
        } while (m_z.avail_out == 0 || m_z.avail_in > 0);
        return out;
    }

private:
    // Zeroed because inflateInit reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream m_z{};
};

// zlib's deflater making one stream of which each payload is a packet ended by Z_SYNC_FLUSH.
std::vector<std::string> ZlibPackets(const std::vector<std::string>& payloads, int level, int strategy) {
    z_stream z{};
    // 15 gives the 32 KB window with a zlib header in front, and 8 is zlib's usual memory level.
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    std::vector<std::string> packets;
    for (const std::string& p : payloads) {
        // Room enough for one deflate call to finish the packet, with 64 bytes to spare for the
        // flush marker.
        std::string out(deflateBound(&z, p.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
        z.avail_in = static_cast<uInt>(p.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // The sync flush ends the packet on a byte boundary and lets everything so far be decoded,
        // while keeping the window for the next payload.
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        packets.push_back(out);
    }
    // The stream is dropped without a final block, just as a connection's stream has no marked
    // end.
    deflateEnd(&z);
    return packets;
}

// The same seed gives the same list. The order is relied on: the fuzz test picks entry 4, the
// listing text, and entry 5, the 32768 random bytes.
std::vector<std::string> SamplePayloads(uint64_t seed) {
    sshtest::Rng rng(seed);
    std::vector<std::string> p;
    p.push_back("");
    p.push_back("SSH_FXP_READ handle=0001 offset=0 len=32768");
    p.push_back(std::string(300, 'a'));
    p.push_back(rng.Bytes(1000));
    std::string text;
    while (text.size() < 30000)
        text += "drwxr-xr-x  2 user group 4096 Jan  1 00:00 folder-" + std::to_string(rng.Below(100)) + "\n";
    p.push_back(text);
    p.push_back(rng.Bytes(32768));
    p.push_back(text.substr(100, 5000)); // refers back across packets
    p.push_back(std::string(1, 'x'));
    p.push_back(std::string(2, 'y'));
    // Each of these joins stretches of random bytes and runs of one byte, so literals and long
    // matches meet within one payload.
    for (int i = 0; i < 20; ++i) {
        std::string mixed;
        const int parts = 1 + rng.Below(6);
        for (int k = 0; k < parts; ++k)
            mixed += rng.Below(2)
                         ? rng.Bytes(static_cast<size_t>(rng.Below(3000)))
                         : std::string(static_cast<size_t>(rng.Below(3000)), static_cast<char>(rng.Below(4)));
        p.push_back(mixed);
    }
    return p;
}

TEST(SshZlibCompress, FirstPayloadStartsTheStream) {
    sshz_compress_state* s = sshz_compress_new();
    // After the two header bytes come 3 bits opening a fixed block, its 7-bit end, an empty fixed
    // block of 10 bits and 3 bits opening the next block. Of these 23 bits, 16 leave as 02 08 and
    // 7 wait.
    EXPECT_EQ(Hex(Compress(s, "")), "789c0208");
    // Closing the open block takes 7 bits and a stored block's header 3. With the 7 waiting bits
    // that makes 17, rounded up to 3 bytes, and LEN and NLEN add 4: 7 bytes in all.
    EXPECT_EQ(sshz_disable_compression(s), (7 + 17) / 8 + 4) << "7 bits wait after the empty payload";
    sshz_compress_free(s);
    s = sshz_compress_new();
    EXPECT_EQ(Compress(s, "hello").substr(0, 2), "\x78\x9c");
    sshz_compress_free(s);
}

TEST(SshZlibCompress, EveryPacketInflatesWholeWithZlib) {
    // One compressor and one peer serve the whole list, so matches may reach into earlier packets
    // and an error in one packet disturbs those after it.
    sshz_compress_state* s = sshz_compress_new();
    ZlibPeer peer;
    for (const std::string& p : SamplePayloads(1950)) {
        const std::string packet = Compress(s, p);
        // Comparing after every packet, not once at the end, shows that no part of a payload is
        // held back for the next one.
        EXPECT_EQ(peer.Take(packet), p) << "payload of " << p.size() << " bytes";
    }
    sshz_compress_free(s);
}

TEST(SshZlibCompress, RunIsOneLiteralAndTwoPiecesOfDistanceOne) {
    sshz_compress_state* s = sshz_compress_new();
    const std::string run(300, 'a');
    const std::string packet = Compress(s, run);
    // 16 header bits, 3 block bits, a literal (8), 258 (8 + distance 5), 41 (7 + 3 extra +
    // distance 5), the end (7), the empty block (10), the next header (3): 75 bits.
    EXPECT_EQ(packet.size(), 9u);
    ZlibPeer peer;
    EXPECT_EQ(peer.Take(packet), run);
    sshz_compress_free(s);
}

TEST(SshZlibCompress, StoredPayloadIsSplitAndStaysInTheWindow) {
    sshtest::Rng rng(70000);
    const std::string big = rng.Bytes(70000);
    sshz_compress_state* s = sshz_compress_new();
    ZlibPeer peer;
    EXPECT_EQ(peer.Take(Compress(s, "first")), "first");
    // Applies to the next payload only; the one after it is compressed again, as the size check at
    // the end shows.
    sshz_disable_compression(s);
    const std::string stored = Compress(s, big);
    // Two stored blocks: 65535 and 4465 bytes, each behind its LEN and NLEN.
    const size_t second = stored.find(std::string("\x71\x11\x8e\xee", 4));
    EXPECT_NE(stored.find(std::string("\xff\xff\x00\x00", 4)), std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(peer.Take(stored), big);
    // The next payload repeats the stored bytes' tail: matches reach back into them.
    const std::string again = big.substr(big.size() - 20000);
    const std::string packet = Compress(s, again);
    // Random bytes do not shrink by themselves, so a small packet proves the matches. About 78 of
    // them, up to 258 bytes long and 26 bits each at a distance of 20000, come to some 254 bytes.
    EXPECT_LT(packet.size(), 2000u);
    EXPECT_EQ(peer.Take(packet), again);
    sshz_compress_free(s);
}

TEST(SshZlibCompress, DisablePredictsTheBytesItAdds) {
    sshtest::Rng rng(8);
    // The varying number of earlier payloads leaves different numbers of bits waiting. With none
    // at all, the stream's own two header bytes have to be counted as well.
    for (int lead = 0; lead < 12; ++lead) {
        sshz_compress_state* s = sshz_compress_new();
        ZlibPeer peer;
        for (int i = 0; i < lead; ++i) {
            const std::string p = rng.Bytes(static_cast<size_t>(rng.Below(50)));
            EXPECT_EQ(peer.Take(Compress(s, p)), p);
        }
        const std::string padding = rng.Bytes(static_cast<size_t>(rng.Below(600)));
        // Must be asked directly before the payload it is meant for, since the answer depends on
        // the bits waiting at that moment. It is not told the payload's length, so the prediction
        // is the overhead alone.
        const int predicted = sshz_disable_compression(s);
        const std::string packet = Compress(s, padding);
        EXPECT_EQ(static_cast<int>(packet.size()), static_cast<int>(padding.size()) + predicted) << lead;
        EXPECT_EQ(peer.Take(packet), padding);
        EXPECT_EQ(peer.Take(Compress(s, "after")), "after") << "compression is on again";
        sshz_compress_free(s);
    }
}

TEST(SshZlibInflate, ZlibStreamsOfEveryKindInflateInAnyPieces) {
    const std::vector<std::string> payloads = SamplePayloads(1951);
    // Level 0 yields stored blocks and Z_FIXED the fixed codes; the others let zlib choose, mostly
    // dynamic codes. Z_HUFFMAN_ONLY has no matches, and Z_RLE only those of distance one.
    const struct {
        int level, strategy;
    } kinds[] = {{1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                 {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED},
                 {6, Z_HUFFMAN_ONLY},     {6, Z_RLE},
                 {0, Z_DEFAULT_STRATEGY}};
    sshtest::Rng rng(3);
    for (const auto& k : kinds) {
        const std::vector<std::string> packets = ZlibPackets(payloads, k.level, k.strategy);
        // 0 feeds whole packets, 1 single bytes, 2 random pieces. Each way needs a new
        // decompressor, because the stream begins again with its header.
        for (int split = 0; split < 3; ++split) {
            sshz_decompress_state* s = sshz_decompress_new();
            for (size_t i = 0; i < packets.size(); ++i) {
                std::string got;
                if (split == 0) {
                    ASSERT_TRUE(Inflate(s, packets[i], got));
                } else {
                    // Pieces of 1 byte, or random sizes: codes are split between calls.
                    for (size_t at = 0; at < packets[i].size();) {
                        const size_t n = split == 1 ? 1 : 1 + static_cast<size_t>(rng.Below(40));
                        std::string part;
                        ASSERT_TRUE(Inflate(s, packets[i].substr(at, n), part));
                        // A call returns only what it newly decoded, which for a single byte may
                        // be nothing, so the parts are joined before comparing.
                        got += part;
                        at += n;
                    }
                }
                EXPECT_EQ(got, payloads[i])
                    << "level " << k.level << " strategy " << k.strategy << " packet " << i;
            }
            sshz_decompress_free(s);
        }
    }
}

TEST(SshZlibInflate, OwnCompressorRoundTrips) {
    // Compressor and decompressor each keep one state for the whole list, so their windows have to
    // stay in step across all packets.
    sshz_compress_state* c = sshz_compress_new();
    sshz_decompress_state* d = sshz_decompress_new();
    for (const std::string& p : SamplePayloads(77)) {
        std::string got;
        ASSERT_TRUE(Inflate(d, Compress(c, p), got));
        EXPECT_EQ(got, p);
    }
    sshz_compress_free(c);
    sshz_decompress_free(d);
}

// Bits least significant first, for streams made by hand.
class Bits {
public:
    // Writes the low n bits of v, lowest first, into each byte from its lowest bit up. Put(0,
    // 1).Put(1, 2) gives the bits 0, 1, 0 and so the byte 0x02.
    Bits& Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            // A zero byte is appended whenever the count stands at a byte boundary, so the OR
            // below has a place to write and unused high bits remain zero.
            if (m_n % 8 == 0)
                m_bytes.push_back(0);
            m_bytes.back() = static_cast<char>(m_bytes.back() | (((v >> i) & 1) << (m_n % 8)));
            ++m_n;
        }
        return *this;
    }
    // A Huffman code, most significant bit first.
    Bits& Code(uint32_t code, int len) {
        // Deflate packs Huffman codes from their top bit, unlike its other fields. Code(4, 5)
        // therefore writes 0, 0, 1, 0, 0, where Put(4, 5) would write the same bits reversed in
        // general.
        for (int i = len - 1; i >= 0; --i)
            Put((code >> i) & 1, 1);
        return *this;
    }
    // Fills up with zero bits to the next byte boundary and adds nothing if already there. A
    // stored block needs it between its 3 header bits and LEN.
    Bits& Align() {
        while (m_n % 8)
            Put(0, 1);
        return *this;
    }
    Bits& Byte(unsigned char c) { return Put(c, 8); }
    std::string Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    // Counts bits, not bytes; the last byte of m_bytes is partly filled unless this is a multiple
    // of 8.
    int m_n = 0;
};

Bits Header() {
    Bits b;
    // Read as one big-endian number, 0x789C is 30876 = 31 * 996, and a zlib header must be a
    // multiple of 31.
    b.Byte(0x78).Byte(0x9C);
    return b;
}

TEST(SshZlibInflate, CornersOfTheFormat) {
    struct Case {
        const char* name;
        std::string stream;
        bool ok;
        std::string out;
    };
    // In the fixed code a literal such as 'A' is 0x30 plus its value in 8 bits. Symbols from 256
    // on have 7 bits: Code(0, 7) ends the block and Code(1, 7) is symbol 257, a match of length 3.
    std::vector<Case> cases;
    // A stored block of length 0, then one whose NLEN is not LEN's complement.
    cases.push_back(
        {"empty stored block", Header().Put(0, 3).Align().Put(0, 16).Put(0xFFFF, 16).Bytes(), true, ""});
    // The complement of LEN 2 would be 0xFFFD. The stream is to be accepted all the same, with LEN
    // alone deciding how many bytes follow.
    cases.push_back({"NLEN not compared",
                     Header().Put(0, 3).Align().Put(2, 16).Put(0x1234, 16).Byte('o').Byte('k').Bytes(), true,
                     "ok"});
    // A final fixed block followed by another block: the stream goes on.
    cases.push_back({"final block then more",
                     Header()
                         .Put(1, 1)
                         .Put(1, 2)
                         .Code(0x30 + 'A', 8)
                         .Code(0, 7) // BFINAL 1, fixed, 'A', end
                         .Put(0, 1)
                         .Put(1, 2)
                         .Code(0x30 + 'B', 8)
                         .Code(0, 7)
                         .Bytes(),
                     true, "AB"});
    // A match reaching back before anything was decoded copies the zero-filled window.
    cases.push_back({"distance before the start",
                     Header().Put(0, 1).Put(1, 2).Code(1, 7).Code(4, 5).Put(1, 1).Code(0, 7).Bytes(), true,
                     std::string(3, '\0')});
    // Types 0 to 2 are stored, fixed and dynamic; 3 is reserved, so it has no meaning to decode.
    cases.push_back({"block type 11", Header().Put(0, 1).Put(3, 2).Bytes(), false, ""});
    // The fixed distance code has 32 five-bit values, but only 0 to 29 stand for distances.
    cases.push_back(
        {"distance symbol 30", Header().Put(0, 1).Put(1, 2).Code(1, 7).Code(30, 5).Bytes(), false, ""});
    // Symbols 280 to 287 have 8-bit codes from 0xC0 on, so this is 286, which has a code but no
    // length.
    cases.push_back(
        {"literal/length symbol 286", Header().Put(0, 1).Put(1, 2).Code(0xC0 + 6, 8).Bytes(), false, ""});
    // 0x78BB is 31 * 997 and passes the header check, so only the dictionary bit, 0x20 of the
    // second byte, is left as the reason to refuse.
    cases.push_back({"preset dictionary", std::string("\x78\xBB", 2), false, ""});
    cases.push_back({"not deflate", std::string("\x79\x9C", 2), false, ""});
    // One more than the valid 0x789C, so the remainder by 31 is 1.
    cases.push_back({"header check", std::string("\x78\x9D", 2), false, ""});
    for (const Case& c : cases) {
        sshz_decompress_state* s = sshz_decompress_new();
        std::string got;
        EXPECT_EQ(Inflate(s, c.stream, got), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(got, c.out) << c.name;
        }
        sshz_decompress_free(s);
    }
}

TEST(SshZlibInflate, OutputStopsAtTheLimit) {
    // 50 MB of zeros deflate to about 50 KB: one packet of it must not inflate without bound.
    const std::string zeros(50u << 20, '\0');
    const std::vector<std::string> bomb = ZlibPackets({zeros}, 9, Z_DEFAULT_STRATEGY);
    // Makes sure the input really is tiny for its content; otherwise the refusal below would show
    // little.
    ASSERT_LT(bomb[0].size(), 100000u);
    sshz_decompress_state* s = sshz_decompress_new();
    std::string got;
    EXPECT_FALSE(Inflate(s, bomb[0], got, 35000));
    sshz_decompress_free(s);
    // Exactly at the limit is still within it.
    const std::vector<std::string> fits = ZlibPackets({std::string(35000, 'z')}, 6, Z_DEFAULT_STRATEGY);
    s = sshz_decompress_new();
    EXPECT_TRUE(Inflate(s, fits[0], got, 35000));
    EXPECT_EQ(got, std::string(35000, 'z'));
    sshz_decompress_free(s);
    // The same packet needs a new state, as the last one has already consumed it. One byte less of
    // limit must turn success into refusal, which pins the bound as inclusive.
    s = sshz_decompress_new();
    EXPECT_FALSE(Inflate(s, fits[0], got, 34999));
    sshz_decompress_free(s);
}

// Random changes to valid streams and random bytes: every call ends with a result, never a
// crash or a read past the input (ASan watches), and no output passes the limit.
TEST(SshZlibInflate, FuzzRunSurvivesBrokenStreams) {
    // A fixed seed makes a failing run repeat exactly.
    sshtest::Rng rng(0xF022);
    const std::vector<std::string> seeds = {
        ZlibPackets({SamplePayloads(5)[4]}, 6, Z_DEFAULT_STRATEGY)[0],
        ZlibPackets({SamplePayloads(6)[5]}, 1, Z_FIXED)[0],
        ZlibPackets({std::string(5000, 'q')}, 9, Z_RLE)[0],
    };
    int refused = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::string input;
        // Every fifth round, 600 of the 3000, uses random bytes behind a valid header, since
        // without it nearly all would be refused before reaching the block decoder.
        if (iter % 5 == 0) {
            input = std::string("\x78\x9c", 2) + rng.Bytes(static_cast<size_t>(rng.Below(400)));
        } else {
            input = seeds[static_cast<size_t>(rng.Below(static_cast<int>(seeds.size())))];
            const int changes = 1 + rng.Below(6);
            // An erase may leave nothing, and then there is no position left to change, so the
            // loop stops.
            for (int c = 0; c < changes && !input.empty(); ++c) {
                const size_t at = static_cast<size_t>(rng.Below(static_cast<int>(input.size())));
                switch (rng.Below(3)) {
                case 0:
                    input[at] = static_cast<char>(input[at] ^ (1 << rng.Below(8)));
                    break;
                case 1:
                    // erase cuts the count at the end of the string, so a position near the end
                    // needs no check of its own.
                    input.erase(at, static_cast<size_t>(1 + rng.Below(16)));
                    break;
                default:
                    input.insert(at, rng.Bytes(static_cast<size_t>(1 + rng.Below(16))));
                    break;
                }
            }
        }
        sshz_decompress_state* s = sshz_decompress_new();
        std::string got;
        const int limit = 1 + rng.Below(40000);
        if (!Inflate(s, input, got, limit)) {
            ++refused;
        } else {
            // A changed stream can still be well formed, so its output is not compared with
            // anything; only the limit has to hold.
            EXPECT_LE(got.size(), static_cast<size_t>(limit));
        }
        sshz_decompress_free(s);
    }
    EXPECT_GT(refused, 100) << "broken streams are refused, not decoded as anything";
}

} // namespace
