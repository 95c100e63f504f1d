// SIDs and the account database; tokens, impersonation and elevation are in tokens.cpp.
#include "platform/users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/errors.h"

// --- SIDs -------------------------------------------------------------------------------

bool NerBuildSid(uint64_t authority, const uint32_t* subAuthorities, int count, NerSidBytes& sid) {
    if (count < 0 || count > kNerSidMaxSubAuthorities || authority >= (uint64_t{1} << 48) ||
        (count > 0 && subAuthorities == nullptr)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    sid.assign(8 + 4 * static_cast<size_t>(count), 0);
    sid[0] = 1;
    sid[1] = static_cast<uint8_t>(count);
    for (int i = 0; i < 6; ++i)
        sid[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b)
            sid[8 + 4 * i + b] = static_cast<uint8_t>(subAuthorities[i] >> (8 * b));
    }
    return true;
}

NerSidBytes NerSidOfUid(uint32_t uid) {
    const uint32_t subs[2] = {kNerUnixUserSidKind, uid};
    NerSidBytes sid;
    NerBuildSid(kNerUnixSidAuthority, subs, 2, sid);
    return sid;
}

NerSidBytes NerSidOfGid(uint32_t gid) {
    const uint32_t subs[2] = {kNerUnixGroupSidKind, gid};
    NerSidBytes sid;
    NerBuildSid(kNerUnixSidAuthority, subs, 2, sid);
    return sid;
}

NerSidBytes NerAdministratorsSid() {
    const uint32_t subs[2] = {kNerBuiltinDomainRid, kNerAdministratorsAliasRid};
    NerSidBytes sid;
    NerBuildSid(kNerNtSidAuthority, subs, 2, sid);
    return sid;
}

size_t NerSidLength(const void* data, size_t available) {
    if (data == nullptr || available < 8)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[0] != 1 || p[1] > kNerSidMaxSubAuthorities)
        return 0;
    size_t length = 8 + 4 * static_cast<size_t>(p[1]);
    return length <= available ? length : 0;
}

namespace {

uint64_t SidAuthority(const uint8_t* p) {
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i)
        authority = (authority << 8) | p[2 + i];
    return authority;
}

uint32_t SidSubAuthority(const uint8_t* p, int index) {
    const uint8_t* q = p + 8 + 4 * index;
    return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
           (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24);
}

// A run of decimal digits (or 0x and hex digits when hex is allowed) up to limit; the text
// is consumed up to the next "-" or its end.
bool ParseSidNumber(std::string_view& text, uint64_t limit, bool allowHex, uint64_t& value) {
    size_t end = text.find('-');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    int base = 10;
    if (allowHex && part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    }
    if (part.empty() || part.size() > 20)
        return false;
    value = 0;
    for (char c : part) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

} // namespace

