// The asking half of the peer service (peer-windows.h): the handles of other programs' windows,
// and the lookups, sends and posts made through the other programs' sockets.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform-gui/api/win-messages.h"
#include "platform-gui/api/win-session.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/shell/peer-internal.h"
#include "platform-gui/shell/peer-wire.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/namedobj.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

using namespace peer;

// A send without a time of its own (SendMessageW) still ends when the other program does not
// answer within this.
constexpr uint32_t kUnlimitedSendMs = 120000;

struct PeerRecord {
    uint32_t pid = 0;
    uint32_t threadId = 0;
    uint64_t remote = 0;
    std::u16string className;
    std::u16string title;
};

// Records are never dropped: a handle keeps standing for the same window, as a stale handle
// of this process's own kind would be refused by its program rather than reach another.
struct PeerTable {
    std::mutex lock;
    std::vector<PeerRecord> records; // slot - 1
};

PeerTable& Table() {
    static PeerTable* t = new PeerTable();
    return *t;
}

std::atomic<NerPeerCredentialFn> g_credentials{nullptr};

bool KernelCredentials(int fd, uint32_t& uid, uint32_t& pid) {
    ucred c{};
    socklen_t len = sizeof c;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) != 0 || len != sizeof c)
        return false;
    uid = c.uid;
    pid = static_cast<uint32_t>(c.pid);
    return true;
}

bool RecordOf(HWND hwnd, PeerRecord& out) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
    if (HandleKindOf(v) != HandleKind::PeerWindow)
        return false;
    uint32_t slot = v & 0xFFFF;
    PeerTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    if (slot == 0 || slot > t.records.size())
        return false;
    out = t.records[slot - 1];
    return true;
}

// One request to one program and its answer; false when it cannot be reached in time or is
// not this user's.
bool Ask(uint32_t pid, uint32_t kind, const std::string& request, std::string_view tail, std::string& reply,
         uint32_t maxReply, uint64_t deadline, const Idle* idle = nullptr) {
    std::string folder;
    if (!SocketFolder(folder))
        return false;
    std::string path = SocketPathOf(folder, pid);
    int fd = Connect(path, deadline);
    if (fd < 0) {
        // A program that ended without closing: its socket goes with it.
        if (errno == ECONNREFUSED && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink(path.c_str());
        return false;
    }
    uint32_t peerPid = 0, replyKind = 0;
    bool ok = SameUserPeer(fd, peerPid) && WriteFrame(fd, kind, request, tail, deadline, idle) &&
              ReadFrame(fd, replyKind, reply, maxReply, deadline, idle) && replyKind == kReply;
    ::close(fd);
    return ok;
}

// The process ids of the other listening programs, in the order of their ids.
std::vector<uint32_t> OtherPrograms() {
    std::vector<uint32_t> pids;
    std::string folder;
    if (!SocketFolder(folder))
        return pids;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr)
        return pids;
    uint32_t self = NerPlatformProcessId();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        const std::string suffix = ".sock";
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string digits = name.substr(0, name.size() - suffix.size());
        if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
            continue;
        uint32_t pid = static_cast<uint32_t>(std::stoul(digits));
        if (pid != self)
            pids.push_back(pid);
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool ReadWindow(Reader& r, uint32_t pid, HWND& h, std::u16string& cls, std::u16string& title) {
    uint64_t remote = r.U64();
    uint32_t tid = r.U32();
    r.Text(cls);
    r.Text(title);
    if (!r.Ok() || remote == 0)
        return false;
    h = ProxyFor(pid, tid, remote, cls, title);
    return h != nullptr;
}

int CopyOut(const std::u16string& s, LPWSTR buffer, int cchMax) {
    if (buffer == nullptr || cchMax <= 0)
        return 0;
    int n = std::min<int>(static_cast<int>(s.size()), cchMax - 1);
    std::copy(s.begin(), s.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}

// The request of a send or a post, without WM_COPYDATA's data.
bool BuildMessage(const PeerRecord& rec, UINT msg, WPARAM wParam, LPARAM lParam, bool post, Writer& w,
                  std::string_view& data) {
    uint32_t form = kPlain;
    DWORD error = 0;
    if (!MessageForm(msg, lParam, post, form, error)) {
        NerSetLastError(error);
        return false;
    }
    std::u16string name;
    uint64_t senderWindow = 0;
    uint32_t senderThread = 0;
    uint64_t lp = static_cast<uint64_t>(lParam);
    if (form == kRegistered) {
        char16_t buf[256];
        UINT n = ::GlobalGetAtomNameW(static_cast<ATOM>(msg), buf, 256);
        if (n == 0) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        name.assign(buf, n);
    } else if (form == kCopyData) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds == nullptr || cds->cbData > kNerPeerMaxCopyData ||
            (cds->cbData > 0 && cds->lpData == nullptr)) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        data = std::string_view(static_cast<const char*>(cds->lpData), cds->cbData);
        lp = cds->dwData;
        HWND sender = reinterpret_cast<HWND>(wParam);
        if (sender != nullptr && ::IsWindow(sender) && !IsPeerHandle(sender)) {
            senderWindow = reinterpret_cast<uintptr_t>(sender);
            senderThread = ::GetWindowThreadProcessId(sender, nullptr);
        }
        wParam = 0;
    }
    w.U64(rec.remote);
    w.U32(form);
    w.U32(form == kPlain ? msg : 0);
    w.U64(static_cast<uint64_t>(wParam));
    w.U64(lp);
    w.U32(senderThread);
    w.U64(senderWindow);
    w.Text(form == kRegistered ? &name : nullptr);
    w.U32(static_cast<uint32_t>(data.size()));
    return true;
}

