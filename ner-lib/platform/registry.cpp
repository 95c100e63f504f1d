#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/faultpoint.h"
#include "platform/pathcodec.h"
#include "platform/registry-store.h"

namespace {

using nerreg::Value;

constexpr const char* kValuesFile = ".values";
constexpr const char* kLockFile = ".lock";
constexpr const char* kTempPrefix = ".values.tmp.";
constexpr const char* kDeletedPrefix = ".deleted.";
constexpr size_t kMaxValueNameChars = 16383;
constexpr unsigned kDefaultLockWaitMs = 10000;

// How long a change waits for its key's lock before it gives up (tests shorten it).
std::atomic<unsigned> g_lockWaitMs{kDefaultLockWaitMs};

// What the last failing call of this thread saw beyond its number; cleared by every call.
thread_local std::u16string t_lastText;

enum class Hive { User, Machine };

// An open key: its folder, held open so the key stays the same object while it is used.
struct Key {
    int fd = -1;
    Hive hive = Hive::User;
    REGSAM access = 0;
    std::string folder;      // the folder's path as it was opened, for texts
    std::string entry;       // the folder's name in its parent's folder; empty for a hive's root
    std::u16string name;     // the key's path from its root, for texts
    std::string hiveRoot;    // the hive's folder with every link resolved
    std::u16string chainWhy; // the first folder inside the hive an administrator does not own alone
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (fd >= 0)
            ::close(fd);
    }
    mode_t FolderMode() const { return hive == Hive::User ? 0700 : 0755; }
    mode_t FileMode() const { return hive == Hive::User ? 0600 : 0644; }
};
using KeyPtr = std::shared_ptr<Key>;

// Handles are numbers into this table, never pointers, so a stale or made-up handle is
// answered with ERROR_INVALID_HANDLE and cannot reach freed memory.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, KeyPtr> keys;
    uintptr_t next = 0x10000;
};
HandleTable& Handles() {
    static HandleTable* table = new HandleTable; // outlives every static destructor's last close
    return *table;
}

HKEY AddHandle(KeyPtr key) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t id = t.next;
    t.next += 8;
    t.keys.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
}

bool IsRoot(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS;
}

LSTATUS Errno(int err) {
    return static_cast<LSTATUS>(NerErrnoToWin32(err));
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir) + "/.config";
    return std::string();
}

std::string HiveFolderOf(Hive hive) {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    if (root && *root)
        return std::string(root) +
               (hive == Hive::User ? "/registry/HKEY_CURRENT_USER" : "/registry/HKEY_LOCAL_MACHINE");
    if (hive == Hive::Machine)
        return "/etc/korvelan/registry";
    std::string config = UserConfigFolder();
    return config.empty() ? config : config + "/korvelan/registry";
}

// mkdir -p with the hive's mode for every folder it makes.
bool MakeFolders(const std::string& path, mode_t mode) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool IsDeleted(const Key& k) {
    struct stat st;
    return ::fstat(k.fd, &st) != 0 || st.st_nlink == 0;
}

