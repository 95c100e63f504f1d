// The connection: opening the display and what the backend needs of it, errors, the
// properties the monitors are read from, the window manager that may run, the wait descriptor, and the thread
// check.
#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform-x11/x11/x11-internal.h"
#include "platform-x11/x11/x11-selection.h"
#include "platform/thread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/shape.h>

namespace NER::gui {

namespace {

// X errors arrive later than the request that caused them; a trap counts those of its requests.
thread_local int t_trapDepth = 0;
// The count is never set back to zero: a trap notes it before its requests and compares
// afterwards, so a nested trap's errors also count for the trap around it.
thread_local int t_trapErrors = 0;

// Returning from the handler keeps the process alive, where Xlib's default handler would end it.
// Inside a trap the error is only counted, since the caller learns of it from X11Trap's result;
// outside one it goes to stderr.
int OnXError(Display* display, XErrorEvent* e) {
    if (t_trapDepth > 0) {
        ++t_trapErrors;
        return 0;
    }
    char text[128] = "";
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "x11 backend: the X server refused request %d.%d: %s\n", e->request_code,
                 e->minor_code, text);
    return 0;
}

// Xlib ends the process itself if this handler returns, so nothing can be saved by going on. _Exit
// runs no static destructors or atexit handlers, which might still use the dead connection.
int OnXIoError(Display*) {
    std::fprintf(stderr, "x11 backend: the connection to the X display was lost\n");
    std::fflush(stderr);
    std::_Exit(1);
}

void InternAtoms(Display* d, X11Atoms& a) {
    X11InternAtoms(d, {
                          {"WM_PROTOCOLS", &a.wmProtocols},
                          {"WM_DELETE_WINDOW", &a.wmDeleteWindow},
                          {"WM_STATE", &a.wmState},
                          {"WM_CHANGE_STATE", &a.wmChangeState},
                          {"WM_CLIENT_MACHINE", &a.wmClientMachine},
                          {"WM_TRANSIENT_FOR", &a.wmTransientFor},
                          {"_NET_WM_PING", &a.netWmPing},
                          {"_NET_WM_NAME", &a.netWmName},
                          {"_NET_WM_ICON_NAME", &a.netWmIconName},
                          {"_NET_WM_ICON", &a.netWmIcon},
                          {"_NET_WM_PID", &a.netWmPid},
                          {"_NET_WM_WINDOW_TYPE", &a.netWmWindowType},
                          {"_NET_WM_WINDOW_TYPE_NORMAL", &a.netWmWindowTypeNormal},
                          {"_NET_WM_WINDOW_TYPE_DIALOG", &a.netWmWindowTypeDialog},
                          {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &a.netWmWindowTypePopupMenu},
                          {"_NET_WM_WINDOW_TYPE_TOOLTIP", &a.netWmWindowTypeTooltip},
                          {"_NET_WM_STATE", &a.netWmState},
                          {"_NET_WM_STATE_ABOVE", &a.netWmStateAbove},
                          {"_NET_WM_USER_TIME", &a.netWmUserTime},
                          {"_NET_ACTIVE_WINDOW", &a.netActiveWindow},
                          {"_NET_WM_MOVERESIZE", &a.netWmMoveResize},
                          {"_NET_SUPPORTED", &a.netSupported},
                          {"_NET_SUPPORTING_WM_CHECK", &a.netSupportingWmCheck},
                          {"_NET_WORKAREA", &a.netWorkarea},
                          {"_MOTIF_WM_HINTS", &a.motifWmHints},
                          {"UTF8_STRING", &a.utf8String},
                          {"RESOURCE_MANAGER", &a.resourceManager},
                      });
}

} // namespace

// All names go to the server together instead of one round trip for each. The answers come back by
// position, so both loops must walk the list in the same order.
void X11InternAtoms(Display* d, std::initializer_list<std::pair<const char*, Atom*>> atoms) {
    std::vector<char*> names;
    for (const auto& [name, atom] : atoms)
        names.push_back(const_cast<char*>(name));
    std::vector<Atom> got(names.size(), None);
    // False for only-if-exists makes the server create names it does not know yet, so an atom is
    // usable even when no other client has named it.
    XInternAtoms(d, names.data(), static_cast<int>(names.size()), False, got.data());
    size_t i = 0;
    for (const auto& [name, atom] : atoms)
        *atom = got[i++];
}

