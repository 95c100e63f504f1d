#include "kr-server/discovery/mediator-register.h"

#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "kr-server/core/address.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/formats/ner-stream.h"
#include "portable/formats/ner-tix-object.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

CStringA A(const CStringW& text) {
    return NerWideToUtf8(text);
}

// The kinds after which the connection to the mediator is of no further use.
bool IsConnectionKind(DWORD kind) {
    return kind == 4 || kind == 12 || kind == 15;
}

std::u16string Key(const CStringW& userId) {
    return std::u16string(userId.GetString());
}

// A sink whose stop check never answers yes: the offline report is made while the tree stops.
class KrNoStopProgress : public ICopyProgress {
public:
    explicit KrNoStopProgress(ICopyProgress* pLog) : m_pLog(pLog) {}
    bool CheckStop(DWORD&, CStringW&) override { return false; }
    void Message(int level, const CStringW& sText) override {
        if (m_pLog != nullptr)
            m_pLog->Message(level, sText);
    }

private:
    ICopyProgress* m_pLog;
};

// The local address of the interface that leads to the mediator; empty when unknown.
CStringA InternalAddress(const KrMediatorSettings& settings, CStringA& problem) {
    sockaddr_in resolved{};
    resolved.sin_family = AF_INET;
    resolved.sin_port = htons(static_cast<uint16_t>(settings.m_nPort));
    CStringA text;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerResolveAddress(settings.m_sHostA, static_cast<unsigned>(settings.m_nPort), resolved, text, eErr,
                           sErr)) {
        problem = "Cannot get local IP addr: " + A(sErr);
        return CStringA();
    }
    NerSocketAddress destination;
    std::memcpy(&destination.m_storage, &resolved, sizeof(resolved));
    destination.m_nLength = sizeof(resolved);
    CStringA list;
    if (!NerGetBestInterfaceAddress(destination, true, list, eErr, sErr)) {
        problem = "Cannot get relevant local IP addr even from routing table";
        return CStringA();
    }
    const int comma = list.Find(",");
    if (comma >= 0) {
        problem = "KrGlobalDiscovery: multiple internal IP addresses will use the first one: " + list;
        list = list.Left(comma);
    }
    list.Trim();
    return list;
}

} // namespace

CStringA KrNormalizedComputerName(const CStringW& computerId) {
    CStringA name = NerWideToUtf8(computerId);
    if (name.IsEmpty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof(host) - 1) == 0)
            name = host;
    }
    if (name.IsEmpty())
        return "-UnknownComputer-";
    name.MakeLower();
    for (int i = 0; i < name.GetLength(); ++i) {
        const char c = name[i];
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
        if (!kept)
            name.SetAt(i, '-');
    }
    return name;
}

void KrMediatorRegisterServer::Status(const CStringA& user, const CStringA& computer, const CStringA& text) {
    Log(0, "=== " + m_sName + ": u=" + user + " i=" + computer + " s=   " + text);
}

void KrMediatorRegisterServer::Stop() {
    m_mediatorConnection.CloseSocket();
    m_testConnection.CloseSocket();
}

bool KrMediatorRegisterServer::GetUser(const CStringW& userId, KrRegisteredUser& user) {
    CNerLockGuard guard(&m_csUsers);
    const auto found = m_users.find(Key(userId));
    if (found == m_users.end())
        return false;
    user = found->second;
    return true;
}

bool KrMediatorRegisterServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    if (m_pContext != nullptr) {
        CNerLockGuard guard(&m_pContext->m_model.GetLock());
        m_bUpnpMode = m_pContext->m_model.m_Settings.m_bKrtpMapExtPortViaUpnp;
    }
    if (!m_bUpnpMode)
        Status("", "", "Fixed Port Mode (no UPNP)...");
    NerServerTreeRoot* root = GetServerTreeRoot();
    m_tStart = 0;
    while (root == nullptr || !root->CheckStop(eErr, sErr)) {
        const bool first = m_tStart == 0;
        const bool registered = Tick(::time(nullptr));
        // In UPnP mode the periods count from the end of the first registration.
        if (first && m_bUpnpMode)
            m_tLastRegistration = ::time(nullptr);
        if (!registered) {
            DWORD eSleep = 0;
            CStringW sSleep;
            NerSleepSecondsUnlessStopped(root, 1, eSleep, sSleep);
        }
    }
    Status("", "", "Unregistering...");
    ReportOffline();
    Status("", "", "Stopped...");
    return true;
}

