// The SOAP actions of a WANIPConnection service and the reader of their answers.
#include <cstdlib>

#include "kr-server/discovery/upnp-client.h"
#include "portable/formats/ner-html.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

using ArgMap = CNerMap<CStringA, CStringA>;

CStringA Answer(const ArgMap& answers, const char* name) {
    CStringA value;
    answers.Lookup(CStringA(name), value);
    return value;
}

int32_t Port16(const CStringA& text) {
    if (text.IsEmpty())
        return 0;
    return static_cast<int32_t>(static_cast<uint16_t>(std::strtol(text.GetString(), nullptr, 10)));
}

CStringA Decimal(int64_t value) {
    CStringA text;
    text.Format("%lld", static_cast<long long>(value));
    return text;
}

} // namespace

// The markup characters and both quotes as entities: what an element's text or an attribute
// value needs in XML as in HTML.
CStringA KrXmlEscape(const CStringA& text) {
    return NerHtmlEscapeA(text);
}

void UpnpPortMapping::SetFromAnswers(const ArgMap& answers) {
    m_nExternalPort = Port16(Answer(answers, "newexternalport"));
    m_nInternalPort = Port16(Answer(answers, "newinternalport"));
    m_sProtocolA = Answer(answers, "newprotocol");
    m_sInternalClientA = Answer(answers, "newinternalclient");
    m_sDescriptionA = Answer(answers, "newportmappingdescription");
    m_sLeaseDurationA = Answer(answers, "newleaseduration");
    const CStringA enabled = Answer(answers, "newenabled");
    m_bEnabled = !enabled.IsEmpty() && enabled[0] == '1';
    if (!m_sInternalClientA.IsEmpty())
        return;
    // kr-server's own descriptions carry the client: "korvelan <ext>-<address>:<port>".
    const CStringA prefix = CStringA(kKrProductName) + " ";
    if (m_sDescriptionA.GetLength() < prefix.GetLength() ||
        m_sDescriptionA.Left(prefix.GetLength()).CompareNoCase(prefix.GetString()) != 0)
        return;
    const CStringA rest = m_sDescriptionA.Mid(prefix.GetLength());
    const int dash = rest.Find("-");
    if (dash < 0)
        return;
    const CStringA after = rest.Mid(dash + 1);
    const int colon = after.Find(":");
    if (colon >= 0)
        m_sInternalClientA = after.Left(colon);
}

CStringA UpnpPortMapping::ToLogText() const {
    CStringA text;
    text.Format("%d -> %s:%d (%s) e=%d d=%s", m_nExternalPort, m_sInternalClientA.GetString(),
                m_nInternalPort, m_sDescriptionA.GetString(), m_bEnabled ? 1 : 0,
                m_sLeaseDurationA.GetString());
    return text;
}

void UpnpSoapAnswerParser::OnStartElement(const char* name, const char**) {
    if (CStringA(name).CompareNoCase("Fault") == 0)
        m_answers.SetAt("fault", "1");
}

void UpnpSoapAnswerParser::OnText(const CStringA& text) {
    if (m_lstPath.IsEmpty())
        return;
    static const char* const kKept[] = {"errorCode",       "errorDescription", "NewExternalIPAddress",
                                        "NewExternalPort", "NewInternalPort",  "NewInternalClient",
                                        "NewProtocol",     "NewEnabled",       "NewPortMappingDescription",
                                        "NewLeaseDuration"};
    const CStringA& element = m_lstPath.GetAt(m_lstPath.GetTailPosition());
    for (const char* kept : kKept) {
        if (element.CompareNoCase(kept) == 0) {
            CStringA key(kept);
            key.MakeLower();
            m_answers.SetAt(key, text);
            return;
        }
    }
}

CStringA UpnpService::ControlTarget() const {
    CStringA base = m_sUrlBaseA;
    if (!base.IsEmpty() && base[base.GetLength() - 1] == '/')
        base = base.Left(base.GetLength() - 1);
    if (m_sControlUrlA.GetLength() >= 7 && m_sControlUrlA.Left(7).CompareNoCase("http://") == 0) {
        CStringA url = m_sControlUrlA;
        const int doubled = url.Find("//", 6);
        if (doubled >= 7)
            url.Delete(doubled, 1);
        return url;
    }
    return base + m_sControlUrlA;
}

