/*
 * Turns kernel netlink messages into window messages, taking event namespaces and class names in
 * their WMI spelling. Connect maps the namespace to a source and opens its socket with a wake-up
 * pipe, Subscribe numbers the wanted classes and starts one thread, and that thread waits in
 * Listen, parses each datagram and posts the class number to the target window. The order is
 * Connect, then Subscribe. SetTarget belongs before Subscribe, since the thread reads the target
 * without a lock. Stop ends the thread and undoes the connection, after which Connect can be
 * called again.
 */
#include "windows-gui/gui/WmiListener.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

constexpr const char16_t* kMediaNamespace = u"ROOT\\wmi";
constexpr const char16_t* kDeviceNamespace = u"ROOT\\CIMV2";
constexpr const char16_t* kMediaConnect = u"MSNdis_StatusMediaConnect";
constexpr const char16_t* kMediaDisconnect = u"MSNdis_StatusMediaDisconnect";
constexpr const char16_t* kCreation = u"__InstanceCreationEvent";
constexpr const char16_t* kDeletion = u"__InstanceDeletionEvent";
// The kernel's own uevents; udev's re-sent ones go to group 2 and are not read.
constexpr unsigned kKernelUeventGroup = 1;
constexpr size_t kReceiveBuffer = 64 * 1024;
// The carrier flag of <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr unsigned IFF_LOWER_UP = 1u << 16;

// Shared by all listeners. Connect reads it to choose the socket and Subscribe reads it again to
// decide on the link dump, so it has to stay the same between the two calls.
std::atomic<CWmiListener::SocketFactory> g_factory{nullptr};

// Returns a bound descriptor that the caller owns, or -1 with errno telling why.
int OpenKernelSocket(CWmiListener::Source source) {
    const bool links = source == CWmiListener::Source::Links;
    const int fd =
        ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, links ? NETLINK_ROUTE : NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = links ? RTMGRP_LINK : kKernelUeventGroup;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and Connect builds its error text from it, so the bind error
        // is kept across the call.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Asks for every link once, so the carrier states at Connect are known and not reported.
bool RequestLinkDump(int fd, unsigned seq) {
    // The empty braces zero the fields not set below, so no link index or other filter goes out
    // with the request.
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.info.ifi_family = AF_UNSPEC;
    // The port is left at 0, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof request);
}

CStringW ErrnoText(const char16_t* what, int err) {
    return CStringW(what) + NerGetWin32ErrorText(NerErrnoToWin32(err));
}

// The comparison is exact, and each source knows just its own two names: a creation event is
// refused on the link source, for instance.
bool KnownClass(CWmiListener::Source source, const CStringW& name) {
    if (source == CWmiListener::Source::Links)
        return name == kMediaConnect || name == kMediaDisconnect;
    return name == kCreation || name == kDeletion;
}

} // namespace

void CWmiListener::SetSocketFactoryForTest(SocketFactory factory) {
    g_factory = factory;
}

CWmiListener::~CWmiListener() {
    Stop();
}

bool CWmiListener::SetTarget(HWND window, UINT messageId) {
    // Both checks come before the assignments, so a refused call leaves an earlier target in
    // force.
    if (!IsWindow(window)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"::IsWindow(hWnd)", 0);
        return false;
    }
    if (messageId < WM_USER) {
        NerAssertReport(__FILE__, __LINE__, 0, u"idMsg >= WM_USER", 0);
        return false;
    }
    m_targetWindow = window;
    m_messageId = messageId;
    return true;
}

