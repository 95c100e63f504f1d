// System events as window messages: a listener connected to one event namespace, subscribed to
// two of its event classes, posts its message to a window for every event, the class's index
// (0 or 1, in subscription order) in wParam and 0 in lParam. Linux has no WMI; the namespaces
// and classes the programs use are answered from netlink:
//   "ROOT\wmi": "MSNdis_StatusMediaConnect" and "MSNdis_StatusMediaDisconnect", when a network
//     link's carrier (IFF_LOWER_UP) comes or goes (RTM_NEWLINK and RTM_DELLINK of the route
//     socket; the links there at Connect are only noted);
//   "ROOT\CIMV2": "__InstanceCreationEvent" and "__InstanceDeletionEvent", when the kernel adds
//     or removes a network device or a USB device (its uevents; the clause's filter is these
//     two kinds).
// Any other namespace fails Connect, any other class Subscribe, each with an error text.
//
// Threads: the owner calls SetTarget, Connect, Subscribe and Stop on its UI thread. Subscribe
// fills the class map before it starts the listening thread, which then only reads the map and
// posts; Stop ends that thread and joins it before the map is emptied.
#pragma once

#include <atomic>
#include <map>
#include <thread>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

namespace NER {

class CWmiListener {
public:
    // Where the events come from: a netlink socket of the namespace's kind, bound and ready to
    // read, or -1 with errno set. A test puts a source of recorded messages in its place
    // (null restores the kernel's).
    enum class Source { Links, DeviceEvents };
    using SocketFactory = int (*)(Source source);
    static void SetSocketFactoryForTest(SocketFactory factory);

    CWmiListener() = default;
    ~CWmiListener();
    CWmiListener(const CWmiListener&) = delete;
    CWmiListener& operator=(const CWmiListener&) = delete;

    // The window and a message at or above WM_USER; set before Connect.
    bool SetTarget(HWND window, UINT messageId);
    // Connecting again to the namespace held is a no-op; another one stops the first.
    bool Connect(const CStringW& namespaceName, CStringW& sErr);
    // Two classes of the namespace (the same one twice makes one subscription, index 0); the
    // clause is kept with the query text and is not otherwise read.
    bool Subscribe(const CStringW& firstClass, const CStringW& secondClass, const CStringW& clause,
                   CStringW& sErr);
    void Stop();

    bool IsConnected() const { return m_socket >= 0; }
    // The query text of a subscribed class: "SELECT * FROM <class> <clause>".
    const CStringW& GetQuery(int index) const { return m_queries[index & 1]; }

private:
    void Listen();
    void HandleLinks(const unsigned char* data, size_t size);
    void HandleDeviceEvent(const char* data, size_t size);
    void Post(const char16_t* className);

    CStringW m_namespace;
    Source m_source = Source::Links;
    HWND m_targetWindow = nullptr;
    UINT m_messageId = 0;
    int m_socket = -1;
    int m_wake[2] = {-1, -1}; // Stop writes to [1] to end the thread's wait
    unsigned m_dumpSeq = 0;
    CNerMap<CStringW, int> m_classIndex{17};
    CStringW m_queries[2];
    std::map<int, bool> m_carrier; // by link index; the listening thread's alone while it runs
    std::thread m_thread;
};

} // namespace NER

using NER::CWmiListener;