CStringA UpnpService::SoapBody(const CStringA& action, const ArgMap& args) const {
    CStringA body = "<?xml version=\"1.0\"?>"
                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                    "\n<s:Body>";
    body += "<u:" + action + " xmlns:u=\"" + KrXmlEscape(m_sServiceTypeA) + "\">";
    for (POSITION pos = args.GetStartPosition(); pos != nullptr;) {
        CStringA name, value;
        args.GetNextAssoc(pos, name, value);
        body += "<" + name + ">" + KrXmlEscape(value) + "</" + name + ">\n";
    }
    body += "</u:" + action + ">";
    body += "</s:Body></s:Envelope>";
    return body;
}

bool UpnpService::SoapAction(NerHttpConnection& conn, const CStringA& action, const ArgMap& args,
                             ArgMap& answers, ICopyProgress* pProgress, CStringW& sErr) const {
    if (m_sUrlBaseA.IsEmpty()) {
        sErr = u"empty URL base";
        return false;
    }
    if (m_sControlUrlA.IsEmpty()) {
        sErr = u"empty control URL";
        return false;
    }
    if (m_sServiceTypeA.IsEmpty()) {
        sErr = u"empty service type";
        return false;
    }
    NerHttpConnParams params;
    params.m_sUrl = NerUtf8ToWide(ControlTarget());
    params.m_bUseProxy = false;
    if (m_nSoapTimeout > 0) {
        params.m_nConnectTimeout = m_nSoapTimeout;
        params.m_nSendTimeout = m_nSoapTimeout;
        params.m_nRecvTimeout = m_nSoapTimeout;
    }
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sReqHeadersA = "Content-type: text/xml; charset=\"utf-8\"\r\n";
    txn.m_sReqHeadersA += "SOAPAction: \"" + m_sServiceTypeA + "#" + action + "\"\r\n";
    txn.m_nBodyKind = 0;
    txn.m_sReqBodyA = SoapBody(action, args);
    // The action is the control URL's alone: a redirect would carry it to any host.
    txn.m_bFollowRedirects = false;
    DWORD eErr = 0;
    if (!NerHttpDoTxn(txn, params, conn, pProgress, eErr, sErr))
        return false;
    if (txn.m_nStatus < 200 || txn.m_nStatus > 299) {
        sErr.Format(u"status %u, a redirect is not followed", static_cast<unsigned>(txn.m_nStatus));
        return false;
    }
    if (txn.m_sRespBodyA.IsEmpty()) {
        sErr = u"Empty response";
        return false;
    }
    if (txn.m_sRespBodyA.GetLength() > kKrUpnpMaxXmlBytes) {
        sErr.Format(u"SOAP answer of %d bytes is over the limit of %d bytes",
                    static_cast<int>(txn.m_sRespBodyA.GetLength()), static_cast<int>(kKrUpnpMaxXmlBytes));
        return false;
    }
    UpnpSoapAnswerParser parser;
    if (!parser.Parse(txn.m_sRespBodyA, sErr, true))
        return false;
    for (POSITION pos = parser.m_answers.GetStartPosition(); pos != nullptr;) {
        CStringA name, value;
        parser.m_answers.GetNextAssoc(pos, name, value);
        answers.SetAt(name, value);
    }
    if (Answer(answers, "fault") == "1") {
        sErr = NerUtf8ToWide("UPnP error: errorCode=" + Answer(answers, "errorcode") + " errorDescription='" +
                             Answer(answers, "errordescription") + "'");
        return false;
    }
    return true;
}

bool UpnpService::GetExternalIPAddress(NerHttpConnection& conn, CStringA& ip, ICopyProgress* pProgress,
                                       CStringW& sErr) const {
    ArgMap args(17), answers(17);
    if (!SoapAction(conn, "GetExternalIPAddress", args, answers, pProgress, sErr))
        return false;
    ip = Answer(answers, "newexternalipaddress");
    if (ip.IsEmpty() || ip == "0.0.0.0") {
        sErr = u"Null IP addr";
        return false;
    }
    return true;
}