bool CWmiListener::Connect(const CStringW& namespaceName, CStringW& sErr) {
    // Asking again for the namespace in the same spelling keeps the socket and a running
    // subscription. Any other request goes through Stop first, so even one that then fails has
    // ended the old connection.
    if (!m_namespace.IsEmpty() && namespaceName == m_namespace)
        return IsConnected();
    Stop();
    Source source;
    if (namespaceName.CompareNoCase(kMediaNamespace) == 0) {
        source = Source::Links;
    } else if (namespaceName.CompareNoCase(kDeviceNamespace) == 0) {
        source = Source::DeviceEvents;
    } else {
        sErr.Format(u"The event namespace %s is not available on this system", namespaceName.GetString());
        return false;
    }
    const SocketFactory factory = g_factory.load();
    // A factory's descriptor passes to the listener, which closes it. On failure the factory has
    // to set errno, because the message below is made from it.
    const int fd = factory != nullptr ? factory(source) : OpenKernelSocket(source);
    if (fd < 0) {
        sErr = ErrnoText(u"Cannot open the system's event socket: ", errno);
        return false;
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        sErr = ErrnoText(u"Cannot make the listener's wake-up pipe: ", errno);
        ::close(fd);
        m_wake[0] = m_wake[1] = -1;
        return false;
    }
    // Members are set once both the socket and the pipe exist, so a failed Connect leaves the
    // listener in its stopped state.
    m_socket = fd;
    m_source = source;
    m_namespace = namespaceName;
    return true;
}

bool CWmiListener::Subscribe(const CStringW& firstClass, const CStringW& secondClass, const CStringW& clause,
                             CStringW& sErr) {
    if (!IsConnected()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        sErr = u"No svc";
        return false;
    }
    // The thread object stays joinable until Stop joins it, even when Listen has returned by
    // itself, so a second subscription needs Stop and Connect first.
    if (m_thread.joinable()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        sErr = u"stub used already";
        return false;
    }
    for (const CStringW* name : {&firstClass, &secondClass}) {
        if (!KnownClass(m_source, *name)) {
            sErr.Format(u"The event class %s is not available in the namespace %s", name->GetString(),
                        m_namespace.GetString());
            return false;
        }
    }
    // Filled before the thread starts: the thread only ever reads the map.
    m_classIndex.RemoveAll();
    for (const CStringW* name : {&firstClass, &secondClass}) {
        int index = 0;
        // A class named twice keeps its first number. Subscribing to disconnect and then connect
        // gives them 0 and 1, while the same class in both places gives only 0.
        if (m_classIndex.Lookup(*name, index))
            continue;
        index = static_cast<int>(m_classIndex.GetCount());
        m_queries[index] = u"SELECT * FROM " + *name + u" " + clause;
        m_classIndex.SetAt(*name, index);
    }
    // Reset while no thread runs; from its start on, the map of carrier states belongs to the
    // listener thread. A sequence of 0 means that no dump was requested, so with a factory's
    // socket every change is reported.
    m_dumpSeq = 0;
    m_carrier.clear();
    if (m_source == Source::Links && g_factory.load() == nullptr) {
        m_dumpSeq = static_cast<unsigned>(::getpid()) ^ 0x4B520000u;
        if (!RequestLinkDump(m_socket, m_dumpSeq)) {
            sErr = ErrnoText(u"Cannot ask for the network links: ", errno);
            m_classIndex.RemoveAll();
            return false;
        }
    }
    m_thread = std::thread([this] { Listen(); });
    return true;
}