bool NerSidToText(const void* data, size_t count, std::string& text) {
    if (!NerSidIsValid(data, count)) {
        NerSetLastError(ERROR_INVALID_SID);
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    char buf[32];
    uint64_t authority = SidAuthority(p);
    if (authority < (uint64_t{1} << 32))
        std::snprintf(buf, sizeof buf, "S-1-%" PRIu64, authority);
    else
        std::snprintf(buf, sizeof buf, "S-1-0x%012" PRIX64, authority);
    text = buf;
    for (int i = 0; i < p[1]; ++i) {
        std::snprintf(buf, sizeof buf, "-%" PRIu32, SidSubAuthority(p, i));
        text += buf;
    }
    return true;
}

bool NerSidFromText(std::string_view text, NerSidBytes& sid) {
    auto fail = [] {
        NerSetLastError(ERROR_INVALID_SID);
        return false;
    };
    if (text.size() < 5 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-")
        return fail();
    text.remove_prefix(4);
    uint64_t authority = 0;
    if (!ParseSidNumber(text, (uint64_t{1} << 48) - 1, true, authority))
        return fail();
    uint32_t subs[kNerSidMaxSubAuthorities];
    int count = 0;
    while (!text.empty()) {
        text.remove_prefix(1); // the "-"
        uint64_t value = 0;
        if (count == kNerSidMaxSubAuthorities || !ParseSidNumber(text, 0xFFFFFFFFu, false, value))
            return fail();
        subs[count++] = static_cast<uint32_t>(value);
    }
    return NerBuildSid(authority, subs, count, sid) || fail();
}

NerSidAccountKind NerSidToUnixId(const void* data, size_t count, uint32_t& id) {
    if (!NerSidIsValid(data, count))
        return NerSidAccountKind::None;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[1] != 2 || SidAuthority(p) != kNerUnixSidAuthority)
        return NerSidAccountKind::None;
    uint32_t kind = SidSubAuthority(p, 0);
    id = SidSubAuthority(p, 1);
    if (kind == kNerUnixUserSidKind)
        return NerSidAccountKind::User;
    if (kind == kNerUnixGroupSidKind)
        return NerSidAccountKind::Group;
    return NerSidAccountKind::None;
}

// --- accounts ---------------------------------------------------------------------------

namespace {

std::mutex g_filesLock;
std::string g_passwdFile; // empty: the system database
std::string g_groupFile;

// The system's enumeration (getpwent) has one cursor per process.
std::mutex g_enumLock;

// The last answer of NerLookupGroupByNameRecent; the test's account files forget it.
struct RecentGroup {
    std::mutex lock;
    bool valid = false;
    std::string name;
    bool found = false;
    uint32_t gid = 0;
    DWORD error = 0;
    std::chrono::steady_clock::time_point at;
};

RecentGroup& TheRecentGroup() {
    static RecentGroup recent;
    return recent;
}

constexpr std::chrono::seconds kRecentGroupLife{60};

void TestFiles(std::string& passwd, std::string& group) {
    std::lock_guard<std::mutex> lock(g_filesLock);
    passwd = g_passwdFile;
    group = g_groupFile;
}

void FromPasswd(const passwd& pw, NerAccount& account) {
    account.name = pw.pw_name ? pw.pw_name : "";
    account.uid = pw.pw_uid;
    account.gid = pw.pw_gid;
    std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
    account.fullName = gecos.substr(0, gecos.find(','));
    account.home = pw.pw_dir ? pw.pw_dir : "";
}

// The errors with which the reentrant look-ups say "no such entry".
bool IsNotFoundErrno(int err) {
    return err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM;
}

bool Fail(DWORD code) {
    NerSetLastError(code);
    return false;
}

bool FailErrno(int err) {
    NerSetLastErrno(err);
    return false;
}

// Reads a passwd- or group-format file with its reentrant reader until match says stop; false
// with ERROR_NONE_MAPPED when nothing matched.
template <class Entry, class Reader, class Match>
bool ScanEntryFile(const std::string& path, Reader read, Match match) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return FailErrno(errno);
    std::vector<char> buf(16384);
    Entry entry{};
    Entry* result = nullptr;
    bool found = false;
    int err = 0;
    while (!found && (err = read(f, &entry, buf.data(), buf.size(), &result)) == 0 && result != nullptr)
        found = match(entry);
    std::fclose(f);
    if (found)
        return true;
    if (err != 0 && err != ENOENT)
        return FailErrno(err);
    return Fail(ERROR_NONE_MAPPED);
}

template <class Match>
bool ScanPasswdFile(const std::string& path, Match match) {
    return ScanEntryFile<passwd>(path, fgetpwent_r, match);
}

template <class Match>
bool ScanGroupFile(const std::string& path, Match match) {
    return ScanEntryFile<group>(path, fgetgrent_r, match);
}

// Runs a reentrant look-up with a buffer that grows while the entry does not fit; use reads
// the entry while its strings still live in the buffer.
template <class Entry, class Call, class Use>
bool LookUp(Call call, Use use) {
    std::vector<char> buf(4096);
    for (;;) {
        Entry entry{};
        Entry* result = nullptr;
        int err = call(&entry, buf.data(), buf.size(), &result);
        if (err == ERANGE && buf.size() < (size_t{1} << 24)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (result != nullptr) {
            use(entry);
            return true;
        }
        return IsNotFoundErrno(err) ? Fail(ERROR_NONE_MAPPED) : FailErrno(err);
    }
}

} // namespace

bool NerLookupUserByName(std::string_view name, NerAccount& account) {
    std::string key(name);
    if (key.empty() || key.find('\0') != std::string::npos)
        return Fail(ERROR_NONE_MAPPED);
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    if (!passwdFile.empty()) {
        return ScanPasswdFile(passwdFile, [&](const passwd& pw) {
            if (key != pw.pw_name)
                return false;
            FromPasswd(pw, account);
            return true;
        });
    }
    return LookUp<passwd>(
        [&](passwd* e, char* b, size_t n, passwd** r) { return getpwnam_r(key.c_str(), e, b, n, r); },
        [&](const passwd& pw) { FromPasswd(pw, account); });
}

bool NerLookupUserByUid(uint32_t uid, NerAccount& account) {
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    if (!passwdFile.empty()) {
        return ScanPasswdFile(passwdFile, [&](const passwd& pw) {
            if (pw.pw_uid != uid)
                return false;
            FromPasswd(pw, account);
            return true;
        });
    }
    return LookUp<passwd>(
        [&](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
        [&](const passwd& pw) { FromPasswd(pw, account); });
}

bool NerLookupGroupByName(std::string_view name, uint32_t& gid) {
    std::string key(name);
    if (key.empty() || key.find('\0') != std::string::npos)
        return Fail(ERROR_NONE_MAPPED);
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    if (!groupFile.empty()) {
        return ScanGroupFile(groupFile, [&](const group& gr) {
            if (key != gr.gr_name)
                return false;
            gid = gr.gr_gid;
            return true;
        });
    }
    return LookUp<group>(
        [&](group* e, char* b, size_t n, group** r) { return getgrnam_r(key.c_str(), e, b, n, r); },
        [&](const group& gr) { gid = gr.gr_gid; });
}

bool NerLookupGroupByNameRecent(std::string_view name, uint32_t& gid) {
    RecentGroup& recent = TheRecentGroup();
    std::lock_guard<std::mutex> lock(recent.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!recent.valid || recent.name != name || now - recent.at >= kRecentGroupLife) {
        recent.found = NerLookupGroupByName(name, recent.gid);
        recent.error = recent.found ? 0 : NerGetLastError();
        recent.name = name;
        recent.at = now;
        recent.valid = true;
    }
    if (!recent.found)
        return Fail(recent.error);
    gid = recent.gid;
    return true;
}

bool NerLookupGroupByGid(uint32_t gid, std::string& name) {
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    if (!groupFile.empty()) {
        return ScanGroupFile(groupFile, [&](const group& gr) {
            if (gr.gr_gid != gid)
                return false;
            name = gr.gr_name;
            return true;
        });
    }
    return LookUp<group>([&](group* e, char* b, size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); },
                         [&](const group& gr) { name = gr.gr_name; });
}

bool NerLookupUserGroups(const NerAccount& account, std::vector<uint32_t>& groups) {
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    groups.assign(1, account.gid);
    if (!groupFile.empty()) {
        bool ok = ScanGroupFile(groupFile, [&](const group& gr) {
            for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
                if (account.name == *m && gr.gr_gid != account.gid)
                    groups.push_back(gr.gr_gid);
            }
            return false; // read the whole file
        });
        return ok || NerGetLastError() == ERROR_NONE_MAPPED;
    }
    int count = 32;
    for (int round = 0; round < 8; ++round) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        int n = count;
        if (getgrouplist(account.name.c_str(), account.gid, list.data(), &n) >= 0) {
            for (int i = 0; i < n; ++i) {
                if (list[static_cast<size_t>(i)] != account.gid)
                    groups.push_back(list[static_cast<size_t>(i)]);
            }
            return true;
        }
        count = n > count ? n : count * 2;
    }
    return Fail(ERROR_INSUFFICIENT_BUFFER);
}

