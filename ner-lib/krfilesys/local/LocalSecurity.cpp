/*
 * Reads and sets the owner, POSIX ACLs and user extended attributes of local items, converting
 * between system structures and text. Owner calls work on the parent's descriptor plus the leaf
 * name, while ACL calls pin the item through a short-lived ItemRef and reach it by that
 * descriptor's path, because libacl's file calls take only paths. Parsing an owner is separate
 * from writing it: the parse yields two ids, and the write passes them to the system. Replacing
 * extended attributes begins by reading the present ones, so that those no longer wanted can be
 * removed. System failures go through one helper that turns errno into a Win32 number and a
 * message, so errno must still be intact when it is read for that call.
 */
#include "krfilesys/local/LocalSecurity.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

bool Failure(int err, const char16_t* what, DWORD& win32, CStringW& sErr) {
    NerSetLastErrno(err, NerErrnoObject::File);
    win32 = NerGetLastError();
    sErr = what;
    sErr += NerGetLastErrorText();
    return false;
}

// The item itself as a descriptor that refers to it and not to what a link names, and the
// path through that descriptor for the calls that take only a path.
class ItemRef {
public:
    // O_PATH with O_NOFOLLOW yields a descriptor even for a link itself, and needs no read
    // permission on the item. After a failure IsOpen is false, errno tells why, and the stat data
    // means nothing, so callers test IsOpen before IsLink or IsFolder.
    explicit ItemRef(const CKrLocalItem& item) {
        do {
            m_fd = ::openat(item.ParentFd(), item.Leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0 && ::fstat(m_fd, &m_st) != 0) {
            // The close could overwrite errno, which callers pass on as the reason the item did
            // not open.
            int err = errno;
            ::close(m_fd);
            m_fd = -1;
            errno = err;
        }
    }
    ~ItemRef() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ItemRef(const ItemRef&) = delete;
    ItemRef& operator=(const ItemRef&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool IsLink() const { return S_ISLNK(m_st.st_mode); }
    bool IsFolder() const { return S_ISDIR(m_st.st_mode); }
    const struct stat& Stat() const { return m_st; }
    // Follows the descriptor's magic link, which names exactly this inode.
    CStringA Path() const {
        // The text is valid only while this object lives: once the descriptor is closed, its
        // number may name another file.
        CStringA p;
        p.Format("/proc/self/fd/%d", m_fd);
        return p;
    }

private:
    int m_fd = -1;
    struct stat m_st {};
};

CStringW Bytes(const char* s) {
    return NerPathFromNative(s);
}

// An account without a name gives its number, so uid 1234 becomes "1234", a form KrParseOwner
// accepts back.
CStringW UserName(uid_t uid) {
    NerAccount account;
    if (NerLookupUserByUid(uid, account) && !account.name.empty())
        return NerPathFromNative(account.name.data(), static_cast<int>(account.name.size()));
    CStringW n;
    n.Format(u"%u", static_cast<unsigned>(uid));
    return n;
}

CStringW GroupName(gid_t gid) {
    std::string name;
    if (NerLookupGroupByGid(gid, name) && !name.empty())
        return NerPathFromNative(name.data(), static_cast<int>(name.size()));
    CStringW n;
    n.Format(u"%u", static_cast<unsigned>(gid));
    return n;
}

// Guards the strtoul calls in KrParseOwner, which would by themselves accept a leading blank or
// sign, or stop silently at the first letter.
bool AllDigits(const CStringA& s) {
    if (s.IsEmpty() || s.GetLength() > 10)
        return false;
    for (int i = 0; i < s.GetLength(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Appends to text, so the access and default ACLs can be gathered in one string. The prefix is put
// before each entry: with "default:" an entry reads "default:user::rwx". The caller keeps
// ownership of acl; only the text made here is freed.
bool AclToText(acl_t acl, const char* prefix, CStringW& text) {
    char* t = acl_to_any_text(acl, prefix, '\n', 0);
    if (!t)
        return false;
    CStringW part = Bytes(t);
    acl_free(t);
    // The separator stands between entries and not after the last one, so the line feed added here
    // keeps the next ACL from running on. An ACL without entries, as a folder without a default
    // ACL can give, adds no blank line.
    if (!part.IsEmpty()) {
        text += part;
        text += u'\n';
    }
    return true;
}

// The length test refuses a bare "user." with no name after it.
bool UserNamespace(const CStringA& name) {
    return name.StartsWith("user.") && name.GetLength() > 5;
}

} // namespace

// Looks first for the finished pair, then for each half, so a new pairing of a known user and a
// known group costs no account lookup. Names stay as first found for the life of the object.
// Adding to a std::map leaves its iterators valid, so both halves can be joined at the end.
CStringW KrOwnerTexts::Of(uid_t uid, gid_t gid) {
    const auto known = m_owners.find({uid, gid});
    if (known != m_owners.end())
        return known->second;
    auto user = m_users.find(uid);
    if (user == m_users.end())
        user = m_users.emplace(uid, UserName(uid)).first;
    auto group = m_groups.find(gid);
    if (group == m_groups.end())
        group = m_groups.emplace(gid, GroupName(gid)).first;
    return m_owners.emplace(std::make_pair(uid, gid), user->second + u":" + group->second).first->second;
}

bool KrReadOwner(const CKrLocalItem& item, CStringW& owner, DWORD& win32, CStringW& sErr) {
    struct stat st {};
    if (::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, u"Cannot get file owner: ", win32, sErr);
    owner = UserName(st.st_uid) + u":" + GroupName(st.st_gid);
    return true;
}

// For "CORP\bob:staff" the part up to the backslash goes, then the colon at index 3 splits "bob"
// from "staff". For ":staff" the user is empty and uid keeps its initial "unchanged" value; "bob"
// or "bob:" leaves gid that way. On failure the ids may be partly filled, so use them only after
// true.
bool KrParseOwner(const CStringW& text0, uid_t& uid, gid_t& gid, DWORD& eErr, CStringW& sErr) {
    uid = static_cast<uid_t>(-1);
    gid = static_cast<gid_t>(-1);
    CStringW text = text0;
    const int slash = text.FindChar(u'\\');
    if (slash >= 0)
        text = text.Mid(slash + 1);
    CStringW user = text, group;
    const int colon = text.FindChar(u':');
    if (colon >= 0) {
        user = text.Left(colon);
        group = text.Mid(colon + 1);
    }
    if (user.IsEmpty() && group.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = CStringW(u"SetFileOwner: empty sOwner");
        return false;
    }
    if (!user.IsEmpty()) {
        const CStringA bytes = NerPathToNative(user);
        NerAccount account;
        // The name is tried before the number, so an account actually named "1000" wins over the
        // id 1000.
        if (NerLookupUserByName(std::string_view(bytes.GetString(), static_cast<size_t>(bytes.GetLength())),
                                account))
            uid = account.uid;
        else if (AllDigits(bytes))
            uid = static_cast<uid_t>(std::strtoul(bytes.GetString(), nullptr, 10));
        else {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"User not found: ") + user;
            return false;
        }
    }
    if (!group.IsEmpty()) {
        const CStringA bytes = NerPathToNative(group);
        uint32_t id = 0;
        if (NerLookupGroupByName(std::string_view(bytes.GetString(), static_cast<size_t>(bytes.GetLength())),
                                 id))
            gid = id;
        else if (AllDigits(bytes))
            gid = static_cast<gid_t>(std::strtoul(bytes.GetString(), nullptr, 10));
        else {
            eErr = kNerErrKindGeneral;
            sErr = CStringW(u"Group not found: ") + group;
            return false;
        }
    }
    return true;
}

// An id of -1 is passed straight through, and the system leaves that half alone. The message has
// no prefix of its own, only the system's text.
bool KrWriteOwner(const CKrLocalItem& item, uid_t uid, gid_t gid, DWORD& win32, CStringW& sErr) {
    if (::fchownat(item.ParentFd(), item.Leaf(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, u"", win32, sErr);
    return true;
}

bool KrReadAcl(const CKrLocalItem& item, CStringW& text, DWORD& win32, CStringW& sErr) {
    text.Empty();
    ItemRef ref(item);
    if (!ref.IsOpen())
        return Failure(errno, u"Cannot get ACL: ", win32, sErr);
    if (ref.IsLink())
        return true;
    const CStringA path = ref.Path();
    acl_t access = acl_get_file(path.GetString(), ACL_TYPE_ACCESS);
    if (!access) {
        // A volume without ACLs: the mode bits are all there is; their ACL form says so.
        if (errno != ENOTSUP && errno != EOPNOTSUPP)
            return Failure(errno, u"Cannot get ACL: ", win32, sErr);
        // For mode 0640 this gives user::rw-, group::r-- and other::---. The mode comes from the
        // same descriptor as the path, so both describe one inode.
        access = acl_from_mode(ref.Stat().st_mode);
        if (!access)
            return Failure(errno, u"Cannot get ACL: ", win32, sErr);
    }
    bool ok = AclToText(access, nullptr, text);
    acl_free(access);
    if (!ok)
        return Failure(errno, u"Cannot get ACL: ", win32, sErr);
    if (ref.IsFolder()) {
        // Only folders can have a default ACL. A volume without ACL support, or a folder with none
        // set, is no error here: the text then ends after the access entries.
        acl_t def = acl_get_file(path.GetString(), ACL_TYPE_DEFAULT);
        if (def) {
            ok = AclToText(def, "default:", text);
            acl_free(def);
            if (!ok)
                return Failure(errno, u"Cannot get ACL: ", win32, sErr);
        } else if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENODATA) {
            return Failure(errno, u"Cannot get ACL: ", win32, sErr);
        }
    }
    return true;
}

// The whole text is sorted into two ACLs and checked before anything is written, so a malformed
// text leaves the item as it was.
bool KrWriteAcl(const CKrLocalItem& item, const CStringW& text, DWORD& win32, CStringW& sErr) {
    CStringA access, def;
    const CStringA bytes = NerPathToNative(text);
    int start = 0;
    int lineNo = 0;
    // The <= lets the last line count without a line feed. In "user::rw-\ndefault:user::rwx" the
    // first line ends at 9; the second runs from 10 to the length 27, and start becomes 28, which
    // ends the loop.
    while (start <= bytes.GetLength()) {
        int end = bytes.FindChar('\n', start);
        if (end < 0)
            end = bytes.GetLength();
        CStringA line = bytes.Mid(start, end - start);
        start = end + 1;
        ++lineNo;
        line.Trim();
        if (line.IsEmpty() || line[0] == '#')
            continue;
        CStringA& target = line.StartsWith("default:") ? def : access;
        // libacl does not take the prefix in the text of a default ACL, so its 8 characters are
        // cut and "user::rwx" remains.
        if (&target == &def)
            line = line.Mid(8);
        target += line;
        target += '\n';
    }
    ItemRef ref(item);
    if (!ref.IsOpen())
        return Failure(errno, u"Cannot set ACL: ", win32, sErr);
    if (ref.IsLink()) {
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"Cannot set ACL: a link has no ACL of its own: ") + item.Path();
        return false;
    }
    if (!def.IsEmpty() && !ref.IsFolder()) {
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"Cannot set ACL: only a folder has a default ACL: ") + item.Path();
        return false;
    }
    acl_t a = acl_from_text(access.GetString());
    acl_t d = def.IsEmpty() ? nullptr : acl_from_text(def.GetString());
    // acl_valid also demands the owner, group and other entries, and a mask once a named user or
    // group appears. A text holding only "default:" lines therefore fails, its access part being
    // empty.
    if (!a || (!def.IsEmpty() && !d) || acl_valid(a) != 0 || (d && acl_valid(d) != 0)) {
        if (a)
            acl_free(a);
        if (d)
            acl_free(d);
        win32 = ERROR_INVALID_PARAMETER;
        sErr = CStringW(u"Cannot set ACL: not a valid POSIX ACL text: ") + text;
        return false;
    }
    const CStringA path = ref.Path();
    bool ok = acl_set_file(path.GetString(), ACL_TYPE_ACCESS, a) == 0;
    // Saved at once, since freeing the ACLs below may change errno.
    int err = errno;
    if (ok && ref.IsFolder()) {
        // Without default entries the folder's default ACL is deleted; ENODATA means there was
        // none, which is the state wanted.
        ok = d ? acl_set_file(path.GetString(), ACL_TYPE_DEFAULT, d) == 0
               : (acl_delete_def_file(path.GetString()) == 0 || errno == ENODATA);
        err = errno;
    }
    acl_free(a);
    if (d)
        acl_free(d);
    if (!ok)
        return Failure(err, u"Cannot set ACL: ", win32, sErr);
    return true;
}

// A volume without extended attributes gives success and an empty list. Names and values are each
// read in two calls, one for the size and one for the data; ERANGE from the second means the data
// grew in between, and both are repeated.
bool KrReadUserXattrs(const CKrLocalItem& item, std::vector<KrXattr>& attrs, DWORD& win32, CStringW& sErr) {
    attrs.clear();
    const CStringA path = item.FdPath();
    std::string names;
    for (;;) {
        ssize_t n = ::llistxattr(path.GetString(), nullptr, 0);
        if (n < 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                return true;
            return Failure(errno, u"Cannot list extended attributes: ", win32, sErr);
        }
        names.resize(static_cast<size_t>(n));
        n = ::llistxattr(path.GetString(), names.data(), names.size());
        if (n < 0 && errno == ERANGE)
            continue; // grown meanwhile
        if (n < 0)
            return Failure(errno, u"Cannot list extended attributes: ", win32, sErr);
        names.resize(static_cast<size_t>(n));
        break;
    }
    // The system returns names one after another, each ended by a zero byte. For "user.a" and
    // "user.bc" the starts are 0 and 7, and the next, 15, equals the size and ends the loop.
    for (size_t at = 0; at < names.size();) {
        const size_t len = std::strlen(names.c_str() + at);
        CStringA name(names.c_str() + at, static_cast<int>(len));
        at += len + 1;
        if (!UserNamespace(name))
            continue;
        KrXattr x;
        x.m_sName = name;
        for (;;) {
            ssize_t n = ::lgetxattr(path.GetString(), name.GetString(), nullptr, 0);
            if (n < 0 && errno == ENODATA)
                break; // removed meanwhile
            if (n < 0)
                return Failure(errno, u"Cannot read extended attribute: ", win32, sErr);
            x.m_value.resize(static_cast<size_t>(n));
            n = ::lgetxattr(path.GetString(), name.GetString(), x.m_value.data(), x.m_value.size());
            if (n < 0 && errno == ERANGE)
                continue;
            if (n < 0)
                return Failure(errno, u"Cannot read extended attribute: ", win32, sErr);
            // The value may have shrunk between the two calls, so the length of the second one
            // counts.
            x.m_value.resize(static_cast<size_t>(n));
            attrs.push_back(x);
            break;
        }
    }
    return true;
}

// An empty attrs removes every "user." attribute. Other namespaces cannot be removed here, because
// KrReadUserXattrs does not list them.
bool KrWriteUserXattrs(const CKrLocalItem& item, const std::vector<KrXattr>& attrs, DWORD& win32,
                       CStringW& sErr) {
    std::vector<KrXattr> current;
    if (!KrReadUserXattrs(item, current, win32, sErr))
        return false;
    const CStringA path = item.FdPath();
    for (const KrXattr& old : current) {
        bool kept = false;
        for (const KrXattr& x : attrs)
            kept = kept || x.m_sName == old.m_sName;
        // ENODATA means the attribute has gone since it was listed, which is as good as removed.
        if (!kept && ::lremovexattr(path.GetString(), old.m_sName.GetString()) != 0 && errno != ENODATA)
            return Failure(errno, u"Cannot remove extended attribute: ", win32, sErr);
    }
    for (const KrXattr& x : attrs) {
        if (!UserNamespace(x.m_sName))
            continue;
        // Flag 0 creates the attribute or replaces its value, so kept names need no removal first.
        if (::lsetxattr(path.GetString(), x.m_sName.GetString(), x.m_value.data(), x.m_value.size(), 0) != 0)
            return Failure(errno, u"Cannot set extended attribute: ", win32, sErr);
    }
    return true;
}

} // namespace NER