// False means the property is missing, has another type or format, or the window is gone. A
// property that exists with no items gives true and an empty list, so callers that take the first
// item must test for empty as well.
bool X11ReadLongs(Display* d, ::Window w, Atom property, Atom type, std::vector<long>& out) {
    out.clear();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = false;
    bool fine = X11Trap(d, [&]() {
        // The length is in 32-bit units, so at most 65536 items are read; anything beyond that is
        // left out without notice, as the remaining count is not looked at.
        ok = XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                                &data) == Success;
    });
    if (fine && ok && data != nullptr && format == 32 && actual == type) {
        // Xlib hands out format 32 data as an array of C long, which is 8 bytes an item on 64-bit
        // systems, whatever the format's name suggests. Reading it as 32-bit integers would give
        // wrong items.
        const long* items = reinterpret_cast<const long*>(data);
        out.assign(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return fine && ok && actual == type && format == 32;
}

// Gives 0 when the resource is missing or no line has a usable value. The loop does not stop at
// the first match, so the last usable line wins: "Xft.dpi: 96" followed by "Xft.dpi: 120.5" gives
// 121, and a later "Xft.dpi: 5" would leave that as it is.
UINT X11XftDpi(Display* d, ::Window root, Atom resourceManager) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, resourceManager, 0, 1 << 20, False, XA_STRING, &actual, &format, &count,
                           &after, &data) != Success ||
        data == nullptr)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    UINT dpi = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // For a last line without a newline, end is the text's size, so this goes one past it and
        // ends the loop.
        at = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0)
            continue;
        // 8 is the length of "Xft.dpi:"; strtod itself skips the blanks or tab that follow it.
        const char* v = line.c_str() + 8;
        char* stop = nullptr;
        // strtod sets errno when a value is out of range but never clears it, so an old error
        // would otherwise spoil a good number.
        errno = 0;
        double value = std::strtod(v, &stop);
        // A number and nothing else but blanks, in a range displays have.
        while (stop != nullptr && (*stop == ' ' || *stop == '\t'))
            ++stop;
        if (errno == 0 && stop != v && stop != nullptr && *stop == 0 && value >= 24 && value <= 1000)
            dpi = static_cast<UINT>(std::lround(value));
    }
    return dpi;
}

namespace {

std::string ProgramName() {
    const char* n = program_invocation_short_name;
    return n != nullptr && *n != 0 ? n : "korvelan";
}

} // namespace

// The first XSync brings in the errors of earlier requests before the trap opens, so they are not
// blamed on fn; the second brings in fn's own before it closes. That costs two round trips, so
// this is not for frequent paths. fn must return normally, as the depth is lowered only after it.
bool X11Trap(Display* display, const std::function<void()>& fn) {
    XSync(display, False);
    ++t_trapDepth;
    int before = t_trapErrors;
    fn();
    XSync(display, False);
    --t_trapDepth;
    return t_trapErrors == before;
}

// Turns UTF-16 into UTF-8 one code point at a time. For example, the pair D83D DE00 becomes
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80; the single unit 00E9 becomes
// C3 A9.
std::string X11Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half was used up with the high one; without this step it would be read again
            // as a lone surrogate.
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character U+FFFD takes its place.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Public calls ask this before they touch the connection or the surfaces, and return a neutral
// value when it says no. The name passed in serves only the line on stderr.
bool CNerX11Backend::Impl::OnThread(const char* call) {
    if (NerPlatformThreadId() == thread)
        return true;
    ++refused;
    std::fprintf(stderr, "x11 backend: %s called off the UI thread, refused\n", call);
    return false;
}

X11Surface* CNerX11Backend::Impl::Find(NerSurfaceId id) {
    auto it = surfaces.find(id);
    return it == surfaces.end() ? nullptr : &it->second;
}

// Goes from window to id to surface. Null covers both a window the backend does not know and an id
// whose surface is gone, so event code must test the result.
X11Surface* CNerX11Backend::Impl::FindWindow(::Window w) {
    auto it = byWindow.find(w);
    return it == byWindow.end() ? nullptr : Find(it->second);
}

// Asks the server afresh on each call, with up to three trapped reads, so the answer follows a
// window manager that is started, replaced or ended while the program runs.
bool CNerX11Backend::Impl::ManagerSupports(Atom feature) {
    std::vector<long> check, self, supported;
    if (!X11ReadLongs(display, root, atoms.netSupportingWmCheck, XA_WINDOW, check) || check.empty())
        return false;
    // The check window names itself while its window manager lives.
    auto w = static_cast<::Window>(check[0]);
    // The root's property can outlive a manager that crashed. Its window may then be gone, which
    // the trap inside X11ReadLongs turns into false, or its id may belong to another window, which
    // does not name itself.
    if (!X11ReadLongs(display, w, atoms.netSupportingWmCheck, XA_WINDOW, self) || self.empty() ||
        static_cast<::Window>(self[0]) != w)
        return false;
    if (!X11ReadLongs(display, root, atoms.netSupported, XA_ATOM, supported))
        return false;
    for (long a : supported)
        if (static_cast<Atom>(a) == feature)
            return true;
    return false;
}