bool KrMediatorRegisterServer::Tick(time_t now) {
    m_tClock = now;
    const char* fixedText = "-fixed-";
    if (m_tStart == 0) {
        m_tStart = now;
        m_nLastCount = m_bUpnpMode ? RegisterAll("-init-", "-init-") : RegisterAll(fixedText, fixedText);
        m_tLastRegistration = now;
        return true;
    }
    const int32_t sinceLast = static_cast<int32_t>(now - m_tLastRegistration);
    const int32_t sinceStart = static_cast<int32_t>(now - m_tStart);
    if (!m_bUpnpMode) {
        if (sinceLast < kKrRegisterPeriod)
            return false;
        m_tLastRegistration = now;
        m_nLastCount = RegisterAll(fixedText, fixedText);
        return true;
    }
    bool due = sinceLast >= kKrRegisterPeriod || (sinceStart < kKrRegisterStartWindow &&
                                                  sinceLast >= kKrRegisterStartRetry && m_nLastCount == 0);
    if (!due && m_pContext != nullptr && m_pContext->m_bRequestAccelerateRegistration.exchange(false)) {
        Log(2, "=== Accelerate Registration");
        due = true;
    }
    if (!due)
        return false;
    m_tLastRegistration = now;
    CStringA devices, status;
    if (m_pContext != nullptr) {
        CNerLockGuard guard(&m_pContext->m_csState);
        devices = m_pContext->m_sUpnpDevicesA;
        status = m_pContext->m_sUpnpStatusA;
    }
    m_nLastCount = RegisterAll(devices, status);
    return true;
}

int KrMediatorRegisterServer::RegisterAll(const CStringA& upnpDevices, const CStringA& upnpStatus) {
    NerFileServerSettings st;
    std::vector<NerFileServerAccount> accounts;
    if (m_pContext != nullptr) {
        CNerLockGuard guard(&m_pContext->m_model.GetLock());
        st = m_pContext->m_model.m_Settings;
        m_pContext->FollowAccounts();
        for (POSITION pos = m_pContext->m_model.m_Accounts.GetStartPosition(); pos != nullptr;)
            accounts.push_back(m_pContext->m_model.m_Accounts.GetNextValue(pos));
    }
    int32_t externalPort = st.m_nKrtpExtPort;
    if (m_bUpnpMode) {
        externalPort = st.m_nKrtpFilePort;
        if (m_pContext != nullptr) {
            CNerLockGuard guard(&m_pContext->m_csState);
            if (m_pContext->m_nUpnpExtPort != 0)
                externalPort = m_pContext->m_nUpnpExtPort;
        }
    }
    CStringA line;
    line.Format("Global Discovery: using external port %d", externalPort);
    Log(2, line);
    const CStringA computer = KrNormalizedComputerName(st.m_sComputerId);
    int count = 0;
    for (const NerFileServerAccount& account : accounts) {
        const CStringA user = NerWideToUtf8(account.m_sUserID);
        if (!account.m_bRegisterWithMediator) {
            CNerLockGuard guard(&m_csUsers);
            auto found = m_users.find(Key(account.m_sUserID));
            if (found != m_users.end()) {
                found->second.m_sMediatorStatusA = "(Local Only)";
                found->second.m_bOtpRequired = false;
            }
            continue;
        }
        Status(user, computer, "Registering User...");
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = RegisterUser(account, upnpDevices, upnpStatus, externalPort, eErr, sErr);
        {
            CNerLockGuard guard(&m_csUsers);
            KrRegisteredUser& record = m_users[Key(account.m_sUserID)];
            record.m_sUserIdA = user;
            record.m_sMediatorStatusA = ok ? CStringA("OK") : A(sErr);
            record.m_bOtpRequired = !ok && eErr == 3;
        }
        if (ok) {
            Status(user, computer, "Registered OK");
            ++count;
        } else {
            Status(user, computer, "Registering: " + A(sErr));
            Log(1, A(sErr));
        }
    }
    for (const NerFileServerAccount& account : accounts) {
        if (!account.m_bRegisterWithMediator)
            continue;
        const CStringA user = NerWideToUtf8(account.m_sUserID);
        Status(user, computer, "Testing for User...");
        DWORD eErr = 0;
        CStringW sErr;
        if (TestServerConnection(account, eErr, sErr)) {
            Status(user, computer, "Tested OK");
        } else {
            Status(user, computer, "Testing: " + A(sErr));
            Log(1, A(sErr));
        }
    }
    return count;
}