// The status and result of an answer; false (the error set) for a refusal or a bad answer.
bool ReadAnswer(const std::string& reply, uint64_t& result) {
    Reader r(reply.data(), reply.size());
    uint32_t status = r.U32();
    result = r.U64();
    if (!r.AtEnd()) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (status != 0) {
        NerSetLastError(status);
        return false;
    }
    return true;
}

} // namespace

namespace peer {

bool SocketFolder(std::string& folder) {
    std::string scope;
    if (!NerNamedObjectScope(false, scope))
        return false;
    folder = scope + "/windows";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string SocketPathOf(const std::string& folder, uint32_t pid) {
    return folder + "/" + std::to_string(pid) + ".sock";
}

bool SameUserPeer(int fd, uint32_t& pid) {
    NerPeerCredentialFn fn = g_credentials.load(std::memory_order_acquire);
    uint32_t uid = 0;
    if (!(fn != nullptr ? fn(fd, uid, pid) : KernelCredentials(fd, uid, pid)))
        return false;
    return uid == ::geteuid();
}

HWND ProxyFor(uint32_t pid, uint32_t threadId, uint64_t remote, const std::u16string& className,
              const std::u16string& title) {
    PeerTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < t.records.size(); ++i) {
        PeerRecord& r = t.records[i];
        if (r.pid == pid && r.remote == remote) {
            if (!className.empty())
                r.className = className;
            if (!className.empty() || !title.empty())
                r.title = title;
            if (threadId != 0)
                r.threadId = threadId;
            return reinterpret_cast<HWND>(
                MakeHandleValue(HandleKind::PeerWindow, 0, static_cast<uint32_t>(i + 1)));
        }
    }
    if (t.records.size() >= kMaxSlots)
        return nullptr;
    t.records.push_back(PeerRecord{pid, threadId, remote, className, title});
    return reinterpret_cast<HWND>(
        MakeHandleValue(HandleKind::PeerWindow, 0, static_cast<uint32_t>(t.records.size())));
}

bool MessageForm(UINT msg, LPARAM lParam, bool post, uint32_t& form, DWORD& error) {
    error = 0;
    if (msg == WM_COPYDATA) {
        form = kCopyData;
        if (post) {
            error = ERROR_MESSAGE_SYNC_ONLY;
            return false;
        }
        return true;
    }
    if (msg >= 0xC000 && msg <= 0xFFFF) {
        form = kRegistered;
        return true;
    }
    form = kPlain;
    if (msg >= WM_USER && msg < 0xC000)
        return true;
    switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
    case WM_CANCELMODE:
        return true;
    case WM_COMMAND:
        // A control's handle would name a window of the wrong process.
        if (lParam == 0)
            return true;
        break;
    default:
        break;
    }
    error = post ? ERROR_MESSAGE_SYNC_ONLY : ERROR_INVALID_PARAMETER;
    return false;
}

bool IsPeerHandle(HWND hwnd) {
    return HandleKindOf(reinterpret_cast<uintptr_t>(hwnd)) == HandleKind::PeerWindow;
}

HWND FindPeerWindow(LPCWSTR className, LPCWSTR windowName) {
    if (!Enabled() || IS_INTRESOURCE(className))
        return nullptr;
    std::u16string cls = className != nullptr ? std::u16string(className) : std::u16string();
    std::u16string title = windowName != nullptr ? std::u16string(windowName) : std::u16string();
    if (cls.size() > kMaxText || title.size() > kMaxText)
        return nullptr;
    Writer w;
    w.Text(className != nullptr ? &cls : nullptr);
    w.Text(windowName != nullptr ? &title : nullptr);
    for (uint32_t pid : OtherPrograms()) {
        std::string reply;
        if (!Ask(pid, kFind, w.Bytes(), {}, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs))
            continue;
        Reader r(reply.data(), reply.size());
        if (r.U32() != 1)
            continue;
        HWND h = nullptr;
        std::u16string c, t;
        if (ReadWindow(r, pid, h, c, t) && r.AtEnd())
            return h;
    }
    return nullptr;
}