bool UpnpService::AddPortMapping(NerHttpConnection& conn, const UpnpPortMapping& mapping,
                                 ICopyProgress* pProgress, CStringW& sErr) const {
    ArgMap args(17), answers(17);
    args.SetAt("NewRemoteHost", "");
    args.SetAt("NewExternalPort", Decimal(mapping.m_nExternalPort));
    args.SetAt("NewProtocol", mapping.m_sProtocolA);
    args.SetAt("NewInternalPort", Decimal(mapping.m_nInternalPort));
    args.SetAt("NewInternalClient", mapping.m_sInternalClientA);
    args.SetAt("NewEnabled", mapping.m_bEnabled ? "1" : "0");
    args.SetAt("NewPortMappingDescription",
               mapping.m_sDescriptionA.IsEmpty() ? CStringA("NerUpnp") : mapping.m_sDescriptionA);
    args.SetAt("NewLeaseDuration", mapping.m_sLeaseDurationA);
    return SoapAction(conn, "AddPortMapping", args, answers, pProgress, sErr);
}

bool UpnpService::DeletePortMapping(NerHttpConnection& conn, uint16_t externalPort, const CStringA& protocol,
                                    ICopyProgress* pProgress, CStringW& sErr) const {
    ArgMap args(17), answers(17);
    args.SetAt("NewRemoteHost", "");
    args.SetAt("NewExternalPort", Decimal(externalPort));
    args.SetAt("NewProtocol", protocol);
    return SoapAction(conn, "DeletePortMapping", args, answers, pProgress, sErr);
}

bool UpnpService::GetSpecificPortMappingEntry(NerHttpConnection& conn, const CStringA& remoteHost,
                                              uint16_t externalPort, const CStringA& protocol,
                                              UpnpPortMapping& mapping, ICopyProgress* pProgress,
                                              CStringW& sErr) const {
    ArgMap args(17), answers(17);
    args.SetAt("NewRemoteHost", remoteHost);
    args.SetAt("NewExternalPort", Decimal(externalPort));
    args.SetAt("NewProtocol", protocol);
    if (!SoapAction(conn, "GetSpecificPortMappingEntry", args, answers, pProgress, sErr))
        return false;
    mapping.SetFromAnswers(answers);
    if (mapping.m_nExternalPort == 0)
        mapping.m_nExternalPort = externalPort;
    return true;
}

bool UpnpService::GetGenericPortMappingEntry(NerHttpConnection& conn, uint32_t index,
                                             UpnpPortMapping& mapping, ICopyProgress* pProgress,
                                             CStringW& sErr) const {
    ArgMap args(17), answers(17);
    args.SetAt("NewPortMappingIndex", Decimal(index));
    if (!SoapAction(conn, "GetGenericPortMappingEntry", args, answers, pProgress, sErr))
        return false;
    mapping.SetFromAnswers(answers);
    return true;
}

bool UpnpService::GetAllPortMappings(NerHttpConnection& conn, CNerList<UpnpPortMapping>& mappings,
                                     ICopyProgress* pProgress, CStringW& sErr) const {
    for (uint32_t index = 0; index < kKrUpnpMaxMappings; ++index) {
        DWORD eStop = 0;
        if (pProgress != nullptr && pProgress->CheckStop(eStop, sErr))
            return false;
        UpnpPortMapping mapping;
        if (!GetGenericPortMappingEntry(conn, index, mapping, pProgress, sErr))
            return true;
        mappings.AddTail(mapping);
    }
    sErr.Format(u"the gateway lists more than %u port mappings; the first %u are used",
                static_cast<unsigned>(kKrUpnpMaxMappings), static_cast<unsigned>(kKrUpnpMaxMappings));
    if (pProgress != nullptr)
        pProgress->Message(0, sErr);
    return true;
}

} // namespace NER