bool KrReadDiscoAnswerRecord(KrDiscoAnswerRecord& record, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    record = KrDiscoAnswerRecord();
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'u':
            return NerTixRead(s.GetTicStringA(tag, record.m_sUserA, eErr, sErr));
        case 'c':
            return NerTixRead(s.GetTicStringA(tag, record.m_sComputerA, eErr, sErr));
        case 'e':
            return NerTixRead(s.GetTicStringA(tag, record.m_sExternalA, eErr, sErr));
        case 'i':
            return NerTixRead(s.GetTicStringA(tag, record.m_sInternalA, eErr, sErr));
        case 'o':
            return NerTixRead(s.GetTicBool(tag, record.m_bExternalOnly, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
}

bool KrMediatorRegisterServer::TestServerConnection(const NerFileServerAccount& account, DWORD& eErr,
                                                    CStringW& sErr) {
    const CStringA user = NerWideToUtf8(account.m_sUserID);
    m_mediatorConnection.Close(true);
    CNerLockGuard guard(&m_csUsers);
    const auto found = m_users.find(Key(account.m_sUserID));
    if (found == m_users.end())
        return true;
    CStringA body = found->second.m_sDiscoAnswerA;
    CNerStringStream stream(&body);
    if (!stream.Open(true, eErr, sErr))
        return false;
    NerServerTreeRoot* root = GetServerTreeRoot();
    while (!stream.IsEof()) {
        KrDiscoAnswerRecord record;
        if (!KrReadDiscoAnswerRecord(record, stream, eErr, sErr)) {
            m_mediatorConnection.Close(true);
            return false;
        }
        const int colon = record.m_sExternalA.Find(":");
        if (colon < 0)
            continue;
        const CStringA host = record.m_sExternalA.Left(colon);
        KrRegisteredUser& me = found->second;
        const uint32_t now = static_cast<uint32_t>(m_tClock != 0 ? m_tClock : ::time(nullptr));
        const CStringA ownInternal = me.m_sInternalAddressA;
        int extInt = -1;
        CStringA target, key;
        if (record.m_bExternalOnly) {
            target = key = record.m_sExternalA;
            if (now - me.m_lastTestTimes[key.GetString()] < 600)
                continue;
        } else {
            extInt = host == me.m_sExternalAddressA ? 1 : 0;
            target = extInt == 1 ? record.m_sInternalA : record.m_sExternalA;
            key = target + ":" + record.m_sComputerA + ":" + user;
            if (record.m_sInternalA.Find(":") < 0)
                continue;
            if (now - me.m_lastTestTimes[key.GetString()] < 240)
                continue;
            CStringA line;
            line.Format("+++ Testing %s.%s.korvelan ipaddr-port=%s ext-int=%d",
                        record.m_sComputerA.GetString(), user.GetString(), target.GetString(), extInt);
            Log(2, line);
        }
        me.m_lastTestTimes[key.GetString()] = now;
        guard.Unlock();

        NerHttpConnParams params;
        params.m_sUrl = NerUtf8ToWide("http://" + target + "/TestUploadDownload");
        params.m_sUserId = account.m_sUserID;
        params.m_nConnectTimeout = 30;
        params.m_nSendTimeout = 30;
        params.m_nRecvTimeout = 30;
        NerHttpTxn txn;
        txn.m_sVerbA = "POST";
        txn.m_sUriA = "/TestUploadDownload";
        NerAppendHeaderLine(txn.m_sReqHeadersA, "user", record.m_sUserA);
        NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", record.m_sComputerA);
        CStringA upload;
        for (int n = 0; n < kKrReachBodySize; ++n)
            upload.AppendChar(static_cast<char>(0x61 + n % 55));
        txn.m_nBodyKind = 0;
        txn.m_sReqBodyA = upload;
        const auto began = std::chrono::steady_clock::now();
        DWORD eTest = 0;
        CStringW sTest;
        const bool reached = NerHttpDoTxn(txn, params, m_testConnection, root, eTest, sTest);

        KrMediatorSettings settings;
        if (!KrGetMediatorSettings(settings, eErr, sErr)) {
            sErr = u"Connecting to Mediator: " + sErr;
            m_mediatorConnection.Close(true);
            return false;
        }
        NerHttpConnParams mediator;
        KrMediatorConnParams(settings, "/report-conn", account.m_sUserID, account.m_sPassword, mediator);
        if (!m_mediatorConnection.Connect(mediator, root, eErr, sErr)) {
            sErr = u"Connecting to Mediator: " + sErr;
            m_mediatorConnection.Close(true);
            return false;
        }
        KrConnectionReport report;
        report.m_sLocalAddrA = ownInternal;
        report.m_sFromUserA = user;
        report.m_sToUserA = record.m_sUserA;
        report.m_sToComputerA = record.m_sComputerA;
        report.m_sToIpPortA = target;
        report.m_nExtPort = extInt;
        report.m_bSuccess = reached;
        report.m_sError = sTest;
        report.m_nTxnSize = kKrReachBodySize;
        report.m_nTxnMsec = static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count());
        DWORD eReport = 0;
        CStringW sReport;
        if (!KrReportConnection(m_mediatorConnection, report, root, eReport, sReport)) {
            if (IsConnectionKind(eReport)) {
                eErr = eReport;
                sErr = sReport;
                m_mediatorConnection.Close(true);
                return false;
            }
            if (root != nullptr)
                root->Message(2, u"Reporting Connection: " + sReport);
        }
        guard.Lock();
    }
    guard.Unlock();
    m_mediatorConnection.Close(true);
    return true;
}

bool KrMediatorRegisterServer::RegisterUser(const NerFileServerAccount& account, const CStringA& upnpDevices,
                                            const CStringA& upnpStatus, int32_t externalPort, DWORD& eErr,
                                            CStringW& sErr) {
    const CStringA user = NerWideToUtf8(account.m_sUserID);
    {
        CNerLockGuard guard(&m_csUsers);
        if (m_users.find(Key(account.m_sUserID)) == m_users.end()) {
            m_users[Key(account.m_sUserID)].m_sUserIdA = user;
            Log(2, "Receiver adds new user " + user);
        }
    }
    NerFileServerSettings st;
    if (m_pContext != nullptr) {
        CNerLockGuard guard(&m_pContext->m_model.GetLock());
        st = m_pContext->m_model.m_Settings;
    }
    KrMediatorSettings settings;
    if (!KrGetMediatorSettings(settings, eErr, sErr)) {
        sErr = u"Connecting to Mediator: " + sErr;
        return false;
    }
    const time_t started = ::time(nullptr);
    CStringA interfaces;
    {
        CNerList<NerAdapterAddress> adapters;
        DWORD eList = 0;
        CStringW sList;
        if (NerGetAdapterAddresses(true, adapters, eList, sList)) {
            for (POSITION pos = adapters.GetHeadPosition(); pos != nullptr;) {
                const NerAdapterAddress& a = adapters.GetNext(pos);
                interfaces +=
                    "addr=" + a.m_sAddressA + " mask=" + a.m_sMaskA + " descr='" + a.m_sDescriptionA + "'; ";
            }
        } else {
            interfaces = "ERR: " + A(sList);
        }
    }
    CStringA problem;
    CStringA internal = InternalAddress(settings, problem);
    if (!problem.IsEmpty())
        Log(1, problem);
    if (internal.IsEmpty()) {
        internal = "-unknown-";
        Status(user, "", "Cannot get Local IP address, see log for details");
    }
    const CStringA computer = KrNormalizedComputerName(st.m_sComputerId);
    const int delay = static_cast<int>((::time(nullptr) - started) % 60);

    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    CStringA& h = txn.m_sReqHeadersA;
    CStringA line;
    line.Format("user: %s\r\ncomputer: %s\r\nport-int: %d\r\nipaddr-int: %s\r\n", user.GetString(),
                computer.GetString(), st.m_nKrtpFilePort, internal.GetString());
    h += line;
    if (!st.m_sListenOnlyIpAddr.IsEmpty())
        h += "ipaddr-ext-force: " + st.m_sListenOnlyIpAddr + "\r\n";
    line.Format(
        "using-proxy: %d\r\nupnp-dev: %s\r\nupnp-status: %s\r\nifaces: %s\r\ndelay: %d\r\nport-ext: %d\r\n",
        0, upnpDevices.GetString(), upnpStatus.GetString(), interfaces.GetString(), delay, externalPort);
    h += line;
    KrAppendDeviceHeaders(h);
    line.Format("can-forward: %d\r\ncan-pipe: 1\r\n", st.m_bForwarderServer ? 1 : 0);
    h += line;
    NerAppendHeaderLine(h, "no-talkback", "1");

    NerHttpConnParams params;
    KrMediatorConnParams(settings, "/disco", account.m_sUserID, account.m_sPassword, params);
    if (!NerHttpDoTxn(txn, params, m_mediatorConnection, GetServerTreeRoot(), eErr, sErr)) {
        NerHttpApplyServerError(txn, eErr, sErr);
        sErr = u"Mediator: " + sErr;
        m_mediatorConnection.Close(true);
        return false;
    }
    KrRegisteredUser snapshot;
    bool isNew = false;
    {
        CNerLockGuard guard(&m_csUsers);
        KrRegisteredUser& record = m_users[Key(account.m_sUserID)];
        record.m_sTicketA = txn.GetRespHeader("ticket");
        record.m_sExternalAddressA = txn.GetRespHeader("ipaddr-ext");
        record.m_sMediatorIpA = txn.GetRespHeader("med-ip");
        record.m_nExternalPort = externalPort;
        record.m_sInternalAddressA = internal;
        record.m_sDiscoAnswerA = txn.m_sRespBodyA;
        isNew = !record.m_bReceiverStarted;
        snapshot = record;
    }
    line.Format("***Registered*** %s.%s.korvelan ipaddr-ext=%s:%d ipaddr-int=%s upnp-status=%s",
                computer.GetString(), user.GetString(), snapshot.m_sExternalAddressA.GetString(),
                externalPort, internal.GetString(), upnpStatus.GetString());
    Log(2, line);
    if (st.m_bKrtpFileServer && m_startReceiver) {
        CStringW sStart;
        if (m_startReceiver(snapshot, computer, isNew, sStart)) {
            CNerLockGuard guard(&m_csUsers);
            m_users[Key(account.m_sUserID)].m_bReceiverStarted = true;
        } else {
            Log(2, "Cannot start UDP receiver: " + A(sStart));
        }
    }
    m_mediatorConnection.Close(true);
    return true;
}

void KrMediatorRegisterServer::ReportOffline() {
    std::vector<NerFileServerAccount> accounts;
    NerFileServerSettings st;
    if (m_pContext != nullptr) {
        CNerLockGuard guard(&m_pContext->m_model.GetLock());
        st = m_pContext->m_model.m_Settings;
        m_pContext->FollowAccounts();
        for (POSITION pos = m_pContext->m_model.m_Accounts.GetStartPosition(); pos != nullptr;)
            accounts.push_back(m_pContext->m_model.m_Accounts.GetNextValue(pos));
    }
    const CStringA computer = KrNormalizedComputerName(st.m_sComputerId);
    KrNoStopProgress progress(GetServerTreeRoot());
    for (const NerFileServerAccount& account : accounts) {
        if (!account.m_bRegisterWithMediator)
            continue;
        const CStringA user = NerWideToUtf8(account.m_sUserID);
        KrMediatorSettings settings;
        DWORD eErr = 0;
        CStringW sErr;
        bool ok = KrGetMediatorSettings(settings, eErr, sErr);
        if (ok) {
            NerHttpTxn txn;
            txn.m_sVerbA = "POST";
            NerAppendHeaderLine(txn.m_sReqHeadersA, "user", user);
            NerAppendHeaderLine(txn.m_sReqHeadersA, "computer", computer);
            KrAppendDeviceHeaders(txn.m_sReqHeadersA);
            NerHttpConnParams params;
            KrMediatorConnParams(settings, "/godown", account.m_sUserID, account.m_sPassword, params);
            params.m_nConnectAttempts = 1;
            params.m_nConnectTimeout = 5;
            params.m_nSendTimeout = 5;
            params.m_nRecvTimeout = 5;
            ok = NerHttpDoTxnAndClose(txn, params, &progress, eErr, sErr);
            if (!ok)
                NerHttpApplyServerError(txn, eErr, sErr);
        }
        if (ok)
            Log(2, "GoDown sent to mediation server for user " + user);
        else
            Log(1, "Reporting Offline to mediator: ERROR: " + A(sErr));
    }
}

} // namespace NER
