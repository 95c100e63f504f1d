// The listening half of the peer service (peer-windows.h): one thread that accepts the user's
// other programs on this process's socket, answers lookups itself and hands sends to the
// thread of their window.
//
// A request is read on the service thread, within kNerPeerWaitMs; a send then waits in its
// window thread's queue as a call (served from that thread's message retrieval, modal loops
// included), which delivers it and writes the answer on the connection it owns, so the service
// thread never waits for a window.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/api/win-session.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/shell/peer-internal.h"
#include "platform-gui/shell/peer-wire.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

using namespace peer;

// A connection whose answer is still owed; the last owner closes it.
struct Connection {
    explicit Connection(int f) : fd(f) {}
    ~Connection() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

struct Service {
    std::mutex lock;
    std::atomic<bool> on{false};
    bool running = false;
    std::thread thread;
    int listenFd = -1;
    int wakeFd = -1;
    std::string path;
};

Service& TheService() {
    static Service* s = new Service();
    return *s;
}

// The frame buffer of the next request. One is kept (up to kKeptBuffer bytes) and handed back
// when the send it carried has been delivered.
constexpr size_t kKeptBuffer = 4u << 20;
std::mutex g_bufferLock;
std::unique_ptr<FrameBuffer> g_spare;

std::shared_ptr<FrameBuffer> TakeBuffer() {
    std::unique_ptr<FrameBuffer> b;
    {
        std::lock_guard<std::mutex> g(g_bufferLock);
        b = std::move(g_spare);
    }
    if (!b)
        b = std::make_unique<FrameBuffer>();
    return std::shared_ptr<FrameBuffer>(b.release(), [](FrameBuffer* f) {
        std::unique_ptr<FrameBuffer> own(f);
        if (own->capacity > kKeptBuffer)
            return;
        std::lock_guard<std::mutex> g(g_bufferLock);
        if (!g_spare)
            g_spare = std::move(own);
    });
}

void Answer(int fd, uint32_t status, uint64_t result) {
    Writer w;
    w.U32(status);
    w.U64(result);
    WriteFrame(fd, kReply, w.Bytes(), {}, NowMs() + kNerPeerWaitMs);
}

std::u16string ClassOf(HWND h) {
    char16_t buf[257];
    int n = ::GetClassNameW(h, buf, 257);
    return std::u16string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::u16string TextOf(HWND h) {
    int len = ::GetWindowTextLengthW(h);
    if (len <= 0)
        return {};
    std::u16string s(static_cast<size_t>(len) + 1, u'\0');
    int n = ::GetWindowTextW(h, s.data(), len + 1);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (s.size() > kMaxText)
        s.resize(kMaxText);
    return s;
}

void PutWindow(Writer& w, HWND h) {
    w.U64(reinterpret_cast<uintptr_t>(h));
    w.U32(::GetWindowThreadProcessId(h, nullptr));
    w.Text(ClassOf(h));
    w.Text(TextOf(h));
}

// Windows the caller may address: this process's top-levels, not the desktop's own.
bool IsOwnTopLevel(HWND h) {
    return h != nullptr && ::IsWindow(h) && ::GetAncestor(h, GA_PARENT) == ::GetDesktopWindow() &&
           h != ::GetDesktopWindow();
}

HWND TargetOf(uint64_t v) {
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
    return IsOwnTopLevel(h) ? h : nullptr;
}

void ServeFind(int fd, Reader& r) {
    std::u16string cls, title;
    bool hasClass = r.Text(cls);
    bool hasTitle = r.Text(title);
    if (!r.AtEnd())
        return;
    HWND found = FindWindowExLocal(nullptr, nullptr, hasClass ? cls.c_str() : nullptr,
                                   hasTitle ? title.c_str() : nullptr);
    Writer w;
    w.U32(found != nullptr ? 1 : 0);
    if (found != nullptr)
        PutWindow(w, found);
    WriteFrame(fd, kReply, w.Bytes(), {}, NowMs() + kNerPeerWaitMs);
}

BOOL CollectTop(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

void ServeEnum(int fd, Reader& r) {
    int id = static_cast<int>(r.U32());
    if (!r.AtEnd())
        return;
    std::vector<HWND> tops;
    ::EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&tops));
    Writer w;
    w.U32(static_cast<uint32_t>(tops.size()));
    for (HWND h : tops) {
        PutWindow(w, h);
        HWND item = ::GetDlgItem(h, id);
        w.U32(item != nullptr ? 1 : 0);
        w.Text(item != nullptr ? TextOf(item) : std::u16string());
    }
    WriteFrame(fd, kReply, w.Bytes(), {}, NowMs() + kNerPeerWaitMs);
}

// A send or a post as it came: the target, the message in its form, the parameters and, for
// WM_COPYDATA, the data and the sender's window.
struct Incoming {
    HWND target = nullptr;
    uint32_t form = kPlain;
    UINT msg = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    uint32_t senderPid = 0;
    uint32_t senderThread = 0;
    uint64_t senderWindow = 0;
    std::u16string name;
    // WM_COPYDATA's block, inside the request's frame buffer.
    std::shared_ptr<FrameBuffer> frame;
    const char* data = nullptr;
    uint32_t size = 0;
};

// Reads what follows the kind; the message number is this process's own afterwards. False
// with the error for the answer.
bool ReadIncoming(Reader& r, uint32_t pid, Incoming& in, uint32_t& error) {
    in.target = TargetOf(r.U64());
    in.form = r.U32();
    in.msg = r.U32();
    in.wParam = r.U64();
    in.lParam = r.U64();
    in.senderThread = r.U32();
    in.senderWindow = r.U64();
    bool hasName = r.Text(in.name);
    uint32_t n = r.U32();
    std::string_view block = r.Block(n);
    if (!r.AtEnd()) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    in.senderPid = pid;
    if (in.target == nullptr) {
        error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    switch (in.form) {
    case kRegistered:
        if (!hasName || in.name.empty() || (in.msg = ::RegisterWindowMessageW(in.name.c_str())) == 0) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        break;
    case kCopyData:
        if (n > kNerPeerMaxCopyData) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        in.msg = WM_COPYDATA;
        in.data = block.data();
        in.size = n;
        break;
    case kPlain: {
        uint32_t form = 0;
        DWORD err = 0;
        if (!MessageForm(in.msg, static_cast<LPARAM>(in.lParam), false, form, err) || form != kPlain) {
            error = err != 0 ? err : ERROR_INVALID_PARAMETER;
            return false;
        }
        break;
    }
    default:
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    return true;
}

// Runs on the target's thread: delivers and answers on the connection.
void Deliver(const std::shared_ptr<Connection>& conn, Incoming& in) {
    if (!::IsWindow(in.target)) {
        Answer(conn->fd, ERROR_INVALID_WINDOW_HANDLE, 0);
        return;
    }
    LRESULT r;
    if (in.form == kCopyData) {
        HWND sender =
            in.senderWindow != 0 ? ProxyFor(in.senderPid, in.senderThread, in.senderWindow, {}, {}) : nullptr;
        COPYDATASTRUCT cds{static_cast<ULONG_PTR>(in.lParam), in.size,
                           in.size == 0 ? nullptr : const_cast<char*>(in.data)};
        r = ::SendMessageW(in.target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                           reinterpret_cast<LPARAM>(&cds));
    } else {
        r = ::SendMessageW(in.target, in.msg, static_cast<WPARAM>(in.wParam), static_cast<LPARAM>(in.lParam));
    }
    Answer(conn->fd, 0, static_cast<uint64_t>(r));
}

void ServeSendOrPost(const std::shared_ptr<Connection>& conn, uint32_t kind, Reader& r,
                     const std::shared_ptr<FrameBuffer>& frame, uint32_t pid) {
    auto in = std::make_shared<Incoming>();
    in->frame = frame;
    uint32_t error = 0;
    if (!ReadIncoming(r, pid, *in, error)) {
        Answer(conn->fd, error, 0);
        return;
    }
    if (kind == kPost) {
        if (in->form == kCopyData) {
            Answer(conn->fd, ERROR_MESSAGE_SYNC_ONLY, 0);
            return;
        }
        BOOL ok = ::PostMessageW(in->target, in->msg, static_cast<WPARAM>(in->wParam),
                                 static_cast<LPARAM>(in->lParam));
        Answer(conn->fd, ok ? 0 : NerGetLastError(), 0);
        return;
    }
    if (!NerGuiRunOnWindowThread(in->target, [conn, in]() { Deliver(conn, *in); }))
        Answer(conn->fd, ERROR_INVALID_WINDOW_HANDLE, 0);
}

void ServeOne(int fd) {
    auto conn = std::make_shared<Connection>(fd);
    uint32_t pid = 0;
    if (!SameUserPeer(fd, pid))
        return; // closed unanswered: another user learns nothing here
    uint32_t kind = 0;
    std::shared_ptr<FrameBuffer> body = TakeBuffer();
    if (!ReadFrame(fd, kind, *body, kNerPeerMaxCopyData + 4096, NowMs() + kNerPeerWaitMs))
        return;
    if (kind != kSend && body->size > kMaxSmallFrame)
        return;
    Reader r(body->data.get(), body->size);
    switch (kind) {
    case kFind:
        ServeFind(fd, r);
        break;
    case kEnum:
        ServeEnum(fd, r);
        break;
    case kIsWindow: {
        // The answer carries the window's visible and minimised bits.
        HWND h = TargetOf(r.U64());
        if (r.AtEnd())
            Answer(fd, h != nullptr ? 0 : ERROR_INVALID_WINDOW_HANDLE,
                   h != nullptr ? (static_cast<uint64_t>(::GetWindowLongPtrW(h, GWL_STYLE)) &
                                   (WS_VISIBLE | WS_MINIMIZE))
                                : 0);
        break;
    }
    case kActivate: {
        HWND h = TargetOf(r.U64());
        if (!r.AtEnd())
            break;
        if (h == nullptr || !NerGuiRunOnWindowThread(h, [conn, h]() {
                Answer(conn->fd, ::SetForegroundWindow(h) ? 0 : ERROR_ACCESS_DENIED, 0);
            }))
            Answer(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
        break;
    }
    case kSend:
    case kPost:
        ServeSendOrPost(conn, kind, r, body, pid);
        body.reset();
        break;
    default:
        break;
    }
}

void Run(int listenFd, int wakeFd) {
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents != 0)
            return;
        if (p[0].revents & POLLIN) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0)
                ServeOne(fd);
        }
    }
}

