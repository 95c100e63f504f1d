// The server side of relayed sessions. The datagram receiver of one registered account pings the
// mediator, takes its acknowledgements and session offers, and starts a session worker per
// offer; the worker fetches the client's requests from the forwarder named in the offer, runs
// each through the verb dispatcher and deposits the answers.
//
// Nothing that arrives is trusted alone:
//   - a datagram counts only when it comes from the mediator's address and UDP port; others are
//     dropped with a log line, so a forged offer cannot make the server serve a stranger's
//     "forwarder";
//   - before a relayed session runs its first verb, and again whenever the ticket it presents
//     changes, the mediator confirms the client's ticket for the client's user
//     ("/server-check-auth"); verbs without that confirmation are answered 403 and the session
//     stays, so a later request with a valid ticket still works;
//   - the forwarder's certificate is verified like any server's;
//   - verbs run in the account's impersonation scope; when it is required and cannot be
//     entered the worker ends.
//
// Threads: a receiver on the thread that runs it; one worker per session on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <set>
#include <string>

#include "kr-server/core/delegated.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/core/udp-socket.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/http/ner-http-connection.h"
#include "kr-server/relay/descriptor.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;
class KrRelayedReadAhead;
class KrServerContext;
class NerServerTxn;
class NerSocket;
struct KrSessionFsState;

// Starts (or keeps) the worker of an offered session; false refuses the offer.
using KrSessionStarter = std::function<bool(const KrSessionDescriptor& d, DWORD& eErr, CStringW& sErr)>;

class KrUdpReceiverServer {
public:
    // The mediator's numeric address and UDP port, this account's ids and ticket.
    KrUdpReceiverServer(const CStringA& mediatorAddress, uint16_t mediatorPort, const CStringA& user,
                        const CStringA& computer, const CStringA& ticket, ICopyProgress* pRoot,
                        KrSessionStarter starter);

    // The mediator's host and UDP port from the installation settings (KrMediatorHost,
    // KrMediatorUdpPort), the host resolved; no settings, no receiver (false).
    static bool MediatorEndpoint(CStringA& address, uint16_t& port, DWORD& eErr, CStringW& sErr);

    // One round: a MEDPING when 40 s have passed since the last, then one datagram waited for at
    // most receiveSeconds and acted on. False on a socket failure (the socket is closed, the next
    // round makes a new one).
    bool Round(int32_t receiveSeconds, DWORD& eErr, CStringW& sErr);
    // Rounds until the stop flag or the root's stop; a failed round waits 20 s (in 1 s steps).
    void Run(const std::atomic<bool>& stop);

    // A new registration's ticket, taken by the next MEDPING.
    void SetTicket(const CStringA& ticket) {
        std::lock_guard<std::mutex> guard(m_ticketLock);
        m_sTicket = ticket;
    }

    // Asks the default forwarder for the account's waiting sessions (KrPickupFromDefaultForwarder
    // with the installation's endpoint). Without one the receiver relies on the mediator alone.
    using DefaultPickup = std::function<bool(std::vector<KrSessionDescriptor>& sessions, DWORD& eErr, CStringW& sErr)>;
    void SetDefaultPickup(DefaultPickup pickup) { m_pickup = std::move(pickup); }
    // The clock of the round's decisions, in seconds (the system's by default).
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

    int32_t PingCount() const { return m_nSeq; }
    int32_t PickupCount() const { return m_nPickups; }
    int64_t LastMedback() const { return m_tLastMedback; }
    int32_t DroppedDatagrams() const { return m_nDropped; }

private:
    bool Handle(const CStringA& data, const CStringA& sender, uint32_t senderPort);
    // While the mediator is silent (no MEDBACK for 120 s, or none yet) and in the first 240 s
    // of a run, the default forwarder is asked every 20 s.
    void FallBack();
    int64_t Clock() const;

    CStringA m_sMediator;
    uint16_t m_nMediatorPort;
    CStringA m_sUser, m_sComputer, m_sTicket;
    std::mutex m_ticketLock; // m_sTicket: the registration refreshes it
    ICopyProgress* m_pRoot;
    KrSessionStarter m_starter;
    NerUdpSocket m_socket;
    bool m_bOpen = false;
    int32_t m_nSeq = 0;
    int64_t m_tStart = 0, m_tLastPing = 0, m_tLastMedback = 0, m_tLastPickup = 0;
    int32_t m_nDropped = 0;
    int32_t m_nPickups = 0;
    DefaultPickup m_pickup;
    std::function<int64_t()> m_clock;
};

// Runs one relayed verb: the request in the record (verb as method, uri, headers, body), the
// answer built in it. False ends the worker (the text says why).
using KrRelayedVerbRunner = std::function<bool(NerServerTxn& txn, DWORD& eErr, CStringW& sErr)>;

