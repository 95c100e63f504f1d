#include "kr-server/relay/receiver-server.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/session-fs.h"
#include "kr-server/core/tunnel.h"
#include "kr-server/relay/receiver.h"
#include "krfilesys/krtp/KrMediator.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// What the workers of one session share: the account copy and the file-system state.
struct SessionBits {
    NerFileServerAccount account;
    KrSessionFsState state;
    CStringA frUser; // the client the session serves, once its first ticket is confirmed
};

class KrUdpReceiverAcceptServer;

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, KrUdpReceiverAcceptServer*>& Table() {
    static std::map<std::string, KrUdpReceiverAcceptServer*> table;
    return table;
}

class KrUdpReceiverAcceptServer : public NerAcceptServer {
public:
    KrUdpReceiverAcceptServer(KrServerContext& server, const KrRegisteredUser& user, const CStringA& computer)
        : NerAcceptServer("UDP Receiver " + user.m_sUserIdA), m_server(server), m_sUser(user.m_sUserIdA),
          m_sComputer(computer), m_sTicket(user.m_sTicketA), m_sMediatorIp(user.m_sMediatorIpA) {}

    ~KrUdpReceiverAcceptServer() override {
        std::lock_guard<std::mutex> guard(TableLock());
        auto it = Table().find(std::string(m_sUser.GetString()));
        if (it != Table().end() && it->second == this)
            Table().erase(it);
    }

    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override {
        CStringA address;
        uint16_t port = 0;
        if (!KrUdpReceiverServer::MediatorEndpoint(address, port, eErr, sErr)) {
            KrMediatorSettings settings;
            DWORD e = 0;
            CStringW t;
            if (m_sMediatorIp.IsEmpty() || !KrGetMediatorSettings(settings, e, t)) {
                Log(1, "Cannot get IP addr of mediator: " + NerWideToUtf8(sErr));
                return false;
            }
            Log(1, "Cannot get IP addr of mediator, use default: " + NerWideToUtf8(sErr));
            address = m_sMediatorIp;
            port = static_cast<uint16_t>(settings.m_nUdpPort);
        }
        NerFileServerAccount account;
        CStringW why;
        const bool hasAccount = m_server.GetUser(NerUtf8ToWide(m_sUser), account, why);
        KrReceiverSessions sessions(hasAccount, [this](const KrSessionDescriptor& d) { return MakeWorker(d); });
        KrUdpReceiverServer receiver(address, port, m_sUser, m_sComputer, Ticket(), GetServerTreeRoot(),
                                     [&sessions](const KrSessionDescriptor& d, DWORD& e, CStringW& t) {
                                         KrReceiverSessions::Outcome outcome;
                                         return sessions.Start(d, outcome, e, t);
                                     });
        KrMediatorSettings installed;
        {
            DWORD e = 0;
            CStringW t;
            KrGetMediatorSettings(installed, e, t);
        }
        if (!installed.m_sDefaultForwarderA.IsEmpty()) {
            ICopyProgress* root = GetServerTreeRoot();
            receiver.SetDefaultPickup([this, installed, root](std::vector<KrSessionDescriptor>& picked, DWORD& e,
                                                              CStringW& t) {
                return KrPickupFromDefaultForwarder(installed.m_sDefaultForwarderA, installed.m_nDefaultForwarderPort,
                                                    installed.m_sCaFile, m_sUser, m_sComputer, Ticket(), picked, root,
                                                    e, t);
            });
        }
        {
            std::lock_guard<std::mutex> guard(m_lock2);
            m_pReceiver = &receiver;
        }
        receiver.Run(m_bStop);
        {
            std::lock_guard<std::mutex> guard(m_lock2);
            m_pReceiver = nullptr;
        }
        return true;
    }

    void Stop() override { m_bStop = true; }