// Whether a delete has begun on the key: its folder is gone, or no longer stands under its name
// in its parent. A delete first moves the folder out of sight under a ".deleted." name, under
// the key's lock and before it removes anything, so a writer that holds the lock and finds the
// key still under its name knows that no delete has begun, and none can begin before it is done.
bool DeleteBegun(const Key& k) {
    struct stat self;
    if (::fstat(k.fd, &self) != 0 || self.st_nlink == 0)
        return true;
    if (k.entry.empty())
        return false; // a hive's root is never deleted
    int parent = ::openat(k.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return true;
    struct stat named;
    bool same = ::fstatat(parent, k.entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == self.st_dev && named.st_ino == self.st_ino;
    ::close(parent);
    return !same;
}

// Makes a folder's new or removed entries survive a crash; the point tells tests it was done.
bool SyncFolder(int fd, const char* point) {
    if (::fsync(fd) != 0)
        return false;
    NerFaultPoint(point);
    return true;
}

std::u16string Utf16(const std::string& utf8) {
    return NerPathFromBytes(utf8);
}

std::u16string Quote(const std::string& path) {
    return u"'" + NerPathFromBytes(path) + u"'";
}

// Owned by root and writable by no one else; the first failure goes into why.
bool AdminOnly(const struct stat& st, const std::string& path, bool stickyOk, std::u16string& why) {
    const char16_t* what = S_ISDIR(st.st_mode) ? u"the folder " : u"the file ";
    if (st.st_uid != 0) {
        why = what + Quote(path) + u" is not owned by root";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        !(stickyOk && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) {
        why = what + Quote(path) + u" can be written by users other than root";
        return false;
    }
    return true;
}

struct Child {
    std::u16string name;
    std::string entry;
};

// The entries of a key's folder, read from a descriptor of their own. A directory stream would
// ask the kernel about the descriptor three more times for each listing, and every step down a
// key's path lists the folder it steps from.
class FolderEntries {
public:
    FolderEntries() = default;
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;
    ~FolderEntries() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LSTATUS Open(int folderFd) {
        m_fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return Errno(errno);
        m_buf.reset(new char[kBufferBytes]);
        return ERROR_SUCCESS;
    }
    // The next entry, or null at the end; a failed read ends the listing, as readdir's does.
    const struct dirent64* Next() {
        if (m_pos >= m_len) {
            m_pos = 0;
            m_len = 0;
            ssize_t n;
            do {
                n = ::getdents64(m_fd, m_buf.get(), kBufferBytes);
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return nullptr;
            m_len = static_cast<size_t>(n);
        }
        const auto* e = reinterpret_cast<const struct dirent64*>(m_buf.get() + m_pos);
        m_pos += e->d_reclen;
        return e;
    }

private:
    static constexpr size_t kBufferBytes = 32768;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buf;
    size_t m_len = 0;
    size_t m_pos = 0;
};

// An entry of the key's folder that is a folder itself, not followed if it is a link.
bool IsFolderEntry(const Key& k, const struct dirent64* e) {
    if (e->d_type != DT_UNKNOWN)
        return e->d_type == DT_DIR;
    struct stat st;
    return ::fstatat(k.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The key's subkeys, sorted by name without case. Entries that are not folders, start with
// "." or do not unescape (made by hand) are no keys.
LSTATUS ListChildren(const Key& k, std::vector<Child>& out) {
    out.clear();
    FolderEntries entries;
    if (LSTATUS rc = entries.Open(k.fd); rc != ERROR_SUCCESS)
        return rc;
    while (const struct dirent64* e = entries.Next()) {
        if (e->d_name[0] == '.')
            continue;
        Child c;
        if (!IsFolderEntry(k, e) || !nerreg::UnescapeName(NerPathFromBytes(e->d_name), c.name))
            continue;
        c.entry = e->d_name;
        out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) {
        int c = nerreg::CompareNames(a.name, b.name);
        return c != 0 ? c < 0 : a.entry < b.entry;
    });
    return ERROR_SUCCESS;
}

// The subkey of that name, the one ListChildren would list first where folders made by hand
// match it in more than one case. One pass over the folder, with nothing sorted or kept but the
// best match: opening a key looks up each part of its path so, and the job list's key has a
// subkey for every job.
LSTATUS FindChild(const Key& k, std::u16string_view name, Child& found) {
    FolderEntries entries;
    if (LSTATUS rc = entries.Open(k.fd); rc != ERROR_SUCCESS)
        return rc;
    bool any = false;
    std::u16string unescaped;
    while (const struct dirent64* e = entries.Next()) {
        if (e->d_name[0] == '.')
            continue;
        // Every match names the key without regard to case, so the first in ListChildren's
        // order is the one whose entry sorts first.
        if (any && found.entry.compare(e->d_name) <= 0)
            continue;
        if (!nerreg::UnescapeName(NerPathFromBytes(e->d_name), unescaped) || !nerreg::NamesEqual(unescaped, name))
            continue;
        if (!IsFolderEntry(k, e))
            continue;
        found.name = unescaped;
        found.entry = e->d_name;
        any = true;
    }
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The exclusive lock of one key, which every change of its values or subkeys holds. The lock
// file is its writers' alone (0600): a reader needs no lock, and a user who could open the file
// could hold the lock and stop every change of the key. A writer waits a bounded time for it.
class KeyLock {
public:
    LSTATUS Take(const Key& k) {
        m_fd = ::openat(k.fd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return IsDeleted(k) ? ERROR_KEY_DELETED : Errno(errno);
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return Errno(errno);
        // A lock file made open to others earlier is closed to them from now on.
        if ((st.st_mode & 077) != 0)
            ::fchmod(m_fd, 0600);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(g_lockWaitMs.load(std::memory_order_relaxed));
        auto pause = std::chrono::milliseconds(1);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return Errno(errno);
            if (std::chrono::steady_clock::now() >= deadline) {
                t_lastText = u"The registry key '" + k.name +
                             u"' is held by another process: the change was given up after " +
                             Utf16(std::to_string(g_lockWaitMs.load(std::memory_order_relaxed))) +
                             u" ms (error 33)";
                return ERROR_LOCK_VIOLATION;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(4));
        }
        // The key may have been deleted while we waited for it.
        return DeleteBegun(k) ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    }
    ~KeyLock() {
        if (m_fd >= 0)
            ::close(m_fd); // closing the only descriptor releases the lock
    }

private:
    int m_fd = -1;
};

LSTATUS ReadValues(const Key& k, std::vector<Value>& values) {
    values.clear();
    int fd = ::openat(k.fd, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return DeleteBegun(k) ? ERROR_KEY_DELETED : ERROR_SUCCESS;
        return errno == ELOOP ? ERROR_REGISTRY_CORRUPT : Errno(errno);
    }
    struct stat st;
    LSTATUS rc = ERROR_SUCCESS;
    std::string text;
    if (::fstat(fd, &st) != 0) {
        rc = Errno(errno);
    } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kNerRegMaxValuesFileBytes) {
        rc = ERROR_REGISTRY_CORRUPT;
    } else {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                rc = n < 0 ? Errno(errno) : ERROR_REGISTRY_CORRUPT;
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (rc == ERROR_SUCCESS && !nerreg::ParseValues(text, values))
        rc = ERROR_REGISTRY_CORRUPT;
    return rc;
}

// Under the key's lock: the new set goes to a temporary file, reaches the disk, and replaces
// the old set in one rename, so a crash leaves either the old or the new values.
LSTATUS WriteValues(const Key& k, const std::string& text) {
    NerAtomicWriteOptions options;
    options.dirFd = k.fd;
    options.mode = k.FileMode();
    options.tempPrefix = kTempPrefix;
    NerAtomicStep step = NerAtomicStep::None;
    int err = NerWriteFileAtomic(kValuesFile, text.data(), text.size(), options, &step);
    if (err == 0)
        return ERROR_SUCCESS;
    if (step == NerAtomicStep::Create && IsDeleted(k))
        return ERROR_KEY_DELETED;
    return Errno(err);
}

std::vector<std::u16string> SplitPath(LPCWSTR path) {
    std::vector<std::u16string> parts;
    if (!path)
        return parts;
    std::u16string cur;
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'\\') {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

LSTATUS OpenHiveRoot(Hive hive, bool create, KeyPtr& out) {
    auto k = std::make_shared<Key>();
    k->hive = hive;
    k->access = KEY_ALL_ACCESS;
    k->folder = HiveFolderOf(hive);
    k->name = hive == Hive::User ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
    if (k->folder.empty())
        return ERROR_PATH_NOT_FOUND;
    if (create && !MakeFolders(k->folder, k->FolderMode()))
        return Errno(errno);
    k->fd = ::open(k->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (k->fd < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Errno(errno);
    char real[PATH_MAX];
    if (::realpath(k->folder.c_str(), real) == nullptr)
        return Errno(errno);
    k->hiveRoot = real;
    out = std::move(k);
    return ERROR_SUCCESS;
}

// Opens (or, with create, makes) one subkey below k into a new Key that inherits its hive.
LSTATUS StepInto(const Key& k, const std::u16string& name, bool create, KeyPtr& out, bool& created) {
    created = false;
    if (name.size() > kNerRegMaxKeyNameChars)
        return ERROR_INVALID_PARAMETER;
    if (IsDeleted(k))
        return ERROR_KEY_DELETED;
    Child found;
    LSTATUS rc = FindChild(k, name, found);
    if (rc == ERROR_FILE_NOT_FOUND && create) {
        // Under the parent's lock, so two creators of one name (in any case) make one folder,
        // and none makes one in a key that is being deleted.
        KeyLock lock;
        rc = lock.Take(k);
        if (rc != ERROR_SUCCESS)
            return rc;
        rc = FindChild(k, name, found);
        if (rc == ERROR_FILE_NOT_FOUND) {
            found.name = name;
            found.entry = NerPathToBytes(nerreg::EscapeName(name, true));
            if (found.entry.size() > NAME_MAX)
                return ERROR_FILENAME_EXCED_RANGE;
            if (::mkdirat(k.fd, found.entry.c_str(), k.FolderMode()) != 0) {
                if (errno != EEXIST)
                    return Errno(errno);
            } else {
                NerFaultPoint("registry: key folder made");
                // The new key must not vanish in a crash after its values were written.
                if (!SyncFolder(k.fd, "registry: parent folder synced"))
                    return Errno(errno);
            }
            created = true;
            rc = ERROR_SUCCESS;
        }
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    const std::string& entry = found.entry;
    auto child = std::make_shared<Key>();
    child->hive = k.hive;
    child->hiveRoot = k.hiveRoot;
    child->chainWhy = k.chainWhy;
    child->folder = k.folder + "/" + entry;
    child->entry = entry;
    child->name = k.name + u"\\" + found.name;
    child->fd = ::openat(k.fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child->fd < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Errno(errno);
    struct stat st;
    if (child->chainWhy.empty() && ::fstat(child->fd, &st) == 0)
        AdminOnly(st, child->folder, false, child->chainWhy);
    out = std::move(child);
    return ERROR_SUCCESS;
}

LSTATUS Walk(KeyPtr& cur, const std::vector<std::u16string>& parts, bool create, bool* anyCreated) {
    for (const std::u16string& part : parts) {
        KeyPtr next;
        bool created = false;
        LSTATUS rc = StepInto(*cur, part, create, next, created);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (anyCreated)
            *anyCreated = created;
        cur = std::move(next);
    }
    return ERROR_SUCCESS;
}

// The key a call starts from: an open handle, or a root opened afresh.
LSTATUS Resolve(HKEY h, bool create, KeyPtr& out) {
    if (IsRoot(h)) {
        if (h == HKEY_USERS)
            return ERROR_NOT_SUPPORTED; // other users' hives are not reachable from here
        LSTATUS rc = OpenHiveRoot(h == HKEY_CURRENT_USER ? Hive::User : Hive::Machine, create, out);
        if (rc == ERROR_SUCCESS && h == HKEY_CLASSES_ROOT)
            rc = Walk(out, {u"Software", u"Classes"}, create, nullptr);
        if (rc == ERROR_SUCCESS)
            out->access = KEY_ALL_ACCESS;
        return rc;
    }
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.keys.end())
        return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

// The key of a value call, alive and opened with the rights the call needs.
LSTATUS ResolveFor(HKEY h, REGSAM need, KeyPtr& out) {
    LSTATUS rc = Resolve(h, false, out);
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((out->access & need) != need)
        return ERROR_ACCESS_DENIED;
    return IsDeleted(*out) ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// A handle opened again gets a key object of its own, with its own rights.
LSTATUS CopyKey(KeyPtr& cur) {
    auto copy = std::make_shared<Key>();
    copy->hive = cur->hive;
    copy->folder = cur->folder;
    copy->entry = cur->entry;
    copy->name = cur->name;
    copy->hiveRoot = cur->hiveRoot;
    copy->chainWhy = cur->chainWhy;
    copy->fd = ::fcntl(cur->fd, F_DUPFD_CLOEXEC, 0);
    if (copy->fd < 0)
        return Errno(errno);
    cur = std::move(copy);
    return ERROR_SUCCESS;
}

LSTATUS FinishOpen(KeyPtr key, REGSAM sam, PHKEY phkResult) {
    key->access = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if ((sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0 && ::faccessat(key->fd, ".", W_OK, AT_EACCESS) != 0)
        return errno == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    *phkResult = AddHandle(std::move(key));
    return ERROR_SUCCESS;
}

const Value* FindValue(const std::vector<Value>& values, std::u16string_view name) {
    for (const Value& v : values)
        if (nerreg::NamesEqual(v.name, name))
            return &v;
    return nullptr;
}

std::u16string NameOf(LPCWSTR name) {
    return name ? std::u16string(name) : std::u16string();
}

// Copies into a caller's buffer by the registry's rules: room for the data, else the size
// needed and ERROR_MORE_DATA; no buffer asks for the size alone.
LSTATUS CopyData(const std::string& data, BYTE* buf, DWORD* size) {
    if (!size)
        return buf ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *size;
    *size = static_cast<DWORD>(data.size());
    if (!buf)
        return ERROR_SUCCESS;
    if (room < data.size())
        return ERROR_MORE_DATA;
    std::memcpy(buf, data.data(), data.size());
    return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::u16string& name, LPWSTR buf, DWORD* chars) {
    if (!buf || !chars)
        return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *chars)
        return ERROR_MORE_DATA;
    std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
    buf[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

FILETIME ToFileTime(const struct timespec& ts) {
    uint64_t ft = static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 +
                  116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
}

// A key's last change: its folder's (subkeys) or its values file's, whichever is later.
FILETIME LastWrite(int dirFd, const char* entry) {
    struct stat st {};
    struct timespec t {};
    if (::fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0)
        t = st.st_mtim;
    std::string values = std::string(entry) + "/" + kValuesFile;
    if (::fstatat(dirFd, values.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mtim.tv_sec > t.tv_sec || (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec > t.tv_nsec)))
        t = st.st_mtim;
    return ToFileTime(t);
}

// Changes a key's values under its lock; fn answers what the change says, and whether there
// is anything to write.
template <class Fn>
LSTATUS ChangeValues(const Key& k, Fn fn) {
    KeyLock lock;
    LSTATUS rc = lock.Take(k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<Value> values;
    rc = ReadValues(k, values);
    if (rc != ERROR_SUCCESS)
        return rc;
    bool write = false;
    rc = fn(values, write);
    if (rc != ERROR_SUCCESS || !write)
        return rc;
    // A file the reader would refuse would leave the key unreadable and unrepairable: such a
    // change is refused before anything is written.
    std::string text = nerreg::FormatValues(values);
    if (text.size() > kNerRegMaxValuesFileBytes) {
        t_lastText = u"The values of the registry key '" + k.name + u"' would take " +
                     Utf16(std::to_string(text.size())) + u" bytes, more than the " +
                     Utf16(std::to_string(kNerRegMaxValuesFileBytes)) +
                     u" a key may hold: nothing was changed (error 87)";
        return ERROR_INVALID_PARAMETER;
    }
    return WriteValues(k, text);
}

// Calls fn with every entry name of a folder but "." and "..".
template <class Fn>
LSTATUS ForEachEntry(int folderFd, Fn fn) {
    int dfd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
    if (!dir) {
        int err = errno;
        if (dfd >= 0)
            ::close(dfd);
        return Errno(err);
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    ::closedir(dir);
    for (const std::string& n : names)
        fn(n);
    return ERROR_SUCCESS;
}

// The files a key's folder holds besides its subkeys.
bool IsKeyFile(const std::string& n) {
    return n == kValuesFile || n == kLockFile || n.rfind(kTempPrefix, 0) == 0;
}

// Removes the files of a key whose folder is marked deleted.
void EmptyKeyFolder(int fd) {
    ForEachEntry(fd, [&](const std::string& n) {
        if (IsKeyFile(n))
            ::unlinkat(fd, n.c_str(), 0);
    });
}

// A folder that a delete moved out of sight (".deleted.<pid>.<n>") and whose process is gone:
// it was killed before it could finish.
bool IsLeftOver(const std::string& n) {
    if (n.rfind(kDeletedPrefix, 0) != 0)
        return false;
    size_t at = std::strlen(kDeletedPrefix), end = n.find('.', at);
    if (end == std::string::npos || end == at || end - at > 9)
        return false;
    long pid = 0;
    for (size_t i = at; i < end; ++i) {
        if (n[i] < '0' || n[i] > '9')
            return false;
        pid = pid * 10 + (n[i] - '0');
    }
    if (pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Finishes the delete that a left-over stands for; false when it holds anything but a key's
// files, which is then not ours to remove.
bool RemoveLeftOver(int parentFd, const std::string& n) {
    int fd = ::openat(parentFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    EmptyKeyFolder(fd);
    ::close(fd);
    return ::unlinkat(parentFd, n.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

std::string NerRegHiveFolder(HKEY root) {
    if (root == HKEY_CURRENT_USER)
        return HiveFolderOf(Hive::User);
    if (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT)
        return HiveFolderOf(Hive::Machine);
    return std::string();
}

const std::u16string& NerRegLastErrorText() {
    return t_lastText;
}

void NerRegSetLockWaitForTesting(unsigned milliseconds) {
    g_lockWaitMs.store(milliseconds ? milliseconds : kDefaultLockWaitMs, std::memory_order_relaxed);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    t_lastText.clear();
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> parts = SplitPath(lpSubKey);
    KeyPtr cur;
    LSTATUS rc = Resolve(hKey, false, cur);
    if (rc == ERROR_SUCCESS)
        rc = Walk(cur, parts, false, nullptr);
    if (rc == ERROR_SUCCESS && IsDeleted(*cur))
        rc = ERROR_KEY_DELETED;
    if (rc == ERROR_SUCCESS && parts.empty() && !IsRoot(hKey))
        rc = CopyKey(cur);
    if (rc != ERROR_SUCCESS)
        return rc;
    return FinishOpen(std::move(cur), samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        DWORD* lpdwDisposition) {
    t_lastText.clear();
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    KeyPtr cur;
    LSTATUS rc = Resolve(hKey, true, cur);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::u16string> parts = SplitPath(lpSubKey);
    if (!parts.empty() && (cur->access & KEY_CREATE_SUB_KEY) == 0)
        return ERROR_ACCESS_DENIED;
    bool created = false;
    rc = Walk(cur, parts, true, &created);
    if (rc == ERROR_SUCCESS && IsDeleted(*cur))
        rc = ERROR_KEY_DELETED;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (parts.empty() && !IsRoot(hKey)) {
        rc = CopyKey(cur);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return FinishOpen(std::move(cur), samDesired, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (IsRoot(hKey))
        return ERROR_SUCCESS;
    HandleTable& t = Handles();
    KeyPtr key; // released outside the table's lock
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == t.keys.end())
        return ERROR_INVALID_HANDLE;
    key = std::move(it->second);
    t.keys.erase(it);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
    t_lastText.clear();
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_QUERY_VALUE, k);
    std::vector<Value> values;
    if (rc == ERROR_SUCCESS)
        rc = ReadValues(*k, values);
    if (rc != ERROR_SUCCESS)
        return rc;
    const Value* v = FindValue(values, NameOf(lpValueName));
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    if (lpType)
        *lpType = v->type;
    return CopyData(v->data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    t_lastText.clear();
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    std::u16string name = NameOf(lpValueName);
    if (name.size() > kMaxValueNameChars || cbData > kNerRegMaxValuesFileBytes / 4)
        return ERROR_INVALID_PARAMETER;
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_SET_VALUE, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string data(reinterpret_cast<const char*>(lpData ? lpData : reinterpret_cast<const BYTE*>("")),
                     cbData);
    return ChangeValues(*k, [&](std::vector<Value>& values, bool& write) -> LSTATUS {
        for (Value& v : values)
            if (nerreg::NamesEqual(v.name, name)) {
                // A value stored as it stands is not written again: a program that stores its
                // settings at each start would otherwise wait for the disk each time.
                if (v.type == dwType && v.data == data)
                    return ERROR_SUCCESS;
                v.type = dwType; // the name keeps the case it was first stored with
                v.data = data;
                write = true;
                return ERROR_SUCCESS;
            }
        values.push_back(Value{name, dwType, data});
        write = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    t_lastText.clear();
    std::u16string name = NameOf(lpValueName);
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_SET_VALUE, k);
    if (rc != ERROR_SUCCESS)
        return rc;
    return ChangeValues(*k, [&](std::vector<Value>& values, bool& write) -> LSTATUS {
        for (size_t i = 0; i < values.size(); ++i)
            if (nerreg::NamesEqual(values[i].name, name)) {
                values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
                write = true;
                return ERROR_SUCCESS;
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    t_lastText.clear();
    std::vector<std::u16string> parts = SplitPath(lpSubKey);
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    std::u16string last = parts.back();
    parts.pop_back();
    KeyPtr parent;
    LSTATUS rc = Resolve(hKey, false, parent);
    if (rc == ERROR_SUCCESS)
        rc = Walk(parent, parts, false, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    KeyLock parentLock;
    rc = parentLock.Take(*parent);
    Child found;
    if (rc == ERROR_SUCCESS)
        rc = FindChild(*parent, last, found);
    if (rc != ERROR_SUCCESS)
        return rc;
    Key child;
    child.hive = parent->hive;
    child.entry = found.entry;
    child.name = parent->name + u"\\" + found.name;
    child.fd = ::openat(parent->fd, found.entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child.fd < 0)
        return Errno(errno);
    // The child's own lock keeps its writers and creators out while the delete begins; those
    // that get the lock later find the key moved out of sight and answer ERROR_KEY_DELETED.
    KeyLock childLock;
    rc = childLock.Take(child);
    if (rc != ERROR_SUCCESS)
        return rc;
    bool hasSubkeys = false, foreign = false;
    rc = ForEachEntry(child.fd, [&](const std::string& n) {
        if (IsKeyFile(n))
            return;
        if (n[0] != '.')
            hasSubkeys = true;
        else if (!(IsLeftOver(n) && RemoveLeftOver(child.fd, n)))
            foreign = true;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    if (hasSubkeys)
        return ERROR_ACCESS_DENIED;
    if (foreign)
        return ERROR_DIR_NOT_EMPTY;
    static std::atomic<unsigned> counter{0};
    // The mark, before anything is removed: out of sight under a name that says who deletes it,
    // so no reader finds a half-removed key under its name, and what a crash leaves behind is
    // known as a left-over and removed by the next delete of the parent.
    std::string gone = kDeletedPrefix + std::to_string(::getpid()) + "." + std::to_string(counter++);
    if (::renameat(parent->fd, found.entry.c_str(), parent->fd, gone.c_str()) != 0)
        return Errno(errno);
    if (!SyncFolder(parent->fd, "registry: key marked deleted"))
        return Errno(errno);
    // A writer that came in after the lock file was removed made a new one, found the mark and
    // left: its lock file is removed with the rest on the next round.
    for (int round = 0; round < 8; ++round) {
        EmptyKeyFolder(child.fd);
        NerFaultPoint("registry: key emptied");
        if (::unlinkat(parent->fd, gone.c_str(), AT_REMOVEDIR) == 0)
            return ERROR_SUCCESS;
        if (errno != ENOTEMPTY && errno != EEXIST)
            break;
    }
    // The key is deleted all the same: the folder stays as a left-over of a live process.
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved,
                      LPWSTR lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    t_lastText.clear();
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_ENUMERATE_SUB_KEYS, k);
    std::vector<Child> children;
    if (rc == ERROR_SUCCESS)
        rc = ListChildren(*k, children);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (dwIndex >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const Child& c = children[dwIndex];
    rc = CopyName(c.name, lpName, lpcchName);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = LastWrite(k->fd, c.entry.c_str());
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    t_lastText.clear();
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_QUERY_VALUE, k);
    std::vector<Value> values;
    if (rc == ERROR_SUCCESS)
        rc = ReadValues(*k, values);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (dwIndex >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const Value& v = values[dwIndex];
    rc = CopyName(v.name, lpValueName, lpcchValueName);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (lpType)
        *lpType = v.type;
    return CopyData(v.data, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
    t_lastText.clear();
    KeyPtr k;
    LSTATUS rc = ResolveFor(hKey, KEY_QUERY_VALUE, k);
    std::vector<Child> children;
    std::vector<Value> values;
    if (rc == ERROR_SUCCESS)
        rc = ListChildren(*k, children);
    if (rc == ERROR_SUCCESS)
        rc = ReadValues(*k, values);
    if (rc != ERROR_SUCCESS)
        return rc;
    size_t maxKey = 0, maxName = 0, maxData = 0;
    for (const Child& c : children)
        maxKey = std::max(maxKey, c.name.size());
    for (const Value& v : values) {
        maxName = std::max(maxName, v.name.size());
        maxData = std::max(maxData, v.data.size());
    }
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(children.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = static_cast<DWORD>(maxKey);
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = static_cast<DWORD>(maxData);
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = LastWrite(k->fd, ".");
    return ERROR_SUCCESS;
}

bool NerRegKeyIsAdminOnly(HKEY hKey, std::u16string& why) {
    why.clear();
    KeyPtr k;
    LSTATUS rc = Resolve(hKey, false, k);
    if (rc != ERROR_SUCCESS) {
        why = u"the key cannot be opened: " + NerPathFromBytes(NerSystemErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    // From "/" down to the hive: a root-owned sticky folder (/tmp) above the hive is safe, since
    // no other user can rename or replace what root put in it.
    std::vector<std::string> chain;
    for (std::string p = k->hiveRoot; !p.empty();) {
        chain.push_back(p);
        if (p == "/")
            break;
        size_t slash = p.find_last_of('/');
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
    }
    for (size_t i = chain.size(); i-- > 0;) {
        struct stat st;
        if (::lstat(chain[i].c_str(), &st) != 0) {
            why = u"the folder " + Quote(chain[i]) + u" cannot be examined";
            return false;
        }
        if (!AdminOnly(st, chain[i], i != 0, why))
            return false;
    }
    if (!k->chainWhy.empty()) {
        why = k->chainWhy;
        return false;
    }
    struct stat st;
    if (::fstat(k->fd, &st) != 0 || st.st_nlink == 0) {
        why = u"the key " + Quote(k->folder) + u" has been deleted";
        return false;
    }
    if (!AdminOnly(st, k->folder, false, why))
        return false;
    std::string values = k->folder + "/" + kValuesFile;
    if (::fstatat(k->fd, kValuesFile, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = u"the file " + Quote(values) + u" is not a plain file";
            return false;
        }
        if (!AdminOnly(st, values, false, why))
            return false;
    } else if (errno != ENOENT) {
        why = u"the file " + Quote(values) + u" cannot be examined";
        return false;
    }
    return true;
}
