#include "kr-server/core/udp-socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "portable/net/ner-address.h"
#include "portable/net/ner-socket-util.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-logescape.h"

namespace NER {

namespace {

// Nothing arrived within the whole wait.
constexpr DWORD kNerErrKindUdpTimeout = 12;

CStringA CrLfAsBars(const CStringA& data) {
    CStringA out = data;
    out.Replace("\r\n", "|");
    return out;
}

CStringW AddressPort(const CStringA& address, unsigned port) {
    CStringW where;
    where.Format(u"%S:%d", address, static_cast<int>(port));
    return where;
}

} // namespace

bool NerSocketSetOption(int hSocket, int option, int32_t value, DWORD& eErr, CStringW& sErr) {
    if (::setsockopt(hSocket, SOL_SOCKET, option, &value, sizeof value) != 0)
        return NerSocketErrnoText(errno, "setting option", CStringW(), eErr, sErr);
    return true;
}

bool NerParseIpv4Address(const CStringA& text, in_addr_t& address, DWORD& eErr, CStringW& sErr) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.GetString(), &parsed) != 1 || parsed.s_addr == INADDR_NONE) {
        sErr.Format(u"Wrong IP addr: %S", text);
        eErr = kNerErrKindGeneral;
        return false;
    }
    address = parsed.s_addr;
    return true;
}

bool NerUdpSocket::Create(ICopyProgress* pServerTreeRoot, DWORD& eErr, CStringW& sErr) {
    Close();
    const int h = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (h < 0)
        return NerSocketErrnoText(errno, "creating UDP socket", CStringW(), eErr, sErr);
    m_hSocket = h;
    m_pServerTreeRoot = pServerTreeRoot;
    return true;
}

bool NerUdpSocket::Bind(const CStringA& address, uint16_t port, DWORD& eErr, CStringW& sErr) {
    if (port != 0) {
        // A fixed port must be taken again at once after a restart.
        DWORD eIgnored = 0;
        CStringW sIgnored;
        NerSocketSetOption(m_hSocket, SO_REUSEADDR, 1, eIgnored, sIgnored);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (!NerParseIpv4Address(address, local.sin_addr.s_addr, eErr, sErr))
        return false;
    if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return NerSocketErrnoText(errno, "binding UDP", AddressPort(address, port), eErr, sErr);
    return true;
}

bool NerUdpSocket::Send(const CStringA& address, uint16_t port, const CStringA& data, DWORD& eErr,
                        CStringW& sErr) {
    if (m_pServerTreeRoot != nullptr) {
        CStringW line;
        line.Format(u"UDP -> %S:%d [[%S]]", address, static_cast<int>(port), CrLfAsBars(data));
        Trace(line);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!NerParseIpv4Address(address, to.sin_addr.s_addr, eErr, sErr))
        return false;
    if (!NerLoopbackGuardAllows(reinterpret_cast<const sockaddr*>(&to), sizeof to, eErr, sErr))
        return false;
    const ssize_t sent = ::sendto(m_hSocket, data.GetString(), static_cast<size_t>(data.GetLength()),
                                  MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0)
        return NerSocketErrnoText(errno, "sending UDP", AddressPort(address, port), eErr, sErr);
    if (sent != data.GetLength()) {
        sErr.Format(u"Incomplete message sent to UDP socket: %d != %d", static_cast<int>(sent),
                    data.GetLength());
        return false;
    }
    return true;
}

bool NerUdpSocket::Receive(int32_t timeoutSeconds, int32_t maxSize, CStringA& data, CStringA& senderAddress,
                           uint32_t& senderPort, DWORD& eErr, CStringW& sErr) {
    // One-second slices: between them the stop control is asked.
    if (!SetTimeout(SO_RCVTIMEO, 1, eErr, sErr))
        return false;
    const size_t room = static_cast<size_t>(maxSize > 0 ? maxSize : 0) + 2;
    std::string buffer(room, '\0');
    for (int32_t second = 0; second < timeoutSeconds; ++second) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            ::recvfrom(m_hSocket, buffer.data(), room, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got >= 0) {
            const int taken = static_cast<int>(got < maxSize ? got : (maxSize > 0 ? maxSize : 0));
            data = CStringA(buffer.data(), taken);
            if (from.ss_family != AF_INET && from.ss_family != AF_INET6) {
                sErr.Format(u"UDP bad incoming protocol %d", static_cast<int>(from.ss_family));
                eErr = kNerErrKindGeneral;
                return false;
            }
            NerSocketAddress sender;
            sender.Set(reinterpret_cast<const sockaddr*>(&from), fromLength);
            senderAddress = NerSocketAddressToText(sender, false);
            senderPort = sender.GetPort();
            if (m_pServerTreeRoot != nullptr) {
                CStringW line;
                line.Format(u"UDP <- %S:%d [[%s]]", senderAddress, static_cast<int>(senderPort),
                            NerEscapeForLogA(CrLfAsBars(data)));
                Trace(line);
            }
            return true;
        }
        const int err = errno;
        if (m_pServerTreeRoot != nullptr && m_pServerTreeRoot->CheckStop(eErr, sErr))
            return false;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
            return NerSocketErrnoText(err, "receiving UDP", CStringW(), eErr, sErr);
    }
    return NerFail(eErr, sErr, kNerErrKindUdpTimeout, u"nothing received, timeout");
}

bool NerUdpSocket::Close() {
    if (m_hSocket != -1) {
        ::close(m_hSocket);
        m_hSocket = -1;
    }
    return true;
}

bool NerUdpSocket::SetTimeout(int option, int32_t seconds, DWORD& eErr, CStringW& sErr) {
    timeval tv{};
    tv.tv_sec = seconds;
    if (::setsockopt(m_hSocket, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return NerSocketErrnoText(errno, "setting timeout", CStringW(), eErr, sErr);
    return true;
}

uint16_t NerUdpSocket::GetLocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_hSocket == -1 || ::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void NerUdpSocket::Trace(const CStringW& text) {
    m_pServerTreeRoot->Message(4, text);
}

} // namespace NER
