// The registration with the mediator ("MediatorRegister"): a member of the server tree without a
// port whose thread registers every account that asks for it ("/disco"), at start, every 5
// seconds during the first two minutes while no account has registered, every 240 seconds
// after that, and at once when the context's acceleration flag is set. The answer's ticket,
// external address, mediator address and body are kept per account, and the receiver of
// relayed sessions is started for it through a hook, so that the program wires the receiver
// in with one assignment. When the thread stops, every such account is reported offline
// ("/godown").
//
// Credentials go to the mediator over HTTPS only, with its certificate verified against the
// installation's mediator CA file (KrMediator.h); a failed check is a failed registration,
// never a fall-back to plain HTTP.
//
// Threads: its own. The user records are guarded by the server's own lock; the UPnP outcome is
// read under the context's state lock; Stop only breaks the exchange in progress.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-socket-server.h"

namespace NER {

class KrServerContext;
class NerFileServerAccount;
class CNerStream;

constexpr int kKrRegisterPeriod = 240;
constexpr int kKrRegisterStartWindow = 120;
constexpr int kKrRegisterStartRetry = 5;

// What a registered account keeps of its last successful answer.
struct KrRegisteredUser {
    CStringA m_sUserIdA;
    CStringA m_sTicketA;
    CStringA m_sExternalAddressA;
    int32_t m_nExternalPort = 0;
    CStringA m_sInternalAddressA;
    CStringA m_sMediatorIpA;
    CStringA m_sDiscoAnswerA;
    CStringA m_sMediatorStatusA; // "OK", "(Local Only)" or the last error
    bool m_bOtpRequired = false;
    bool m_bReceiverStarted = false;
    // When each listed computer was last tested, by "<target>:<computer>:<user>" (or the external
    // address alone for records tested by it only); kept for the server's lifetime.
    std::map<std::string, uint32_t> m_lastTestTimes;
};

// One computer of the registration answer: user, computer, external and internal address
// ("address:port"), and whether it is tested by its external address alone, every 10 minutes.
struct KrDiscoAnswerRecord {
    CStringA m_sUserA, m_sComputerA, m_sExternalA, m_sInternalA;
    bool m_bExternalOnly = false;
};
bool KrReadDiscoAnswerRecord(KrDiscoAnswerRecord& record, CNerStream& s, DWORD& eErr, CStringW& sErr);

// The body of the reachability test: byte n is 0x61 + n mod 55.
constexpr int kKrReachBodySize = 32768;

// Starts (bNew) or refreshes the receiver of relayed sessions of one account; false with the
// reason, which is only logged.
using KrReceiverHook =
    std::function<bool(const KrRegisteredUser& user, const CStringA& computer, bool bNew, CStringW& sErr)>;

// The computer name the mediator knows this server by: ComputerId, else the host name, in lower
// case, every character but a-z, 0-9, blank, "-" and "_" made "-"; "-UnknownComputer-" when
// both are empty.
CStringA KrNormalizedComputerName(const CStringW& computerId);

class KrMediatorRegisterServer : public NerAcceptServer {
public:
    KrMediatorRegisterServer() : NerAcceptServer("MediatorRegister") {}

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
    void Stop() override;

    // The loop's decision at now: registers when a period is due or the flag is set; true when
    // it registered.
    bool Tick(time_t now);
    // One registration of every account; the number registered.
    int RegisterAll(const CStringA& upnpDevices, const CStringA& upnpStatus);
    bool RegisterUser(const NerFileServerAccount& account, const CStringA& upnpDevices,
                      const CStringA& upnpStatus, int32_t externalPort, DWORD& eErr, CStringW& sErr);
    void ReportOffline();
    // Tests every computer of the user's last answer whose period is due, with an upload to
    // its file port, and reports each outcome to the mediator ("/report-conn").
    bool TestServerConnection(const NerFileServerAccount& account, DWORD& eErr, CStringW& sErr);

    // A copy of the account's record; false when it has none.
    bool GetUser(const CStringW& userId, KrRegisteredUser& user);

    KrServerContext* m_pContext = nullptr;
    KrReceiverHook m_startReceiver;
    bool m_bUpnpMode = true;
    time_t m_tStart = 0;
    time_t m_tLastRegistration = 0;
    int m_nLastCount = 0;
    time_t m_tClock = 0; // the time of the running Tick; the tests drive it

private:
    void Status(const CStringA& user, const CStringA& computer, const CStringA& text);

    CNerCriticalSection m_csUsers;
    std::map<std::u16string, KrRegisteredUser> m_users;
    NerHttpConnection m_mediatorConnection;
    NerHttpConnection m_testConnection;
};

} // namespace NER

using NER::kKrRegisterPeriod;
using NER::KrDiscoAnswerRecord;
using NER::KrMediatorRegisterServer;
using NER::KrNormalizedComputerName;
using NER::KrReadDiscoAnswerRecord;
using NER::KrReceiverHook;
using NER::KrRegisteredUser;