bool OpenListener(Service& s) {
    std::string folder;
    if (!SocketFolder(folder))
        return false;
    std::string path = SocketPathOf(folder, NerPlatformProcessId());
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket of an earlier process with this id is stale: ids are not shared while alive.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (s.wakeFd < 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    s.listenFd = fd;
    s.path = path;
    return true;
}

void StartLocked(Service& s) {
    if (s.running || !OpenListener(s))
        return;
    s.running = true;
    s.thread = std::thread(Run, s.listenFd, s.wakeFd);
}

} // namespace

namespace peer {

bool Enabled() {
    return TheService().on.load(std::memory_order_acquire);
}

void OnTopLevelCreated() {
    Service& s = TheService();
    if (!s.on.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> g(s.lock);
    StartLocked(s);
}

} // namespace peer

void NerGuiListenForPeers(bool on) {
    Service& s = TheService();
    s.on.store(on, std::memory_order_release);
    if (!on) {
        NerGuiStopPeers();
        return;
    }
    // A program that already shows a window listens from now on.
    std::vector<HWND> tops;
    ::EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&tops));
    if (!tops.empty()) {
        std::lock_guard<std::mutex> g(s.lock);
        StartLocked(s);
    }
}

bool NerGuiIsListeningForPeers() {
    Service& s = TheService();
    std::lock_guard<std::mutex> g(s.lock);
    return s.running;
}

std::string NerGuiPeerSocketPath() {
    Service& s = TheService();
    std::lock_guard<std::mutex> g(s.lock);
    return s.running ? s.path : std::string();
}

void NerGuiStopPeers() {
    Service& s = TheService();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.running)
            return;
        uint64_t one = 1;
        (void)!::write(s.wakeFd, &one, sizeof one);
        t = std::move(s.thread);
        s.running = false;
    }
    t.join();
    std::lock_guard<std::mutex> g(s.lock);
    ::close(s.listenFd);
    ::close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
    ::unlink(s.path.c_str());
    s.path.clear();
}

} // namespace NER::gui