// Window managers select SubstructureRedirect on the root, and the server grants it to one client
// at a time. all_event_masks joins the masks of all clients, so this also finds managers that set
// none of the properties ManagerSupports reads.
bool CNerX11Backend::Impl::ManagerRuns() {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, root, &a) && (a.all_event_masks & SubstructureRedirectMask) != 0;
}

// The flush sends buffered requests before the caller goes to sleep; otherwise the server might
// never see the request whose answer is awaited. QueuedAlready counts only what Xlib holds in
// memory, without reading the connection. The write's result can be ignored: the descriptor does
// not block, and if its counter is full it is readable already.
void CNerX11Backend::Impl::SignalWakeIfQueued() {
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) > 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
}

CNerX11Backend::CNerX11Backend(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

std::unique_ptr<CNerX11Backend> CNerX11Backend::Open(const std::string& name, const Options& options,
                                                     std::string& error) {
    // Both handlers hold for the whole process, not for this display alone, and are in place
    // before the connection is opened.
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXIoError);
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr) {
        const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
        error = std::string("cannot open the X display \"") + (shown != nullptr ? shown : "") + "\"";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    Impl& m = *impl;
    m.display = d;
    m.options = options;
    m.thread = NerPlatformThreadId();
    m.screen = DefaultScreen(d);
    m.root = RootWindow(d, m.screen);
    m.visual = DefaultVisual(d, m.screen);
    m.depth = DefaultDepth(d, m.screen);
    m.programName = ProgramName();
    InternAtoms(d, m.atoms);
    m.gc = XCreateGC(d, m.root, 0, nullptr);
    // From here on the backend owns the Impl, so each later return of null runs the destructor,
    // which closes the display and whatever was made by then. The reference m stays valid, because
    // moving the pointer does not move the object.
    std::unique_ptr<CNerX11Backend> backend(new CNerX11Backend(std::move(impl)));
    if (m.visual->c_class != TrueColor || (m.depth != 24 && m.depth != 32)) {
        error = "the X display's default visual is not 24-bit true colour";
        return nullptr;
    }
    int formats = 0;
    XPixmapFormatValues* f = XListPixmapFormats(d, &formats);
    // Direct means 32 bits a pixel with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    // The depth alone does not tell this, since a depth of 24 may also be stored in 24 bits a
    // pixel.
    for (int i = 0; f != nullptr && i < formats; ++i)
        if (f[i].depth == m.depth)
            m.directFormat = f[i].bits_per_pixel == 32 && m.visual->red_mask == 0xFF0000 &&
                             m.visual->green_mask == 0xFF00 && m.visual->blue_mask == 0xFF;
    if (f != nullptr)
        XFree(f);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    m.shmAvailable = options.sharedMemory && XShmQueryVersion(d, &major, &minor, &pixmaps);
    // The server assigns extension event numbers at run time, so the completion event's type must
    // be worked out from the base before events can be compared with it.
    if (m.shmAvailable)
        m.shmCompletion = XShmGetEventBase(d) + ShmCompletion;
    int shapeEvent = 0, shapeError = 0;
    m.shapeAvailable = XShapeQueryExtension(d, &shapeEvent, &shapeError);
    int opcode = 0, xkbError = 0;
    // These go in as the version the program was built with and come back as the server's.
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &m.xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        error = "the X server lacks the XKB extension";
        return nullptr;
    }
    // The first mask names the bits to change and the second their new values; passing the same
    // one twice turns these two on and leaves the others alone.
    XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    Bool detectable = False;
    // With this a held key sends repeated presses without a release between them, so a release
    // means the key really went up. Whether the server agreed is not kept.
    XkbSetDetectableAutoRepeat(d, True, &detectable);
    if (!m.keyboard.LoadFromServer(XGetXCBConnection(d), error))
        return nullptr;
    // The root tells of resource (Xft.dpi), work area and screen size changes.
    XSelectInput(d, m.root, PropertyChangeMask | StructureNotifyMask);
    m.OpenMonitors();
    m.TrayInit();
    m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The epoll descriptor joins the X connection and the wake, so the layer can wait on a single
    // descriptor for both.
    m.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ConnectionNumber(d);
    bool polled =
        m.wakeFd >= 0 && m.epollFd >= 0 && ::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0;
    // epoll_ctl copies the event, so the same struct can be filled again for the second
    // descriptor.
    ev.data.fd = m.wakeFd;
    polled = polled && ::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, m.wakeFd, &ev) == 0;
    if (!polled) {
        error = std::string("cannot wait for the X connection: ") + strerror(errno);
        return nullptr;
    }
    // Made after the last step that can fail, so a failed Open never registers a peer. The Impl
    // holds it as a plain pointer, and the backend's destructor deletes it.
    m.selection = new CNerX11Selection(m);
    NerSetSelectionPeer(m.selection);
    NerSetDragPeer(m.selection);
    XFlush(d);
    return backend;
}