    void Refresh(const KrRegisteredUser& user) {
        std::lock_guard<std::mutex> guard(m_lock2);
        m_sTicket = user.m_sTicketA;
        if (!user.m_sMediatorIpA.IsEmpty())
            m_sMediatorIp = user.m_sMediatorIpA;
        if (m_pReceiver != nullptr)
            m_pReceiver->SetTicket(m_sTicket);
    }

private:
    CStringA Ticket() {
        std::lock_guard<std::mutex> guard(m_lock2);
        return m_sTicket;
    }

    std::unique_ptr<KrReceiverWorkerServer> MakeWorker(const KrSessionDescriptor& d) {
        std::shared_ptr<SessionBits> bits;
        {
            std::lock_guard<std::mutex> guard(m_lock2);
            auto& slot = m_bits[std::string(d.m_sSession.GetString())];
            if (!slot)
                slot = std::make_shared<SessionBits>();
            bits = slot;
        }
        CStringW why;
        m_server.GetUser(NerUtf8ToWide(m_sUser), bits->account, why);
        ICopyProgress* root = GetServerTreeRoot();
        KrServerContext& server = m_server;
        const CStringA computer = m_sComputer;
        auto check = [bits, computer, root](const CStringA& frUser, const CStringA& ticket, CStringA& granted,
                                            DWORD& eErr, CStringW& sErr) {
            return KrConfirmDelegatedTicket(bits->account, computer, frUser, ticket, bits->state, bits->frUser,
                                            granted, root, eErr, sErr);
        };
        KrRelayedVerbRunner inner = KrAccountVerbRunner(bits->account, bits->state, server, root);
        auto runner = [bits, inner](NerServerTxn& txn, DWORD& eErr, CStringW& sErr) { return inner(txn, eErr, sErr); };
        auto worker = std::make_unique<KrReceiverWorkerServer>(d, m_sComputer, CStringW(), root, check, runner);
        worker->SetServerId(server.m_sInstanceId);
        worker->EnableReadAhead();
        const CStringA session = d.m_sSession;
        worker->SetEndHook([bits, session](bool disconnected) { KrEndRelayedSessionFs(bits->state, disconnected, session); });
        worker->SetTunnelPolicy([bits, &server](const CStringA& host, int32_t port) {
            std::vector<int32_t> own = {server.m_nManagePort, server.m_nFilePort, server.m_nFilePort2};
            {
                CNerLockGuard guard(&server.m_model.GetLock());
                const NerFileServerSettings& st = server.m_model.m_Settings;
                for (int32_t p : {st.m_nKrtpManagePort, st.m_nKrtpFilePort, st.m_nKrtpFilePort2, st.m_nWebUiPort,
                                  st.m_nDavPort})
                    own.push_back(p);
            }
            return KrTunnelRefusal(bits->account, host, port, own, bits->state.m_bShareSession);
        });
        return worker;
    }

    KrServerContext& m_server;
    CStringA m_sUser, m_sComputer;
    std::mutex m_lock2;
    CStringA m_sTicket, m_sMediatorIp;
    KrUdpReceiverServer* m_pReceiver = nullptr;
    std::map<std::string, std::shared_ptr<SessionBits>> m_bits;
    std::atomic<bool> m_bStop{false};
};

} // namespace

KrReceiverHook KrReceiverStarter(KrServerContext& server) {
    return [&server](const KrRegisteredUser& user, const CStringA& computer, bool, CStringW& sErr) {
        std::lock_guard<std::mutex> guard(TableLock());
        auto it = Table().find(std::string(user.m_sUserIdA.GetString()));
        if (it != Table().end()) {
            it->second->Refresh(user);
            return true;
        }
        auto* pReceiver = new KrUdpReceiverAcceptServer(server, user, computer);
        server.m_root.AddServer(pReceiver);
        DWORD eErr = 0;
        if (!pReceiver->Start(eErr, sErr)) {
            server.m_root.RemoveServer(pReceiver);
            delete pReceiver;
            return false;
        }
        Table()[std::string(user.m_sUserIdA.GetString())] = pReceiver;
        return true;
    };
}

bool KrReceiverIsRunning(const CStringA& user) {
    std::lock_guard<std::mutex> guard(TableLock());
    return Table().count(std::string(user.GetString())) != 0;
}

} // namespace NER