BOOL PeerIsWindow(HWND hwnd) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec))
        return FALSE;
    Writer w;
    w.U64(rec.remote);
    std::string reply;
    uint64_t result = 0;
    return Ask(rec.pid, kIsWindow, w.Bytes(), {}, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs) &&
           ReadAnswer(reply, result);
}

BOOL PeerWindowState(HWND hwnd, DWORD styleBits) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec))
        return FALSE;
    Writer w;
    w.U64(rec.remote);
    std::string reply;
    uint64_t style = 0;
    return Ask(rec.pid, kIsWindow, w.Bytes(), {}, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs) &&
                   ReadAnswer(reply, style) && (style & styleBits) == styleBits
               ? TRUE
               : FALSE;
}

BOOL PeerActivate(HWND hwnd) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Writer w;
    w.U64(rec.remote);
    std::string reply;
    uint64_t result = 0;
    if (!Ask(rec.pid, kActivate, w.Bytes(), {}, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs)) {
        NerSetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return ReadAnswer(reply, result) ? TRUE : FALSE;
}

DWORD PeerThreadProcessId(HWND hwnd, DWORD* processId) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr)
        *processId = rec.pid;
    return rec.threadId;
}

int PeerClassName(HWND hwnd, LPWSTR buffer, int cchMax) {
    PeerRecord rec;
    return RecordOf(hwnd, rec) ? CopyOut(rec.className, buffer, cchMax) : 0;
}

int PeerWindowText(HWND hwnd, LPWSTR buffer, int cchMax) {
    PeerRecord rec;
    return RecordOf(hwnd, rec) ? CopyOut(rec.title, buffer, cchMax) : 0;
}

BOOL PeerSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
              DWORD_PTR* result) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Writer w;
    std::string_view data;
    if (!BuildMessage(rec, msg, wParam, lParam, false, w, data))
        return FALSE;
    uint64_t deadline = peer::NowMs() + (timeoutMs == INFINITE ? kUnlimitedSendMs : timeoutMs);
    // As between threads: while it waits, the sender's thread serves what is sent to it (the
    // other program may send back before it answers), unless SMTO_BLOCK says not to.
    Idle serve;
    if (Queue* q = CurrentQueueIfAny(); q != nullptr && !(flags & SMTO_BLOCK))
        serve = [q]() {
            ServeIncomingSends(*q);
            RunQueuedCalls(*q);
        };
    std::string reply;
    if (!Ask(rec.pid, kSend, w.Bytes(), data, reply, kMaxSmallFrame, deadline, serve ? &serve : nullptr)) {
        NerSetLastError(peer::NowMs() >= deadline ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    uint64_t r = 0;
    if (!ReadAnswer(reply, r))
        return FALSE;
    if (result != nullptr)
        *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

BOOL PeerPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PeerRecord rec;
    if (!RecordOf(hwnd, rec)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Writer w;
    std::string_view data;
    if (!BuildMessage(rec, msg, wParam, lParam, true, w, data))
        return FALSE;
    std::string reply;
    if (!Ask(rec.pid, kPost, w.Bytes(), data, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs)) {
        NerSetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    uint64_t r = 0;
    return ReadAnswer(reply, r) ? TRUE : FALSE;
}

} // namespace peer

bool NerGuiEnumPeerWindows(int controlId, std::vector<NerPeerWindowInfo>& windows) {
    windows.clear();
    std::string folder;
    if (!SocketFolder(folder))
        return false;
    if (!Enabled())
        return true;
    Writer w;
    w.U32(static_cast<uint32_t>(controlId));
    for (uint32_t pid : OtherPrograms()) {
        std::string reply;
        if (!Ask(pid, kEnum, w.Bytes(), {}, reply, kMaxSmallFrame, peer::NowMs() + kNerPeerWaitMs))
            continue;
        Reader r(reply.data(), reply.size());
        uint32_t n = r.U32();
        std::vector<NerPeerWindowInfo> found;
        for (uint32_t i = 0; i < n && r.Ok(); ++i) {
            NerPeerWindowInfo info;
            info.processId = pid;
            if (!ReadWindow(r, pid, info.hwnd, info.className, info.title))
                break;
            info.hasControl = r.U32() == 1;
            r.Text(info.controlText);
            found.push_back(std::move(info));
        }
        // A bad answer counts as none from that program.
        if (r.AtEnd())
            windows.insert(windows.end(), found.begin(), found.end());
    }
    return true;
}

bool NerGuiIsPeerWindow(HWND hwnd) {
    PeerRecord rec;
    return RecordOf(hwnd, rec);
}

void NerGuiSetPeerCredentialSource(NerPeerCredentialFn fn) {
    g_credentials.store(fn, std::memory_order_release);
}

} // namespace NER::gui
