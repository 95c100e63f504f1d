// Drive discovery of the Microsoft sign-in and its service-choice page.
#include "krfilesys/onedrive/OneDriveDiscovery.h"

#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/onedrive/OneDriveItems.h"
#include "portable/formats/ner-html.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-httptxn.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// "host" or "host:port" of an https URL; the port only when the URL names one.
CStringA HostOf(const CStringA& sUrl, bool& bOk) {
    CNerUrl url;
    bOk = url.Parse(NerUtf8ToWide(sUrl).GetString()) && url.GetHostNameLength() > 0;
    if (!bOk)
        return CStringA();
    CStringA host = NerWideToUtf8(CStringW(url.GetHostName()));
    const int at = sUrl.Find(host);
    if (at >= 0 && at + host.GetLength() < sUrl.GetLength() && sUrl[at + host.GetLength()] == ':')
        host.AppendFormat(":%d", static_cast<int>(url.GetPort()));
    return host;
}

bool Exchange(NerHttpConnection& conn, const CStringA& sUri, const CStringA& sToken, CStringA& sBody,
              DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = sUri;
    txn.m_sReqHeadersA = "Authorization: Bearer " + sToken + "\r\n";
    txn.m_bFollowRedirects = false;
    CNerInternetHandle handle;
    if (!conn.SendRecv(handle, txn, eErr, sErr))
        return false;
    sBody = txn.m_sRespBodyA;
    return true;
}

} // namespace

bool OneDriveDiscoverDrives(const CStringA& sAccessToken, bool bUseProxy,
                            CNerList<OneDriveServiceInfo>& services, ICopyProgress* pProgress, DWORD& eErr,
                            CStringW& sErr) {
    NerHttpConnParams params;
    bool ok = false;
    const CStringA graph = KrServiceDefaultA(kKrMsGraphHost);
    const int colon = graph.FindChar(':');
    params.m_sHostA = colon < 0 ? graph : graph.Left(colon);
    params.m_nPort = colon < 0 ? 443 : atoi(graph.Mid(colon + 1).GetString());
    params.m_bHttps = true;
    params.m_bUseProxy = bUseProxy;
    NerHttpConnection conn;
    if (!conn.Connect(params, pProgress, eErr, sErr))
        return false;
    const size_t before = services.GetCount();
    CStringA body;
    if (Exchange(conn, "/v1.0/me/drives", sAccessToken, body, eErr, sErr)) {
        CNerList<OneDriveDriveInfo> drives;
        CNerStreamPtr s;
        NerOpenStringReadStream(&body, s);
        if (OneDriveDriveListReader(drives, *s, eErr, sErr)) {
            for (POSITION p = drives.GetHeadPosition(); p != nullptr;) {
                const OneDriveDriveInfo& d = drives.GetNext(p);
                const CStringA host = HostOf(NerWideToUtf8(d.webUrl), ok);
                if (!ok)
                    continue;
                OneDriveServiceInfo& info = services.GetAt(services.AddTail());
                info.capability = "MyFiles";
                info.accountType = d.driveType.CompareNoCase(u"business") == 0 ? 2 : 1;
                info.endpointUri = "msdrive://" + host + "/_api/v2.0/me";
                info.serviceName = "SharePoint/O365 Personal Drive";
                info.apiVersion = "v2.0";
            }
        }
    }
    if (Exchange(conn, "/v1.0/sites/root/sharepointIds/siteUrl", sAccessToken, body, eErr, sErr)) {
        CStringA site;
        CNerStreamPtr s;
        NerOpenStringReadStream(&body, s);
        if (OneDriveTextValueReader(site, *s, eErr, sErr) && !site.IsEmpty()) {
            if (site.Left(8).CompareNoCase("https://") == 0)
                site = site.Mid(8);
            while (site.EndsWith("/"))
                site = site.Left(site.GetLength() - 1);
            OneDriveServiceInfo& info = services.GetAt(services.AddTail());
            info.capability = "RootSite";
            info.accountType = 2;
            info.apiVersion = "v1.0";
            info.serviceName = "SharePoint/O365 Root Site";
            info.endpointUri = "msdrive://" + site + "/_api/v1.0/drive";
        }
    }
    if (services.GetCount() == before) {
        OneDriveServiceInfo& info = services.GetAt(services.AddTail());
        info.capability = "MyFiles";
        info.accountType = 1;
        info.apiVersion = "v2.0";
        info.serviceName = "OneDrive Personal";
        info.endpointUri = "msdrive://" + KrServiceDefaultA(kKrOneDrivePersonalHost) + "/v1.0/drive";
    }
    conn.Close(true);
    return true;
}

CStringA OneDriveServicePage(const CNerList<OneDriveServiceInfo>& services) {
    CStringA page = "<h1>Select Service to Use</h1>\n<p><table border=1>\n"
                    "<tr><td>Service</td><td>Kr URL</td><td>EndPoint</td></tr>";
    for (POSITION p = services.GetHeadPosition(); p != nullptr;) {
        const OneDriveServiceInfo& s = services.GetNext(p);
        const CStringA link = "/choose_service?krurl=" + NerFormEncode(s.endpointUri) +
                              "&endpoint=" + NerFormEncode(s.endpointUri);
        const CStringA label = s.serviceName + " " + s.capability + " " + s.apiVersion;
        const CStringA cell = NerHtmlEscapeA(s.endpointUri);
        page += "<tr><td><a href='" + NerHtmlEscapeA(link) + "'>" + NerHtmlEscapeA(label) + "</a></td><td>" +
                cell + "</td><td>" + cell + "</td></tr>\n";
    }
    return page + "</table>";
}

} // namespace NER