// The verbs of one relayed session run as a direct session's do, through the verb dispatcher on
// the session's file-system state, inside the account's impersonation scope: a scope that is
// required and cannot be entered ends the worker (false, "Cannot impersonate: ").
KrRelayedVerbRunner KrAccountVerbRunner(const NerFileServerAccount& account, KrSessionFsState& state,
                                        KrServerContext& server, ICopyProgress* pProgress);

// The mediator's confirmation of a client's ticket for this account: true with the body of
// granted folders.
using KrDelegatedCheck = std::function<bool(const CStringA& frUser, const CStringA& ticket, CStringA& granted,
                                            DWORD& eErr, CStringW& sErr)>;

// What becomes of a relayed session's file system when its worker ends: closed after the
// client's Disconnect, put to sleep otherwise (the next verb of a restored worker wakes it).
void KrEndRelayedSessionFs(KrSessionFsState& state, bool disconnected, const CStringA& session);

// The sessions a forwarder's "PickupSessions" answer lists (its header lines): each "to-N"
// descriptor; a "session-N" without one gets the forwarder's own address and port and sequence
// number 1.
std::vector<KrSessionDescriptor> KrParsePickedSessions(const CStringA& headerLines, const CStringA& forwarder,
                                                      int32_t port);

// Asks the default forwarder for the account's waiting sessions, over TLS with a verified
// certificate and with the registration ticket only: the account's password never goes to a
// forwarder, and a plain connection is never made.
bool KrPickupFromDefaultForwarder(const CStringA& host, int32_t port, const CStringW& trustFile, const CStringA& user,
                                  const CStringA& computer, const CStringA& ticket,
                                  std::vector<KrSessionDescriptor>& sessions, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr);

// One relayed answer as it went back to the client.
struct KrRelayedAnswer {
    int32_t status = 0;
    DWORD kind = 0;
    CStringA reason, extra, body;
};

// The answers of one relayed session by sequence number, so that a request the client sends
// again is answered from here instead of being carried out twice. At most 21 are kept; the
// lowest numbers go first, so eviction always ends, whatever numbers a restore left behind.
// The session keeps its store across its workers (a restored worker sees what the last one
// answered).
class KrRelayedTxnStore {
public:
    static constexpr size_t kKept = 21;
    enum class Found { None, InProgress, Completed };

    Found Look(int32_t seq, KrRelayedAnswer& answer);
    // Makes room and adds the number, in progress.
    void Begin(int32_t seq);
    void Complete(int32_t seq, const KrRelayedAnswer& answer);
    // Forgets a number that was begun (a refused request leaves nothing to repeat).
    void Drop(int32_t seq);
    size_t Size();
    int32_t Lowest();

private:
    struct Entry {
        bool completed = false;
        KrRelayedAnswer answer;
    };
    std::mutex m_lock;
    std::map<int32_t, Entry> m_entries;
};

// Whether a relayed session may open a tunnel to host:port: the refusal text, empty when it may.
using KrTunnelPolicy = std::function<CStringW(const CStringA& host, int32_t port)>;

// The probe of a forwarder after a broken pipe: POST "/TestUploadDownload" with 32768 bytes
// (byte k is 'a' + k mod 55) on a connection of its own, no password; msec is its duration.
bool KrProbeForwarder(const KrSessionDescriptor& d, const CStringW& trustFile, ICopyProgress* pProgress,
                      int32_t& msec, DWORD& eErr, CStringW& sErr);

class KrReceiverWorkerServer {
public:
    // trustFile: the roots the forwarder's certificate must chain to (empty: the system's).
    KrReceiverWorkerServer(const KrSessionDescriptor& d, const CStringA& computer, const CStringW& trustFile,
                           ICopyProgress* pRoot, KrDelegatedCheck check, KrRelayedVerbRunner runner);
    ~KrReceiverWorkerServer();

    // Fetch mode: pickup, check, run, deposit; pipe mode: "PipeServerStart", then the client's
    // requests answered on that connection as a server answers them, "BuildTcpTunnel" turning
    // it into a byte tunnel. Until a Disconnect, the forwarder forgets the session, a connection
    // error, the stop flag or the root's stop. The text says which.
    bool Run(const std::atomic<bool>& stop, DWORD& eErr, CStringW& sErr);

    // The session's store (by default the worker's own).
    void UseStore(std::shared_ptr<KrRelayedTxnStore> store) { m_store = std::move(store); }
    const std::shared_ptr<KrRelayedTxnStore>& Store() const { return m_store; }
    // Without a policy no tunnel is opened.
    void SetTunnelPolicy(KrTunnelPolicy policy) { m_tunnelPolicy = std::move(policy); }
    // Reads of a file from start to end get their next block read while the last one travels
    // (KrRelayedReadAhead); off by default.
    void EnableReadAhead();
    int32_t ReadAheadTaken() const;
    // Called once when Run ends, with whether the client disconnected.
    void SetEndHook(std::function<void(bool disconnected)> hook) { m_endHook = std::move(hook); }
    // The server id the pipe's answers carry.
    void SetServerId(const CStringA& id) { m_sServerId = id; }