// Also runs for a backend that Open gave up half way, hence the tests for what may not exist yet.
// Whatever lives on the server is released before XCloseDisplay, as those calls need the
// connection.
CNerX11Backend::~CNerX11Backend() {
    if (!m || m->display == nullptr)
        return;
    if (!m->OnThread("the backend's end"))
        return; // the connection belongs to its thread; the process keeps it
    for (auto& [id, s] : m->surfaces) {
        m->FreeShm(s);
        XDestroyWindow(m->display, s.window);
    }
    m->surfaces.clear();
    if (m->selection != nullptr) {
        // Another peer may have been registered since, and that one must stay. Ours is taken out
        // before the delete, so that nobody is left with a pointer to a deleted object.
        if (NerGetSelectionPeer() == m->selection)
            NerSetSelectionPeer(nullptr);
        if (NerGetDragPeer() == m->selection)
            NerSetDragPeer(nullptr);
        delete m->selection;
        m->selection = nullptr;
    }
    m->FreeCursors();
    if (m->gc != nullptr)
        XFreeGC(m->display, m->gc);
    XCloseDisplay(m->display);
    if (m->epollFd >= 0)
        ::close(m->epollFd);
    if (m->wakeFd >= 0)
        ::close(m->wakeFd);
}

// The steady clock does not jump when the system time is set, so differences between two calls are
// usable as durations; the value itself is no time of day. It needs no X connection, hence no
// thread check.
uint64_t CNerX11Backend::NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Call this before each wait instead of keeping the number, since the call also flushes requests
// and signals queued events. The descriptor stays the backend's and must not be closed by the
// caller.
int CNerX11Backend::GetWaitFd() {
    if (!m->OnThread("GetWaitFd"))
        return -1;
    // Events Xlib already read would not make the connection readable: the wake stands for them.
    m->SignalWakeIfQueued();
    return m->epollFd;
}

void CNerX11Backend::SetSink(INerGuiBackendSink* sink) {
    if (m->OnThread("SetSink"))
        m->sink = sink;
}

void CNerX11Backend::GetMonitors(std::vector<NerMonitorDesc>& monitors) {
    // The list is copied whole under the lock, so a caller on another thread never sees it half
    // changed.
    std::lock_guard<std::mutex> g(m->monitorLock);
    monitors = m->monitors;
}

std::vector<NerSurfaceId> CNerX11Backend::GetSurfaceIds() {
    std::vector<NerSurfaceId> ids;
    if (m->OnThread("GetSurfaceIds"))
        for (auto& [id, s] : m->surfaces)
            ids.push_back(id);
    return ids;
}

unsigned long CNerX11Backend::GetSurfaceWindow(NerSurfaceId id) {
    if (!m->OnThread("GetSurfaceWindow"))
        return 0;
    X11Surface* s = m->Find(id);
    return s != nullptr ? s->window : 0;
}

void CNerX11Backend::Sync() {
    if (m->OnThread("Sync"))
        XSync(m->display, False);
}

bool CNerX11Backend::UsesSharedMemory() {
    return m->OnThread("UsesSharedMemory") && m->shmAvailable;
}

uint64_t CNerX11Backend::GetPresentCount() {
    return m->OnThread("GetPresentCount") ? m->presents : 0;
}

uint64_t CNerX11Backend::GetKeymapLoads() {
    return m->OnThread("GetKeymapLoads") ? m->keyboard.Loads() : 0;
}

// Arrow is also the answer for an unknown surface and for a refused call, so a test that expects
// Arrow should check the surface and GetRefusedCalls as well.
NerCursorShape CNerX11Backend::GetSurfaceCursor(NerSurfaceId id) {
    if (!m->OnThread("GetSurfaceCursor"))
        return NerCursorShape::Arrow;
    X11Surface* s = m->Find(id);
    return s != nullptr ? s->cursor : NerCursorShape::Arrow;
}

uint64_t CNerX11Backend::GetSurfaceCursorImage(NerSurfaceId id) {
    if (!m->OnThread("GetSurfaceCursorImage"))
        return 0;
    X11Surface* s = m->Find(id);
    return s != nullptr ? s->cursorImage : 0;
}

int CNerX11Backend::GetRefusedCalls() const {
    return m->refused.load();
}

void CNerX11Backend::Bell(UINT) {
    if (!m->OnThread("Bell"))
        return;
    XBell(m->display, 0);
    // Without the flush the request could sit in Xlib's buffer and the bell would sound late.
    XFlush(m->display);
}

} // namespace NER::gui
