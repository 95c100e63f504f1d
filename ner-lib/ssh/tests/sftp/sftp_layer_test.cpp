// The SFTP layer without a server: request ids, replies matched to registered requests only,
// the framing's length bounds, the readers bounded by their packet, STATUS texts, the version
// check of the start, attributes and the pipeline's limits. The channel's bytes come from the
// link's kept bytes, where the session channel leaves what arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/base/ssh-memory.h"
#include "ssh/sftp/sftp.h"

namespace {

// Feeds hand-made SFTP packets to the client layer and checks how it frames, matches and decodes
// them. U32, Str and Frame build the wire form with big-endian numbers, Arrived appends it to
// link.keep, and sftp_recv takes it from there like channel data. A reply test then keeps a fixed
// order: a registered request, sftp_recv, sftp_check_reply to find the request by its id, and the
// reply function for its kind. Failures are read back from the link's last error or from the
// call's own code and message.
std::string U32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
std::string Str(const std::string& s) {
    return U32(static_cast<uint32_t>(s.size())) + s;
}
// One framed packet: length, type, fields.
std::string Frame(int type, const std::string& fields) {
    // The length counts the type byte but not itself: a STATUS with id and code has 8 bytes of
    // fields and the length 9.
    return U32(static_cast<uint32_t>(fields.size() + 1)) + static_cast<char>(type) + fields;
}

class SftpLayer : public ::testing::Test {
protected:
    SftpLayer() { sftp_ssh_link_init(&link); }
    ~SftpLayer() override {
        sftp_ssh_link_reset(&link);
        sftp_ssh_link_release_texts(&link);
    }
    // The bytes the channel delivered before anyone asked for them.
    void Arrived(const std::string& bytes) {
        const int n = static_cast<int>(bytes.size());
        // Appends, so packets queued one after another are read in that order. The length has to
        // follow the buffer, because the glue hands out kept bytes before it turns to the socket,
        // and this fixture sets up no socket.
        link.keep =
            static_cast<unsigned char*>(ssh_realloc(link.keep, static_cast<size_t>(link.keep_length + n), 1));
        std::memcpy(link.keep + link.keep_length, bytes.data(), bytes.size());
        link.keep_length += n;
        link.keep_capacity = link.keep_length;
    }
    // An incoming packet made of the type and fields, as sftp_recv makes it.
    sftp_pkt* Incoming(int type, const std::string& fields) {
        Arrived(Frame(type, fields));
        int code = 0;
        CStringW message;
        sftp_pkt* p = sftp_recv(&link, &code, &message);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Marks a request as sent without sending it: sftp_check_reply matches registered requests
    // only, so the flag is set by hand.
    sftp_req_entry* Registered() {
        sftp_req_entry* r = sftp_build_stat(&link, "/x");
        r->registered = 1;
        return r;
    }

    sftp_ssh_link link{};
};

TEST_F(SftpLayer, IdsAreTheLowestFreeFrom256) {
    sftp_req_entry* a = sftp_request_create(&link);
    EXPECT_EQ(a->id, 256u);
    sftp_req_entry* b = sftp_request_create(&link);
    sftp_req_entry* c = sftp_request_create(&link);
    sftp_req_entry* d = sftp_request_create(&link);
    EXPECT_EQ(b->id, 257u);
    EXPECT_EQ(c->id, 258u);
    EXPECT_EQ(d->id, 259u);
    // 258 answered: the next request takes its number again.
    c->registered = 1;
    sftp_pkt* reply = Incoming(SSH_FXP_STATUS, U32(258) + U32(0));
    sftp_req_entry* found = sftp_check_reply(&link, reply);
    ASSERT_EQ(found, c);
    EXPECT_TRUE(sftp_status_reply(&link, reply, found));
    EXPECT_EQ(sftp_request_create(&link)->id, 258u);
    // 257 and 259 are still held, though their requests were never registered, so the next free
    // number is 260.
    EXPECT_EQ(sftp_request_create(&link)->id, 260u);
    (void)a;
}

TEST_F(SftpLayer, OnlyARegisteredRequestIsMatched) {
    sftp_req_entry* unsent = sftp_build_remove(&link, "/a");
    EXPECT_EQ(sftp_check_reply(&link, Incoming(SSH_FXP_STATUS, U32(unsent->id) + U32(0))), nullptr);
    EXPECT_STREQ(sftp_last_error_text(&link), "request ID mismatch\n");
    EXPECT_EQ(sftp_last_error_code(&link), -1);
    EXPECT_EQ(sftp_check_reply(&link, Incoming(SSH_FXP_STATUS, U32(999) + U32(0))), nullptr);
    EXPECT_STREQ(sftp_last_error_text(&link), "request ID mismatch\n");
    // A reply too short to carry an id.
    EXPECT_EQ(sftp_check_reply(&link, Incoming(SSH_FXP_STATUS, "ab")), nullptr);
    EXPECT_STREQ(sftp_last_error_text(&link), "did not receive a valid SFTP packet\n");
}

TEST_F(SftpLayer, TheLengthPrefixIsBounded) {
    struct Case {
        uint32_t length;
        bool accepted;
        int code;
        const char* text;
    };
    // The upper bound is exclusive: 899999 passes and 900000 does not. The length is reported as a
    // signed number, so 0x80000010 appears as -2147483632.
    for (const Case& k :
         {Case{899999, true, 0, ""},
          Case{900000, false, 4, "sftp_recv: bad packet length 900000, usually caused by dropped connection"},
          Case{0x80000010u, false, 4,
               "sftp_recv: bad packet length -2147483632, usually caused by dropped connection"},
          Case{0, false, 9, "sftp_recv: no packet type, too short"}}) {
        sftp_ssh_link_reset(&link);
        std::string bytes = U32(k.length);
        // A refused case brings its four length bytes alone, so the refusal has to come from the
        // number and not from a missing body.
        if (k.accepted)
            bytes += std::string(k.length, '\x65');
        Arrived(bytes);
        int code = 0;
        CStringW message;
        sftp_pkt* p = sftp_recv(&link, &code, &message);
        EXPECT_EQ(p != nullptr, k.accepted) << k.length;
        if (p) {
            EXPECT_EQ(p->type, 0x65);
            EXPECT_EQ(p->length, static_cast<int>(k.length));
            sftp_pkt_release(p);
        } else {
            EXPECT_EQ(code, k.code);
            EXPECT_EQ(message, CStringW(k.text));
        }
    }
}

TEST_F(SftpLayer, StringsAndNumbersNeverReadPastTheirPacket) {
    sftp_pkt* p = Incoming(SSH_FXP_NAME, U32(5) + "abc");
    const char* s = nullptr;
    int n = 0;
    // The prefix claims 5 bytes and 3 are left. The failed read must also leave the position
    // alone, since the next call reads the same prefix as the number 5.
    EXPECT_FALSE(sftp_pkt_get_string(p, &s, &n));
    uint32_t v = 0;
    EXPECT_TRUE(sftp_pkt_get_u32(p, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(sftp_pkt_get_u32(p, &v)); // three bytes left
    sftp_pkt_release(p);
    // Taken as a signed number this length is -1, which a plain "longer than what is left" test
    // would let through.
    p = Incoming(SSH_FXP_NAME, U32(0xFFFFFFFFu) + "abcd");
    EXPECT_FALSE(sftp_pkt_get_string(p, &s, &n));
    sftp_pkt_release(p);
}

TEST_F(SftpLayer, StatusCodesBecomeTexts) {
    struct Case {
        uint32_t status;
        int result;
        const char* text;
    };
    // Status 0 gives 1, end of file gives 0 and the other codes here give -1. 30 still has a text
    // of its own; 31 and the negative code share the general one.
    for (const Case& k : {Case{0, 1, "unexpected error (ok) response"}, Case{1, 0, "end of file"},
                          Case{2, -1, "no such file or directory"}, Case{14, -1, "no space left"},
                          Case{30, -1, "invalid group"}, Case{31, -1, "unknown error code"},
                          Case{static_cast<uint32_t>(-5), -1, "unknown error code"}}) {
        sftp_pkt* p = Incoming(SSH_FXP_STATUS, U32(1) + U32(k.status) + Str("server text") + Str("en"));
        uint32_t id = 0;
        // sftp_status_to_error starts at the status code, so the id in front of it has to be read
        // first.
        sftp_pkt_get_u32(p, &id);
        EXPECT_EQ(sftp_status_to_error(&link, p), k.result) << k.status;
        // The text is the layer's own, not the "server text" in the packet. The raw code is kept
        // even where the text is general: -5 stays -5.
        EXPECT_STREQ(sftp_last_error_text(&link), k.text);
        EXPECT_EQ(sftp_last_error_code(&link), static_cast<int32_t>(k.status));
        sftp_pkt_release(p);
    }
    // A reply of another kind where a STATUS was expected.
    sftp_req_entry* r = Registered();
    sftp_pkt* name = Incoming(SSH_FXP_NAME, U32(r->id) + U32(0));
    ASSERT_EQ(sftp_check_reply(&link, name), r);
    EXPECT_FALSE(sftp_status_reply(&link, name, r));
    EXPECT_STREQ(sftp_last_error_text(&link), "expected FXP_STATUS packet");
    EXPECT_EQ(sftp_last_error_code(&link), -1);
}

TEST_F(SftpLayer, AListingClaimingMoreEntriesThanItsBytesIsRefused) {
    // 25 bytes: 5 for the name, 16 for the long name and 4 for attribute flags of 0, which
    // announce no further fields.
    const std::string entry = Str("a") + Str("-rw-r--r-- a") + U32(0);
    struct Case {
        uint32_t count;
        std::string entries;
        int listed; // -1: refused
    };
    // Count 3 with two entries shows that a partly readable list is refused as a whole, while
    // count 0 gives an empty list and not null.
    for (const Case& k : {Case{2, entry + entry, 2}, Case{0x10000000u, entry, -1}, Case{3, entry + entry, -1},
                          Case{0, "", 0}}) {
        sftp_req_entry* r = Registered();
        sftp_pkt* reply = Incoming(SSH_FXP_NAME, U32(r->id) + U32(k.count) + k.entries);
        ASSERT_EQ(sftp_check_reply(&link, reply), r);
        sftp_dir_list* list = sftp_readdir_reply(&link, reply, r);
        if (k.listed < 0) {
            EXPECT_EQ(list, nullptr) << k.count;
            EXPECT_STREQ(sftp_last_error_text(&link), "malformed FXP_NAME packet");
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->count, k.listed);
            for (int i = 0; i < list->count; ++i) {
                EXPECT_STREQ(list->entries[i].file_name, "a");
                EXPECT_STREQ(list->entries[i].long_name, "-rw-r--r-- a");
            }
        }
        // Reached with null in the refused cases too, so the function has to accept it.
        sftp_dir_list_free(list);
    }
}

TEST_F(SftpLayer, AttributesRoundTripAndExtendedPairsAreSkipped) {
    sftp_attr_set a{};
    a.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID | SSH_FILEXFER_ATTR_PERMISSIONS |
              SSH_FILEXFER_ATTR_ACMODTIME;
    a.size = 0x123456789ULL;
    a.uid = 1000;
    a.gid = 1001;
    a.permissions = 0100644;
    a.atime = 1700000000;
    a.mtime = 1700000001;
    sftp_pkt* out = sftp_pkt_new(SSH_FXP_ATTRS);
    sftp_pkt_add_u32(out, 7);
    sftp_pkt_add_attrs(out, a);
    // data[0] is the type, which Frame adds again, so it is left out. What remains is 36 bytes: id
    // 4, flags 4, size 8, uid and gid 8, permissions 4, times 8.
    std::string fields(reinterpret_cast<char*>(out->data + 1), static_cast<size_t>(out->length - 1));
    sftp_pkt_release(out);
    // The same attributes with the extended bit and two pairs after them.
    std::string extended = fields;
    // Bytes 0 to 3 are the id, so byte 4 is the highest byte of the flags, and 0x80 there sets bit
    // 31, the extended flag. The four flags set above sit in the lowest byte and survive.
    extended[4] = static_cast<char>(0x80);
    extended += U32(2) + Str("k1") + Str("v1") + Str("k2") + Str("v2");
    for (const std::string& f : {fields, extended}) {
        sftp_pkt* in = Incoming(SSH_FXP_ATTRS, f);
        uint32_t id = 0;
        ASSERT_TRUE(sftp_pkt_get_u32(in, &id));
        sftp_attr_set b{};
        ASSERT_TRUE(sftp_pkt_get_attrs(in, &b));
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.uid, a.uid);
        EXPECT_EQ(b.gid, a.gid);
        EXPECT_EQ(b.permissions, a.permissions);
        EXPECT_EQ(b.atime, a.atime);
        EXPECT_EQ(b.mtime, a.mtime);
        // Shows that the extended pairs were stepped over, which the attribute values alone would
        // not.
        EXPECT_EQ(in->position, in->length);
        sftp_pkt_release(in);
    }
    // Cut anywhere, the attributes do not read.
    for (size_t cut = 4; cut < fields.size(); cut += 3) {
        // The cuts run from 4, the id with no flags, to 34, which lacks the last two bytes of
        // mtime.
        sftp_pkt* in = Incoming(SSH_FXP_ATTRS, fields.substr(0, cut));
        uint32_t id = 0;
        sftp_pkt_get_u32(in, &id);
        sftp_attr_set b{};
        EXPECT_FALSE(sftp_pkt_get_attrs(in, &b)) << cut;
        sftp_pkt_release(in);
    }
}

TEST_F(SftpLayer, DataLongerThanAskedIsRefused) {
    sftp_req_entry* r = Registered();
    sftp_pkt* reply = Incoming(SSH_FXP_DATA, U32(r->id) + Str(std::string(17, 'd')));
    ASSERT_EQ(sftp_check_reply(&link, reply), r);
    unsigned char buffer[16];
    EXPECT_EQ(sftp_read_reply(&link, reply, r, buffer, sizeof buffer), -1);
    EXPECT_STREQ(sftp_last_error_text(&link), "READ returned more bytes than requested");
}

TEST_F(SftpLayer, TheStartAcceptsVersionsUpToThree) {
    struct Case {
        std::string reply;
        bool ok;
        const char* text;
    };
    // Extension pairs after the number are allowed. The last case carries an acceptable 3 in a
    // packet of the wrong type, so the type has to be checked as well as the number.
    for (const Case& k :
         {Case{Frame(SSH_FXP_VERSION, U32(3) + Str("ext") + Str("1")), true, ""},
          Case{Frame(SSH_FXP_VERSION, U32(2)), true, ""}, Case{Frame(SSH_FXP_VERSION, U32(0)), true, ""},
          Case{Frame(SSH_FXP_VERSION, U32(4)), false, "remote protocol is more advanced than we support"},
          Case{Frame(SSH_FXP_VERSION, "ab"), false, "malformed FXP_VERSION packet"},
          Case{Frame(SSH_FXP_STATUS, U32(3)), false, "did not receive FXP_VERSION"}}) {
        sftp_ssh_link_reset(&link);
        Arrived(k.reply);
        int version = -1, code = 0;
        CStringW message;
        EXPECT_EQ(sftp_start(&link, &version, &code, &message), k.ok) << k.text;
        if (k.ok) {
            EXPECT_LE(version, 3);
        } else {
            EXPECT_EQ(code, 9);
            EXPECT_EQ(message, CStringW(k.text));
        }
    }
}

TEST_F(SftpLayer, APipelinesLimitFollowsTheFileSize) {
    struct Case {
        uint64_t size;
        int limit;
    };
    // The limit stays between 32768 and 524288 and is rounded up in between: 100 * 1024 is 102400
    // and gives 131072, and 524287 gives 524288.
    for (const Case& k : {Case{0, 32768}, Case{1, 32768}, Case{100 * 1024, 131072}, Case{524287, 524288},
                          Case{524288, 524288}, Case{1ULL << 40, 524288}}) {
        sftp_pipeline* pl = sftp_pipeline_create(nullptr, 0, k.size);
        EXPECT_EQ(pl->limit, k.limit) << k.size;
        sftp_pipeline_free(pl);
    }
}

} // namespace