    int32_t ExpectedSeq() const { return m_nExpected; }
    const CStringA& Granted() const { return m_sGranted; }
    const KrSessionDescriptor& Descriptor() const { return m_d; }
    // From another thread: the worker ends within a moment (its blocked call is woken).
    void Stop();

private:
    enum class Pass { Next, Reconnect, End };
    // What a relay verb's answer means: ask again (519, or after 5 s for another failure), the
    // forwarder forgot the session, or go on.
    enum class Verdict { Again, Removed, Go };
    Verdict Judge(const NerHttpTxn& txn, const char* verb, const std::atomic<bool>& stop, CStringW& sErr);
    // What a failure with a connection error tells the mediator.
    enum class Tail { None, Report, ProbeAndReport };
    void ReportFailure(Tail tail, int64_t startMs, DWORD eErr, CStringW& sErr);
    bool RunFetch(NerHttpConnection& conn, const std::atomic<bool>& stop, DWORD& eErr, CStringW& sErr);
    bool RunPipe(NerHttpConnection& conn, NerHttpConnParams& params, const std::atomic<bool>& stop, DWORD& eErr,
                 CStringW& sErr);
    Pass ServePiped(NerSocket& pipe, DWORD& eErr, CStringW& sErr, bool& ok);
    // The client's ticket confirmed (or refused: status 403 in the answer).
    bool Confirmed(const NerServerTxn& request, KrRelayedAnswer& refusal);
    // The answer of one numbered request: from the store, or the verb carried out and stored.
    // False ends the worker.
    bool Answer(NerServerTxn& request, int32_t seq, const char* who, KrRelayedAnswer& answer, DWORD& eErr,
                CStringW& sErr);
    bool Tunnel(NerServerTxn& request, NerSocket& pipe, bool& opened, DWORD& eErr, CStringW& sErr);
    bool Stopped(const std::atomic<bool>& stop);

    std::shared_ptr<KrRelayedTxnStore> m_store = std::make_shared<KrRelayedTxnStore>();
    KrTunnelPolicy m_tunnelPolicy;
    Tail m_tail = Tail::None;
    CStringA m_sServerId;
    std::atomic<int64_t> m_tLastActivity{0};
    std::atomic<bool> m_bStop{false};
    std::mutex m_connLock;
    NerHttpConnection* m_pConn = nullptr;
    KrSessionDescriptor m_d;
    CStringA m_sComputer;
    CStringW m_sTrust;
    ICopyProgress* m_pRoot;
    KrDelegatedCheck m_check;
    KrRelayedVerbRunner m_runner;
    std::unique_ptr<KrRelayedReadAhead> m_readAhead;
    std::function<void(bool disconnected)> m_endHook;
    int32_t m_nExpected;
    KrConfirmedTicket m_confirmed;
    CStringA m_sGranted;
};

// The session workers of one account, started by the offers the receiver takes. An offer for a
// session whose worker runs with the same forwarder (address, port, TLS, selector, pipe flag) is
// kept as it is; with other settings the old worker is stopped and waited for and a new one
// starts; a session whose worker ended is restored by a new one. A worker that cannot start is
// unlinked before the call returns, so a later offer never waits for it; an offer for a user
// without an account here is refused.
class KrReceiverSessions {
public:
    using Factory = std::function<std::unique_ptr<KrReceiverWorkerServer>(const KrSessionDescriptor& d)>;
    enum class Outcome { Started, Kept, Replaced, Restored };

    KrReceiverSessions(bool bHasAccount, Factory factory);
    ~KrReceiverSessions();
    KrReceiverSessions(const KrReceiverSessions&) = delete;
    KrReceiverSessions& operator=(const KrReceiverSessions&) = delete;

    bool Start(const KrSessionDescriptor& d, Outcome& outcome, DWORD& eErr, CStringW& sErr);
    // Whether the session has a running worker.
    bool IsRunning(const CStringA& session);
    // The error text with which the session's last worker ended.
    CStringW EndText(const CStringA& session);

private:
    struct Entry {
        std::unique_ptr<KrReceiverWorkerServer> worker;
        std::thread thread;
        std::atomic<bool> running{false};
        std::atomic<bool> stop{false};
        CStringW endText;
    };
    void Finish(Entry& e);

    bool m_bHasAccount;
    Factory m_factory;
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Entry>> m_sessions;
};

} // namespace NER

using NER::KrAccountVerbRunner;
using NER::KrReceiverSessions;
using NER::KrDelegatedCheck;
using NER::KrParsePickedSessions;
using NER::KrPickupFromDefaultForwarder;
using NER::KrProbeForwarder;
using NER::KrReceiverWorkerServer;
using NER::KrRelayedAnswer;
using NER::KrRelayedTxnStore;
using NER::KrTunnelPolicy;
using NER::KrRelayedVerbRunner;
using NER::KrSessionStarter;
using NER::KrUdpReceiverServer;