void CWmiListener::Stop() {
    // The byte wakes the poll in Listen, which has no timeout. The join must come before the
    // descriptors are closed and the class map is emptied, as the thread uses both until it
    // returns.
    if (m_thread.joinable()) {
        const char stop = 1;
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (int* fd : {&m_socket, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_namespace.Empty();
    m_classIndex.RemoveAll();
    m_queries[0].Empty();
    m_queries[1].Empty();
}

void CWmiListener::Post(const char16_t* className) {
    int index = -1;
    if (!m_classIndex.Lookup(CStringW(className), index))
        return; // a class of the namespace that was not subscribed
    // The window gets the subscription number in wParam, not the class name. Posting does not wait
    // for the window to handle the message, so a slow window does not hold up the reading.
    if (m_targetWindow != nullptr)
        PostMessageW(m_targetWindow, m_messageId, static_cast<WPARAM>(static_cast<uint32_t>(index)), 0);
}

void CWmiListener::Listen() {
    std::string buffer(kReceiveBuffer, '\0');
    for (;;) {
        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a stop request wins over events still queued.
        if (waits[1].revents != 0)
            return;
        // An error state ends the thread only when there is nothing left to read.
        if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (!(waits[0].revents & POLLIN))
                return;
        }
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        // With MSG_DONTWAIT a wake-up without data returns EAGAIN instead of blocking here, where
        // the stop byte would go unnoticed.
        const ssize_t n = ::recvfrom(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS)
                continue; // ENOBUFS: events were lost to an overrun; the next ones still count
            return;
        }
        if (n == 0)
            continue;
        // Only the kernel speaks on these sockets (port 0); a test's recorded source has no port.
        if (fromSize == sizeof from && from.nl_family == AF_NETLINK && from.nl_pid != 0)
            continue;
        if (m_source == Source::Links)
            HandleLinks(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(n));
        else
            HandleDeviceEvent(buffer.data(), static_cast<size_t>(n));
    }
}

// One datagram may hold several messages. A carrier change against the remembered state is posted;
// a link seen for the first time counts as having had no carrier, so it is reported only if it
// comes up with one.
void CWmiListener::HandleLinks(const unsigned char* data, size_t size) {
    while (size >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        // A length below the header size would stall or misplace the walk, and one beyond the
        // remaining bytes marks a message cut short; either ends the datagram.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size)
            return;
        const bool fromDump = m_dumpSeq != 0 && header.nlmsg_seq == m_dumpSeq;
        if ((header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) &&
            header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
            ifinfomsg info;
            std::memcpy(&info, data + NLMSG_HDRLEN, sizeof info);
            const bool carrier = header.nlmsg_type == RTM_NEWLINK && (info.ifi_flags & IFF_LOWER_UP) != 0;
            const auto known = m_carrier.find(info.ifi_index);
            // Read before the map is changed, because the erase below invalidates the iterator. A
            // removed link counts as having no carrier, so removal posts a disconnect only if the
            // link was up.
            const bool had = known != m_carrier.end() && known->second;
            if (header.nlmsg_type == RTM_DELLINK)
                m_carrier.erase(info.ifi_index);
            else
                m_carrier[info.ifi_index] = carrier;
            // Dump answers fill the map silently. Messages that repeat the known state, such as a
            // renamed link that stays up, post nothing.
            if (!fromDump && carrier != had)
                Post(carrier ? kMediaConnect : kMediaDisconnect);
        }
        // Messages start on 4-byte boundaries: one of 33 bytes takes a step of 36. If it is the
        // last, 36 exceeds the 33 bytes left, and returning here keeps the unsigned size from
        // wrapping.
        const size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size)
            return;
        data += step;
        size -= step;
    }
}

void CWmiListener::HandleDeviceEvent(const char* data, size_t size) {
    // "action@devpath" and then NUL-separated KEY=value fields; anything else (udev's own
    // messages start "libudev") is not a kernel uevent.
    const std::string message(data, size);
    if (message.find('@') == std::string::npos || message.compare(0, 7, "libudev") == 0)
        return;
    std::string action, subsystem, devtype;
    // Here at is the NUL before a field and end the one after it. In "add@/devices/x", NUL,
    // "ACTION=add", NUL, at is 14 and end is 25, giving a field of 10 characters from position 15.
    // A final NUL with nothing behind it ends the loop.
    for (size_t at = message.find('\0'); at != std::string::npos && at + 1 < message.size();) {
        const size_t end = message.find('\0', at + 1);
        const std::string field =
            message.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (field.compare(0, 7, "ACTION=") == 0)
            action = field.substr(7);
        else if (field.compare(0, 10, "SUBSYSTEM=") == 0)
            subsystem = field.substr(10);
        else if (field.compare(0, 8, "DEVTYPE=") == 0)
            devtype = field.substr(8);
        at = end;
    }
    // A network adapter, or a whole USB device (not each of its interfaces).
    const bool device = subsystem == "net" || (subsystem == "usb" && devtype == "usb_device");
    if (!device)
        return;
    // Other actions, such as "change" or "bind", post nothing.
    if (action == "add")
        Post(kCreation);
    else if (action == "remove")
        Post(kDeletion);
}

} // namespace NER