bool NerListAccounts(std::vector<NerAccount>& accounts) {
    std::string passwdFile, groupFile;
    TestFiles(passwdFile, groupFile);
    if (!passwdFile.empty()) {
        bool ok = ScanPasswdFile(passwdFile, [&](const passwd& pw) {
            NerAccount a;
            FromPasswd(pw, a);
            accounts.push_back(a);
            return false;
        });
        return ok || NerGetLastError() == ERROR_NONE_MAPPED;
    }
    std::lock_guard<std::mutex> lock(g_enumLock);
    std::vector<char> buf(16384);
    setpwent();
    int err = 0;
    for (;;) {
        passwd pw{};
        passwd* result = nullptr;
        err = getpwent_r(&pw, buf.data(), buf.size(), &result);
        if (err == ERANGE && buf.size() < (size_t{1} << 24)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (err != 0 || result == nullptr)
            break;
        NerAccount a;
        FromPasswd(pw, a);
        accounts.push_back(a);
    }
    endpwent();
    if (err != 0 && err != ENOENT)
        return FailErrno(err);
    return true;
}

bool NerListProfiles(std::vector<NerProfileEntry>& profiles) {
    std::vector<NerAccount> accounts;
    if (!NerListAccounts(accounts))
        return false;
    for (const NerAccount& a : accounts) {
        struct stat st {};
        if (a.home.empty() || a.home[0] != '/' || stat(a.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        NerProfileEntry e;
        e.sid = NerSidOfUid(a.uid);
        NerSidToText(e.sid.data(), e.sid.size(), e.sidText);
        e.home = a.home;
        profiles.push_back(std::move(e));
    }
    return true;
}

bool NerGetComputerName(std::string& name) {
    char buf[256];
    if (gethostname(buf, sizeof buf - 1) != 0)
        return FailErrno(errno);
    buf[sizeof buf - 1] = '\0';
    name = buf;
    name = name.substr(0, name.find('.'));
    return true;
}

void NerSetAccountFilesForTesting(const char* passwdFile, const char* groupFile) {
    {
        RecentGroup& recent = TheRecentGroup();
        std::lock_guard<std::mutex> lock(recent.lock);
        recent.valid = false;
    }
    std::lock_guard<std::mutex> lock(g_filesLock);
    g_passwdFile = passwdFile ? passwdFile : "";
    g_groupFile = groupFile ? groupFile : "";
}
