// Security descriptors over stat, chown and POSIX ACLs (secdesc.h).
#include "platform/secdesc.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/errors.h"

namespace {

// Encoding and decoding both refuse a control bit outside this set, so an unsupported feature is
// an error and is not silently dropped.
constexpr uint16_t kKnownControlBits = SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED | SE_DACL_PRESENT |
                                       SE_DACL_DEFAULTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
                                       SE_DACL_PROTECTED | SE_SELF_RELATIVE;
constexpr uint8_t kKnownAceFlags =
    OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;
// The byte form stores the ACE count in 16 bits. The SDDL parser keeps to the same limit, so a
// list it accepts also fits there.
constexpr size_t kMaxAces = 0xFFFF;

// Returns false so that a caller can set the error and leave in one statement.
bool Fail(DWORD code) {
    NerSetLastError(code);
    return false;
}

// The last error is set after the text is built, so nothing done while building it can replace the
// code.
bool FailText(DWORD code, std::string& errText, const std::string& what) {
    errText = what + ": " + NerSystemErrorText(code);
    return Fail(code);
}

// The errno is first mapped to a last-error code; the text is then made from that code together
// with the raw errno, which may say more than the mapped code.
bool FailErrno(int err, std::string& errText, const std::string& what) {
    NerSetLastErrno(err, NerErrnoObject::File);
    errText = what + ": " + NerSystemErrorText(NerGetLastError(), err);
    return false;
}

// --- SIDs in SDDL -----------------------------------------------------------------------

struct SidAlias {
    const char* alias;
    const char* text;
};
// Read in both directions, so an alias and a SID may each appear once. These letters are separate
// from the rights tokens: "WD" here is S-1-1-0, while in a rights field it is the bit 0x00040000.
const SidAlias kSidAliases[] = {
    {"WD", "S-1-1-0"},  {"CO", "S-1-3-0"},  {"CG", "S-1-3-1"},      {"OW", "S-1-3-4"},
    {"AN", "S-1-5-7"},  {"PS", "S-1-5-10"}, {"AU", "S-1-5-11"},     {"SY", "S-1-5-18"},
    {"LS", "S-1-5-19"}, {"NS", "S-1-5-20"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"},
};

// Appends to text, because the callers have already written "O:", "G:" or the first fields of an
// ACE. When the SID has no text form, nothing is added.
bool SidToSddl(const NerSidBytes& sid, std::string& text) {
    std::string plain;
    if (!NerSidToText(sid.data(), sid.size(), plain))
        return false;
    for (const SidAlias& a : kSidAliases) {
        if (plain == a.text) {
            text += a.alias;
            return true;
        }
    }
    text += plain;
    return true;
}

bool SidFromSddl(std::string_view token, NerSidBytes& sid) {
    // Two characters are too short for a SID written out, so such a token must be an alias. The
    // match is exact: "BA" is found, "ba" is refused.
    if (token.size() == 2) {
        for (const SidAlias& a : kSidAliases) {
            if (token == a.alias)
                return NerSidFromText(a.text, sid);
        }
        return false;
    }
    return NerSidFromText(token, sid);
}

// --- rights -----------------------------------------------------------------------------

struct RightToken {
    const char* token;
    uint32_t mask;
};
// The order counts when writing: the combined file rights stand before the single bits, so a bit
// already given by FR, FW or FX is not written again as a token of its own.
const RightToken kRightTokens[] = {
    {"GA", GENERIC_ALL},        {"GR", GENERIC_READ},         {"GW", GENERIC_WRITE},
    {"GX", GENERIC_EXECUTE},    {"FA", FILE_ALL_ACCESS},      {"FR", FILE_GENERIC_READ},
    {"FW", FILE_GENERIC_WRITE}, {"FX", FILE_GENERIC_EXECUTE}, {"RC", 0x00020000},
    {"SD", 0x00010000},         {"WD", 0x00040000},           {"WO", 0x00080000},
};

// FA alone, else the tokens that each add rights not yet covered, else hex.
void RightsToSddl(uint32_t mask, std::string& text) {
    if (mask == FILE_ALL_ACCESS) {
        text += "FA";
        return;
    }
    uint32_t covered = 0;
    std::string tokens;
    for (const RightToken& r : kRightTokens) {
        // FA is skipped because it is written just for an exact match above. The last test drops a
        // token whose bits are all covered already. A mask of 0x00030000 takes RC, then SD, and
        // ends as "RCSD".
        if (r.mask != FILE_ALL_ACCESS && (mask & r.mask) == r.mask && (r.mask & ~covered) != 0) {
            covered |= r.mask;
            tokens += r.token;
        }
    }
    // One bit without a token makes the whole mask go out as hex, and the tokens gathered so far
    // are dropped: 0x00030001 becomes "0x30001", not "RCSD" with a bit lost. A zero mask becomes
    // "0x0".
    if (mask != 0 && covered == mask) {
        text += tokens;
        return;
    }
    // The longest text is "0x", eight digits and the end mark, 11 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    text += hex;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes both forms that RightsToSddl writes, a hex number or a run of two-letter tokens. An empty
// field is accepted as no rights. After a failure mask may hold part of the value.
bool RightsFromSddl(std::string_view field, uint32_t& mask) {
    mask = 0;
    // A bare "0x" does not get in here; it falls through to the tokens, where it is unknown and
    // refused.
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        field.remove_prefix(2);
        // Eight digits fill the 32 bits; a ninth would push the top ones out of the mask
        // unnoticed.
        if (field.size() > 8)
            return false;
        for (char c : field) {
            if (!IsHexDigit(c))
                return false;
            // Setting bit 0x20 turns a capital into its small letter, so 'F' and 'f' both give 15.
            // For "1F" the mask goes from 1 to 1 * 16 + 15 = 31.
            mask = mask * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return true;
    }
    if (field.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < field.size(); i += 2) {
        std::string_view token = field.substr(i, 2);
        bool known = false;
        for (const RightToken& r : kRightTokens) {
            if (token == r.token) {
                mask |= r.mask;
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

// --- SDDL parser ------------------------------------------------------------------------

class SddlParser {
public:
    explicit SddlParser(std::string_view text) : m_text(text) {}

    // Each turn of the loop takes one whole part and leaves m_pos at the next marker or at the
    // end. Parts may come in any order, each at most once, and empty text succeeds with nothing
    // set. sd is filled as parsing goes, so after a failure it can be half done;
    // NerSecurityDescriptorFromSddl therefore passes a local one.
    bool Parse(NerSecurityDescriptor& sd, std::string& errText) {
        bool seenOwner = false, seenGroup = false, seenDacl = false;
        while (m_pos < m_text.size()) {
            if (!AtPartMarker())
                return Error("expected O:, G: or D:", errText);
            char part = m_text[m_pos];
            // m_pos is about to move past the marker, so the letter's own place is kept for the
            // messages.
            size_t partAt = m_pos;
            m_pos += 2;
            // AtPartMarker accepts S just so that an audit list gets this message and not the one
            // about an expected part.
            if (part == 'S')
                return ErrorAt(partAt, "system audit lists (S:) are not supported", errText);
            // A reference, so that the test and the assignment below work on the flag of this very
            // part.
            bool& seen = part == 'O' ? seenOwner : part == 'G' ? seenGroup : seenDacl;
            if (seen)
                return ErrorAt(partAt, std::string("the part ") + part + ": appears twice", errText);
            seen = true;
            if (part == 'O' || part == 'G') {
                NerSidBytes& sid = part == 'O' ? sd.owner : sd.group;
                size_t end = PartValueEnd();
                std::string_view token = m_text.substr(m_pos, end - m_pos);
                if (!SidFromSddl(token, sid))
                    return SidError(std::string("bad SID \"") + std::string(token) + "\"", errText);
                m_pos = end;
            } else if (!ParseDacl(sd, errText)) {
                return false;
            }
        }
        return true;
    }

private:
    // Letter and colon are needed together. That is what separates the marker "D:" from letters
    // that are DACL flags or belong to a SID alias.
    bool AtPartMarker() const {
        if (m_pos + 1 >= m_text.size() || m_text[m_pos + 1] != ':')
            return false;
        char c = m_text[m_pos];
        return c == 'O' || c == 'G' || c == 'D' || c == 'S';
    }

    // A SID ends where the next part's letter and colon begin.
    size_t PartValueEnd() const {
        // The colon found belongs to the next marker, whose letter stands one place before it. In
        // "O:SYG:BA" the value starts at 2 and the colon is at 5, so the end is 4 and the token is
        // "SY".
        size_t colon = m_text.find(':', m_pos);
        if (colon == std::string_view::npos)
            return m_text.size();
        // With a colon right at the value's start, stepping back would put the end before the
        // beginning and wrap the length; an empty token is given instead.
        return colon > m_pos ? colon - 1 : m_pos;
    }

    bool ParseDacl(NerSecurityDescriptor& sd, std::string& errText) {
        // Set before any ACE is read, so a bare "D:" yields a DACL that is present and empty,
        // which is not the same as having no DACL.
        sd.control |= SE_DACL_PRESENT;
        // Flags may come in any order and may repeat, since each just sets its bit. The loop ends
        // at the first ACE, the next part or the end of the text.
        while (m_pos < m_text.size() && m_text[m_pos] != '(' && !AtPartMarker()) {
            std::string_view rest = m_text.substr(m_pos);
            if (rest.substr(0, 17) == "NO_ACCESS_CONTROL")
                return Error("a null DACL (NO_ACCESS_CONTROL) is not supported", errText);
            if (rest.substr(0, 2) == "AR") {
                sd.control |= SE_DACL_AUTO_INHERIT_REQ;
                m_pos += 2;
            } else if (rest.substr(0, 2) == "AI") {
                sd.control |= SE_DACL_AUTO_INHERITED;
                m_pos += 2;
            } else if (rest[0] == 'P') {
                sd.control |= SE_DACL_PROTECTED;
                m_pos += 1;
            } else {
                return Error("unknown DACL flag", errText);
            }
        }
        while (m_pos < m_text.size() && m_text[m_pos] == '(') {
            // Tested before the ACE is parsed and added, so the list stops at exactly 65535
            // entries.
            if (sd.dacl.size() == kMaxAces)
                return Error("too many ACEs", errText);
            NerAce ace;
            if (!ParseAce(ace, errText))
                return false;
            sd.dacl.push_back(std::move(ace));
        }
        // Once the ACEs have begun, flags are no longer accepted: "D:(A;;FA;;;SY)P" is refused at
        // the P.
        if (m_pos < m_text.size() && !AtPartMarker())
            return Error("expected \"(\" or the next part", errText);
        return true;
    }

    // Splits the text between the brackets into six fields: type, flags, rights, two object fields
    // and the SID. "(A;;FR;;;BA)" gives "A", "", "FR", "", "" and "BA". m_pos moves past the
    // bracket after everything was accepted; on a bad SID it moves to that field for the message.
    bool ParseAce(NerAce& ace, std::string& errText) {
        size_t open = m_pos;
        size_t close = m_text.find(')', open);
        if (close == std::string_view::npos)
            return Error("an ACE lacks its \")\"", errText);
        std::string_view body = m_text.substr(open + 1, close - open - 1);
        std::string_view fields[6];
        size_t starts[6];
        int count = 0;
        size_t at = 0;
        for (;;) {
            size_t semi = body.find(';', at);
            // Stands before the writes below, so a seventh field is turned away before it could be
            // stored past the end of fields and starts.
            if (count == 6)
                return ErrorAt(
                    open, "an ACE has more than six fields (resource and conditional ACEs are not supported)",
                    errText);
            // The field's place in the whole text, not in body, so that messages count from the
            // start of what the caller passed.
            starts[count] = open + 1 + at;
            fields[count++] =
                body.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
            if (semi == std::string_view::npos)
                break;
            at = semi + 1;
        }
        if (count != 6)
            return ErrorAt(open, "an ACE needs six fields separated by \";\"", errText);
        if (fields[0] == "A")
            ace.type = ACCESS_ALLOWED_ACE_TYPE;
        else if (fields[0] == "D")
            ace.type = ACCESS_DENIED_ACE_TYPE;
        else
            return ErrorAt(starts[0], "ACE type \"" + std::string(fields[0]) + "\" is not supported",
                           errText);
        if (!ParseAceFlags(fields[1], ace.flags))
            return ErrorAt(starts[1], "bad ACE flags \"" + std::string(fields[1]) + "\"", errText);
        if (!RightsFromSddl(fields[2], ace.mask))
            return ErrorAt(starts[2], "bad access rights \"" + std::string(fields[2]) + "\"", errText);
        // These two fields name object types in SDDL. They must be there, as the count demands,
        // but empty.
        if (!fields[3].empty() || !fields[4].empty())
            return ErrorAt(starts[3], "object ACEs are not supported", errText);
        if (!SidFromSddl(fields[5], ace.sid)) {
            // SidError reports the place in m_pos, which still points at the opening bracket here.
            m_pos = starts[5];
            return SidError("bad SID \"" + std::string(fields[5]) + "\"", errText);
        }
        m_pos = close + 1;
        return true;
    }

    // Reads two-letter tokens in any order, so "OICI" sets two bits and a repeated token changes
    // nothing. An empty field means no flags; an odd length cannot be split into tokens and is
    // refused.
    static bool ParseAceFlags(std::string_view field, uint8_t& flags) {
        struct FlagToken {
            const char* token;
            uint8_t bit;
        };
        static const FlagToken kFlags[] = {{"OI", OBJECT_INHERIT_ACE},
                                           {"CI", CONTAINER_INHERIT_ACE},
                                           {"NP", NO_PROPAGATE_INHERIT_ACE},
                                           {"IO", INHERIT_ONLY_ACE},
                                           {"ID", INHERITED_ACE}};
        flags = 0;
        if (field.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < field.size(); i += 2) {
            bool known = false;
            for (const FlagToken& f : kFlags) {
                if (field.substr(i, 2) == f.token) {
                    flags |= f.bit;
                    known = true;
                }
            }
            if (!known)
                return false;
        }
        return true;
    }

    bool Error(const std::string& what, std::string& errText) { return ErrorAt(m_pos, what, errText); }
    bool ErrorAt(size_t at, const std::string& what, std::string& errText) {
        // Places are counted from 0 inside and from 1 in the message.
        errText = what + " at character " + std::to_string(at + 1);
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Apart from ErrorAt because a bad SID has an error code of its own, so callers can tell it
    // from bad syntax.
    bool SidError(const std::string& what, std::string& errText) {
        errText = what + " at character " + std::to_string(m_pos + 1);
        return Fail(ERROR_INVALID_SID);
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// --- byte form --------------------------------------------------------------------------

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A SID's length takes one byte in the byte form, so a longer one could not be stored even if it
// were otherwise valid.
bool SidOk(const NerSidBytes& sid) {
    return sid.size() <= 0xFF && NerSidIsValid(sid.data(), sid.size());
}

// A cursor that moves forward over borrowed bytes, which must outlive it. Every read checks what
// is left before touching the data. A failed number may have used up some bytes, so the caller has
// to give up at the first false.
class Reader {
public:
    Reader(const uint8_t* data, size_t count) : m_p(data), m_left(count) {}
    bool Byte(uint8_t& v) {
        if (m_left < 1)
            return false;
        v = *m_p++;
        --m_left;
        return true;
    }
    bool U16(uint16_t& v) {
        uint8_t lo = 0, hi = 0;
        if (!Byte(lo) || !Byte(hi))
            return false;
        v = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    bool U32(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!Byte(b))
                return false;
            v |= static_cast<uint32_t>(b) << (8 * i);
        }
        return true;
    }
    bool Sid(size_t length, NerSidBytes& sid) {
        // The length is checked first, so that the SID check is not handed bytes beyond the end of
        // the data.
        if (length > m_left || !NerSidIsValid(m_p, length))
            return false;
        sid.assign(m_p, m_p + length);
        m_p += length;
        m_left -= length;
        return true;
    }
    bool AtEnd() const { return m_left == 0; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

// --- files ------------------------------------------------------------------------------

// The rights of the POSIX entries, -1 where the descriptor gives none.
struct PosixEntries {
    int userObj = -1;
    int groupObj = -1;
    int other = -1;
    int mask = -1;
    std::map<uint32_t, unsigned> users;
    std::map<uint32_t, unsigned> groups;
    // True when the nine mode bits can say everything; NerWriteFileSecurity then may fall back to
    // chmod.
    bool Minimal() const { return users.empty() && groups.empty() && mask < 0; }
};

// Several ACEs for the same entry add up: 4 and then 2 give 6. The start at -1 has to become 0
// first, since or-ing into -1 would leave -1.
void AddRights(int& slot, unsigned rwx) {
    slot = (slot < 0 ? 0 : slot) | static_cast<int>(rwx);
}

// An entry the ACL must have but the DACL does not name comes out with no rights at all.
unsigned Rights(int slot) {
    return slot < 0 ? 0u : static_cast<unsigned>(slot);
}

void SidText(const NerSidBytes& sid, std::string& text) {
    text.clear();
    if (!NerSidToText(sid.data(), sid.size(), text))
        text = "an invalid SID";
}

// Sorts the ACEs into POSIX entries. uid and gid are the ids the file will have after the write,
// so an ACE for a new owner lands in the owner entry and not among the named users. Failing here
// is harmless to the file, as nothing has been changed yet.
bool DaclToEntries(const std::vector<NerAce>& dacl, uint32_t uid, uint32_t gid, PosixEntries& entries,
                   std::string& errText) {
    const NerSidBytes everyone = NerEveryoneSid();
    const NerSidBytes maskSid = NerAclMaskSid();
    for (const NerAce& ace : dacl) {
        // Such an ACE is meant for children and does not apply to the object itself, so it has no
        // place in the access ACL. It is passed over even when its type would be refused below.
        if ((ace.flags & INHERIT_ONLY_ACE) != 0)
            continue;
        std::string sidText;
        SidText(ace.sid, sidText);
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE)
            return FailText(ERROR_NOT_SUPPORTED, errText,
                            "the deny ACE for " + sidText + " has no counterpart in a POSIX ACL");
        unsigned rwx = NerMaskToRwx(ace.mask);
        uint32_t id = 0;
        NerSidAccountKind kind = NerSidToUnixId(ace.sid.data(), ace.sid.size(), id);
        // These two SIDs have entries of their own and are matched first, before the kind found
        // for the SID is looked at.
        if (ace.sid == everyone) {
            AddRights(entries.other, rwx);
        } else if (ace.sid == maskSid) {
            AddRights(entries.mask, rwx);
        } else if (kind == NerSidAccountKind::User) {
            // With uid 1000, an ACE for user 1000 goes to the owner entry and one for user 1001 to
            // the named users. A named entry for the owner would have no effect, since POSIX
            // checks the owner entry first.
            if (id == uid)
                AddRights(entries.userObj, rwx);
            else
                entries.users[id] |= rwx;
        } else if (kind == NerSidAccountKind::Group) {
            if (id == gid)
                AddRights(entries.groupObj, rwx);
            else
                entries.groups[id] |= rwx;
        } else {
            return FailText(ERROR_NONE_MAPPED, errText,
                            "the ACE for " + sidText + " names no Linux user or group");
        }
    }
    return true;
}

// Adds one entry. acl is taken by reference because acl_create_entry may move the list and change
// the handle. id is null for the tags that carry no user or group. After a failure the entry may
// be half made, so the list has to be thrown away.
bool AddAclEntry(acl_t& acl, acl_tag_t tag, const uint32_t* id, unsigned rwx) {
    acl_entry_t entry;
    acl_permset_t perms;
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0)
        return false;
    if (id != nullptr) {
        id_t qualifier = *id;
        if (acl_set_qualifier(entry, &qualifier) != 0)
            return false;
    }
    // perms is a view into the entry, and it is emptied so that the rights added below are the
    // complete set.
    if (acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0)
        return false;
    if ((rwx & 4) && acl_add_perm(perms, ACL_READ) != 0)
        return false;
    if ((rwx & 2) && acl_add_perm(perms, ACL_WRITE) != 0)
        return false;
    if ((rwx & 1) && acl_add_perm(perms, ACL_EXECUTE) != 0)
        return false;
    return acl_set_permset(entry, perms) == 0;
}

// The file behind a handle, also an O_PATH one, for the ACL calls that take a path: the kernel
// resolves it to the very file the handle holds, never by its name again.
std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Owns the descriptor and closes it on every way out. A failed open may be handed in as it is: a
// negative value is kept and not closed.
class FdHolder {
public:
    explicit FdHolder(int fd) : m_fd(fd) {}
    ~FdHolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Changes the owner of the file open at fd itself (a link stays a link: its own owner changes).
bool ChownFd(int fd, uid_t uid, gid_t gid) {
    return ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
}

// Frees the list it holds at the end, if there is one. Get gives a reference so that acl_init's
// result can be stored in it and calls that move the list can update the handle to be freed.
class AclHolder {
public:
    explicit AclHolder(acl_t acl = nullptr) : m_acl(acl) {}
    ~AclHolder() {
        if (m_acl != nullptr)
            acl_free(m_acl);
    }
    AclHolder(const AclHolder&) = delete;
    AclHolder& operator=(const AclHolder&) = delete;
    acl_t& Get() { return m_acl; }

private:
    acl_t m_acl;
};

bool BuildAcl(const PosixEntries& e, AclHolder& acl) {
    // Four covers owner, group, other and a possible mask; the named entries come on top.
    acl.Get() = acl_init(static_cast<int>(4 + e.users.size() + e.groups.size()));
    if (acl.Get() == nullptr)
        return false;
    if (!AddAclEntry(acl.Get(), ACL_USER_OBJ, nullptr, Rights(e.userObj)) ||
        !AddAclEntry(acl.Get(), ACL_GROUP_OBJ, nullptr, Rights(e.groupObj)) ||
        !AddAclEntry(acl.Get(), ACL_OTHER, nullptr, Rights(e.other)))
        return false;
    for (const auto& [id, rwx] : e.users) {
        if (!AddAclEntry(acl.Get(), ACL_USER, &id, rwx))
            return false;
    }
    for (const auto& [id, rwx] : e.groups) {
        if (!AddAclEntry(acl.Get(), ACL_GROUP, &id, rwx))
            return false;
    }
    // A mask named in the DACL is kept as given, even if it cuts rights down. Without one, named
    // entries still require a mask, and acl_calc_mask takes the union of the group-class rights: a
    // named user with 6 and a group with 4 give 6, so nobody loses a right. A minimal list needs
    // none.
    if (e.mask >= 0) {
        if (!AddAclEntry(acl.Get(), ACL_MASK, nullptr, Rights(e.mask)))
            return false;
    } else if (!e.Minimal() && acl_calc_mask(&acl.Get()) != 0) {
        return false;
    }
    // Asks the library to check the finished list as a whole before it goes near the file.
    return acl_valid(acl.Get()) == 0;
}

unsigned PermsOf(acl_entry_t entry) {
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0)
        return 0;
    // acl_get_perm gives 1 for a right that is set, 0 for one that is not and -1 on error, so
    // comparing with 1 counts an error as no right.
    return (acl_get_perm(perms, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(perms, ACL_WRITE) == 1 ? 2u : 0u) |
           (acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1u : 0u);
}

void AppendAce(std::vector<NerAce>& dacl, NerSidBytes sid, unsigned rwx, bool ownerEntry) {
    NerAce ace;
    ace.mask = NerRwxToMask(rwx, ownerEntry);
    ace.sid = std::move(sid);
    dacl.push_back(std::move(ace));
}

// The DACL from the access ACL of the file open at fd, in the ACL's order: owner, named users,
// group, named groups, mask, other.
bool ReadDacl(int fd, const struct stat& st, std::vector<NerAce>& dacl) {
    AclHolder acl(acl_get_file(FdPath(fd).c_str(), ACL_TYPE_ACCESS));
    if (acl.Get() == nullptr) {
        // A file system without ACLs still has mode bits, which give the same three basic entries.
        // Mode 0640 becomes 6 for the owner, 4 for the group and 0 for everyone.
        if (errno != ENOTSUP)
            return false;
        AppendAce(dacl, NerSidOfUid(st.st_uid), (st.st_mode >> 6) & 7, true);
        AppendAce(dacl, NerSidOfGid(st.st_gid), (st.st_mode >> 3) & 7, false);
        AppendAce(dacl, NerEveryoneSid(), st.st_mode & 7, false);
        return true;
    }
    // Entries are gathered first and sorted afterwards, so the order of the DACL does not hang on
    // the order in which the library hands them out.
    struct Item {
        int order;
        uint32_t id;
        NerSidBytes sid;
        unsigned rwx;
        bool owner;
    };
    std::vector<Item> items;
    acl_entry_t entry;
    for (int r = acl_get_entry(acl.Get(), ACL_FIRST_ENTRY, &entry); r == 1;
         r = acl_get_entry(acl.Get(), ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            return false;
        uint32_t id = 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* q = acl_get_qualifier(entry);
            if (q == nullptr)
                return false;
            // The qualifier is a copy made for the caller: the id is taken out of it before it is
            // freed.
            id = *static_cast<id_t*>(q);
            acl_free(q);
        }
        unsigned rwx = PermsOf(entry);
        switch (tag) {
        case ACL_USER_OBJ:
            // The owner and group entries carry no id in the ACL, so their SIDs come from the stat
            // data of the same file.
            items.push_back({0, 0, NerSidOfUid(st.st_uid), rwx, true});
            break;
        case ACL_USER:
            if (id != st.st_uid) // never consulted: the owner entry always matches the owner first
                items.push_back({1, id, NerSidOfUid(id), rwx, false});
            break;
        case ACL_GROUP_OBJ:
            items.push_back({2, 0, NerSidOfGid(st.st_gid), rwx, false});
            break;
        case ACL_GROUP:
            items.push_back({3, id, NerSidOfGid(id), rwx, false});
            break;
        case ACL_MASK:
            items.push_back({4, 0, NerAclMaskSid(), rwx, false});
            break;
        case ACL_OTHER:
            items.push_back({5, 0, NerEveryoneSid(), rwx, false});
            break;
        default:
            break;
        }
    }
    // Kind first, then id, so named users 1002 and 1001 come out as 1001, 1002 and the same ACL
    // gives the same DACL each time.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    for (Item& item : items)
        AppendAce(dacl, std::move(item.sid), item.rwx, item.owner);
    return true;
}

} // namespace

// The POSIX mask has no counterpart among Windows SIDs, so it travels as a SID under the library's
// Unix authority. ReadDacl writes it and DaclToEntries knows it again, which keeps a mask through
// a read followed by a write.
NerSidBytes NerAclMaskSid() {
    const uint32_t subs[] = {kNerUnixAclMaskSidKind, 0};
    NerSidBytes sid;
    NerBuildSid(kNerUnixSidAuthority, subs, 2, sid);
    return sid;
}

// Authority 1 with the one sub-authority 0 is S-1-1-0, the SID written as "WD" in SDDL. It stands
// for the ACL's "other" entry.
NerSidBytes NerEveryoneSid() {
    const uint32_t subs[] = {0};
    NerSidBytes sid;
    NerBuildSid(1, subs, 1, sid);
    return sid;
}

uint32_t NerRwxToMask(unsigned rwx, bool ownerEntry) {
    rwx &= 7;
    // Full access includes changing the rights and the owner entry, which on Linux is not gained
    // by having rwx. So 7 becomes FILE_ALL_ACCESS for the owner alone; for others it is the three
    // file rights put together.
    if (rwx == 7 && ownerEntry)
        return FILE_ALL_ACCESS;
    return ((rwx & 4) ? FILE_GENERIC_READ : 0) | ((rwx & 2) ? FILE_GENERIC_WRITE : 0) |
           ((rwx & 1) ? FILE_GENERIC_EXECUTE : 0);
}

// The way back is coarser: the data bit or the matching generic bit decides each right, and other
// bits are dropped. A mask of just 0x00020000 gives 0. Write access therefore does not require the
// attribute bits to be present.
unsigned NerMaskToRwx(uint32_t mask) {
    const bool all = (mask & GENERIC_ALL) != 0;
    return ((all || (mask & (FILE_READ_DATA | GENERIC_READ))) ? 4u : 0u) |
           ((all || (mask & (FILE_WRITE_DATA | GENERIC_WRITE))) ? 2u : 0u) |
           ((all || (mask & (FILE_EXECUTE | GENERIC_EXECUTE))) ? 1u : 0u);
}

// Writes version, a zero byte, control, the two SID lengths, the SIDs and, if there is a DACL, a
// 16-bit count followed by the ACEs. With no owner, no group and an empty DACL that is 6 + 2 = 8
// bytes. The result is built aside, so bytes stays as it was on failure.
bool NerEncodeSecurityDescriptor(const NerSecurityDescriptor& sd, std::vector<uint8_t>& bytes) {
    // ACEs in a descriptor whose control says there is no DACL are refused, since leaving them out
    // would lose them without a word.
    if ((sd.control & ~kKnownControlBits) != 0 || (!sd.owner.empty() && !SidOk(sd.owner)) ||
        (!sd.group.empty() && !SidOk(sd.group)) || sd.dacl.size() > kMaxAces ||
        (!sd.HasDacl() && !sd.dacl.empty()))
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> out;
    out.push_back(kNerSecurityDescriptorVersion);
    out.push_back(0);
    // Added whatever the caller set, because decoding insists on this bit.
    PutU16(out, static_cast<uint16_t>(sd.control | SE_SELF_RELATIVE));
    // A length of 0 stands for a missing owner or group. The cast cannot cut anything off, as
    // SidOk limits the size to 255.
    out.push_back(static_cast<uint8_t>(sd.owner.size()));
    out.push_back(static_cast<uint8_t>(sd.group.size()));
    out.insert(out.end(), sd.owner.begin(), sd.owner.end());
    out.insert(out.end(), sd.group.begin(), sd.group.end());
    if (sd.HasDacl()) {
        PutU16(out, static_cast<uint16_t>(sd.dacl.size()));
        for (const NerAce& ace : sd.dacl) {
            if (ace.type > ACCESS_DENIED_ACE_TYPE || (ace.flags & ~kKnownAceFlags) != 0 || !SidOk(ace.sid))
                return Fail(ERROR_INVALID_PARAMETER);
            out.push_back(ace.type);
            out.push_back(ace.flags);
            PutU32(out, ace.mask);
            out.push_back(static_cast<uint8_t>(ace.sid.size()));
            out.insert(out.end(), ace.sid.begin(), ace.sid.end());
        }
    }
    bytes.swap(out);
    return true;
}

// Reads back what NerEncodeSecurityDescriptor writes, with the same limits on control bits, ACE
// types and flags. sd is replaced only once everything was accepted.
bool NerDecodeSecurityDescriptor(const void* data, size_t count, NerSecurityDescriptor& sd) {
    if (data == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    Reader in(static_cast<const uint8_t*>(data), count);
    NerSecurityDescriptor out;
    uint8_t version = 0, reserved = 0, ownerLength = 0, groupLength = 0;
    // The reads run from left to right in the order of the bytes, so the conditions cannot be
    // rearranged.
    if (!in.Byte(version) || version != kNerSecurityDescriptorVersion || !in.Byte(reserved) ||
        reserved != 0 || !in.U16(out.control) || (out.control & ~kKnownControlBits) != 0 ||
        (out.control & SE_SELF_RELATIVE) == 0 || !in.Byte(ownerLength) || !in.Byte(groupLength))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((ownerLength != 0 && !in.Sid(ownerLength, out.owner)) ||
        (groupLength != 0 && !in.Sid(groupLength, out.group)))
        return Fail(ERROR_INVALID_PARAMETER);
    // The control word decides whether a count follows at all; bytes after a descriptor without a
    // DACL are caught by the check for the end.
    if (out.HasDacl()) {
        uint16_t aces = 0;
        if (!in.U16(aces))
            return Fail(ERROR_INVALID_PARAMETER);
        // Nothing is reserved from the count. Each ACE has to be backed by real bytes, so a count
        // that is too high ends in a failed read.
        for (uint16_t i = 0; i < aces; ++i) {
            NerAce ace;
            uint8_t sidLength = 0;
            if (!in.Byte(ace.type) || ace.type > ACCESS_DENIED_ACE_TYPE || !in.Byte(ace.flags) ||
                (ace.flags & ~kKnownAceFlags) != 0 || !in.U32(ace.mask) || !in.Byte(sidLength) ||
                !in.Sid(sidLength, ace.sid))
                return Fail(ERROR_INVALID_PARAMETER);
            out.dacl.push_back(std::move(ace));
        }
    }
    // Left-over bytes mean that the lengths and the data disagree, so the whole input is refused.
    if (!in.AtEnd())
        return Fail(ERROR_INVALID_PARAMETER);
    sd = std::move(out);
    return true;
}

// A part that was asked for but is not in the descriptor is left out and is no failure, so the
// text can be empty. text is replaced at the very end and keeps its old value on failure.
bool NerSecurityDescriptorToSddl(const NerSecurityDescriptor& sd, DWORD parts, std::string& text) {
    std::string out;
    if ((parts & OWNER_SECURITY_INFORMATION) && !sd.owner.empty()) {
        out += "O:";
        if (!SidToSddl(sd.owner, out))
            return false;
    }
    if ((parts & GROUP_SECURITY_INFORMATION) && !sd.group.empty()) {
        out += "G:";
        if (!SidToSddl(sd.group, out))
            return false;
    }
    if ((parts & DACL_SECURITY_INFORMATION) && sd.HasDacl()) {
        out += "D:";
        if (sd.control & SE_DACL_PROTECTED)
            out += "P";
        if (sd.control & SE_DACL_AUTO_INHERIT_REQ)
            out += "AR";
        if (sd.control & SE_DACL_AUTO_INHERITED)
            out += "AI";
        for (const NerAce& ace : sd.dacl) {
            out += ace.type == ACCESS_ALLOWED_ACE_TYPE ? "(A;" : "(D;";
            const struct {
                uint8_t bit;
                const char* token;
            } flags[] = {{OBJECT_INHERIT_ACE, "OI"},
                         {CONTAINER_INHERIT_ACE, "CI"},
                         {NO_PROPAGATE_INHERIT_ACE, "NP"},
                         {INHERIT_ONLY_ACE, "IO"},
                         {INHERITED_ACE, "ID"}};
            for (const auto& f : flags) {
                if (ace.flags & f.bit)
                    out += f.token;
            }
            out += ";";
            RightsToSddl(ace.mask, out);
            // Closes the rights field and leaves the two object fields empty, which makes the six
            // fields ParseAce expects: "(A;;FA;;;SY)".
            out += ";;;";
            if (!SidToSddl(ace.sid, out))
                return false;
            out += ")";
        }
    }
    text.swap(out);
    return true;
}

bool NerSecurityDescriptorFromSddl(std::string_view text, NerSecurityDescriptor& sd, std::string& errText) {
    // Parsed into a local descriptor, so the caller's one is not left half filled by text that
    // fails midway.
    NerSecurityDescriptor parsed;
    SddlParser parser(text);
    if (!parser.Parse(parsed, errText))
        return false;
    sd = std::move(parsed);
    return true;
}

// Unlike the write below, this follows a link at the name and describes its target. O_PATH needs
// no read permission on the file itself. Just the requested parts are filled in, and sd is
// untouched on failure.
bool NerReadFileSecurity(const char* path, DWORD parts, NerSecurityDescriptor& sd) {
    if (path == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    // One look-up: owner, group and access list all come from the file this handle holds.
    FdHolder fd(::open(path, O_PATH | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        NerSetLastErrno(errno, NerErrnoObject::File);
        return false;
    }
    NerSecurityDescriptor out;
    if (parts & OWNER_SECURITY_INFORMATION)
        out.owner = NerSidOfUid(st.st_uid);
    if (parts & GROUP_SECURITY_INFORMATION)
        out.group = NerSidOfGid(st.st_gid);
    if (parts & DACL_SECURITY_INFORMATION) {
        out.control |= SE_DACL_PRESENT;
        if (!ReadDacl(fd.Get(), st, out.dacl)) {
            NerSetLastErrno(errno, NerErrnoObject::File);
            return false;
        }
    }
    sd = std::move(out);
    return true;
}

// Works in two stages. First the SIDs are mapped and the whole access list is built, so bad input
// is refused before the file changes. Then the owner is changed, and after it the list; if the
// list cannot be set, the old owner is put back.
bool NerWriteFileSecurity(const char* path, const NerSecurityDescriptor& sd, DWORD parts,
                          std::string& errText) {
    if (path == nullptr)
        return FailText(ERROR_INVALID_PARAMETER, errText, "no path");
    // One look-up that never follows a link at the name: every change below is made through
    // this handle, so a name swapped for a link meanwhile cannot send it to another file.
    FdHolder fd(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0)
        return FailErrno(errno, errText, "cannot read the file's owner");
    // A part counts when it is both asked for and present in sd; otherwise the file keeps what it
    // has.
    const bool setOwner = (parts & OWNER_SECURITY_INFORMATION) && !sd.owner.empty();
    const bool setGroup = (parts & GROUP_SECURITY_INFORMATION) && !sd.group.empty();
    const bool setDacl = (parts & DACL_SECURITY_INFORMATION) && sd.HasDacl();
    if (setDacl && S_ISLNK(st.st_mode))
        return FailText(ERROR_NOT_SUPPORTED, errText,
                        "a symbolic link has no access list of its own, and it is not followed");
    // Starting from the present ids means an owner or group that is not being set stays the same
    // in the chown and when the ACEs are sorted into entries.
    uint32_t uid = st.st_uid, gid = st.st_gid;
    std::string sidText;
    if (setOwner && NerSidToUnixId(sd.owner.data(), sd.owner.size(), uid) != NerSidAccountKind::User) {
        SidText(sd.owner, sidText);
        return FailText(ERROR_INVALID_OWNER, errText, "the owner " + sidText + " is not a Linux user");
    }
    if (setGroup && NerSidToUnixId(sd.group.data(), sd.group.size(), gid) != NerSidAccountKind::Group) {
        SidText(sd.group, sidText);
        return FailText(ERROR_INVALID_PARAMETER, errText, "the group " + sidText + " is not a Linux group");
    }
    PosixEntries entries;
    AclHolder acl;
    if (setDacl) {
        // Gets the ids after the change, since the owner and group entries will apply to them.
        if (!DaclToEntries(sd.dacl, uid, gid, entries, errText))
            return false;
        if (!BuildAcl(entries, acl))
            return FailErrno(errno != 0 ? errno : EINVAL, errText, "cannot build the access list");
    }
    // Skipped when both ids already match, because a chown may clear the set-user-ID and
    // set-group-ID bits even if it changes nothing else.
    const bool chown = uid != st.st_uid || gid != st.st_gid;
    if (chown && !ChownFd(fd.Get(), uid, gid))
        return FailErrno(errno, errText, "cannot change the file's owner");
    // acl_set_file and chmod want a path, and fchmod does not take an O_PATH handle.
    const std::string file = FdPath(fd.Get());
    if (setDacl && acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl.Get()) != 0) {
        // Saved at once, as the calls below overwrite errno.
        int err = errno;
        bool applied = false;
        if (err == ENOTSUP && entries.Minimal()) {
            // A file system without ACLs still has the mode bits, which say all a minimal list does.
            struct stat now {};
            // The bits are read again because the chown above may have cleared some, and stale
            // ones from st would bring them back. With the set-group-ID bit kept and rights 7, 5
            // and 0, the new mode is 02750.
            mode_t special = (::fstat(fd.Get(), &now) == 0 ? now.st_mode : st.st_mode) & 07000;
            mode_t mode =
                special | static_cast<mode_t>((Rights(entries.userObj) << 6) |
                                              (Rights(entries.groupObj) << 3) | Rights(entries.other));
            applied = ::chmod(file.c_str(), mode) == 0;
            // From here on the chmod's failure is the one reported, as it was the last thing that
            // could have worked.
            if (!applied)
                err = errno;
        }
        if (!applied) {
            // The owner is put back only if it was changed here. Either way the message carries
            // err, the reason the list could not be set, not the outcome of this second chown.
            if (chown && !ChownFd(fd.Get(), st.st_uid, st.st_gid)) {
                // The old owner cannot come back: say so, since the file is left changed.
                return FailErrno(err, errText, "cannot set the access list, and the owner stays changed");
            }
            if (err == ENOTSUP)
                return FailText(ERROR_NOT_SUPPORTED, errText,
                                "the file system has no POSIX ACLs to hold named entries");
            return FailErrno(err, errText, "cannot set the access list");
        }
    }
    return true;
}
