// The URL helpers: typed locations to canonical URLs and back, and the parts of a URL.
#include "krfilesys/core/KrUrl.h"

#include "portable/net/ner-url.h"
#include "portable/system/ner-pathvars.h"

namespace NER {

namespace {

KrUrlServiceHosts& Hosts() {
    static KrUrlServiceHosts hosts;
    return hosts;
}

// When the text begins with scheme + host (letter case ignored), the new scheme, the host as
// the setting writes it and the rest as typed.
bool ReplaceServiceScheme(const CStringW& sPath, const char16_t* scheme, const CStringW& sHost,
                          const char16_t* newScheme, CStringW& sOut) {
    if (sHost.IsEmpty())
        return false;
    CStringW prefix(scheme);
    prefix += sHost;
    if (!sPath.StartsWithNoCase(prefix))
        return false;
    sOut = newScheme;
    sOut += sHost;
    sOut += sPath.Mid(prefix.GetLength());
    return true;
}

} // namespace

const KrUrlServiceHosts& KrGetUrlServiceHosts() {
    return Hosts();
}

void KrSetUrlServiceHosts(const KrUrlServiceHosts& hosts) {
    Hosts() = hosts;
}

CStringW KrPathToUrl(const CStringW& sPath) {
    const KrUrlServiceHosts& hosts = Hosts();
    const int n = sPath.GetLength();
    // "//server/share" and "//=COMPUTER/..." are how KrUrlToLocalPath shows a share and a
    // computer-bound path: typed back, they name that share or path again, not a local folder
    // "/server/share" (a path that begins with exactly two slashes is no other path of Linux's).
    if (n >= 3 && sPath[0] == u'/' && sPath[1] == u'/' && sPath[2] != u'/') {
        CStringW network = u"\\\\";
        network += sPath.Mid(2);
        return KrPathToUrl(network);
    }
    CStringW url;
    if (n >= 2 && (sPath[1] == u':' || sPath[0] == u'=' || sPath[0] == u'~')) {
        url = u"file:///";
        url += sPath;
    } else if (sPath.StartsWith(u"\\\\=")) {
        url = u"file:";
        url += sPath;
    } else if (sPath.StartsWith(u"\\\\")) {
        url = u"smb://";
        url += sPath.Mid(2);
    } else if (sPath.StartsWithNoCase(u"wm:") && !(n > 3 && (sPath[3] == u'/' || sPath[3] == u'\\'))) {
        url = u"wm://";
        url += sPath.Mid(3);
    } else if (sPath.StartsWith(u"/")) {
        // A path of this system: "\" is a character of its names, no separator.
        return u"file://" + sPath;
    } else if (ReplaceServiceScheme(sPath, u"http://", hosts.sS3Endpoint, u"s3://", url) ||
               ReplaceServiceScheme(sPath, u"https://", hosts.sS3Endpoint, u"s3s://", url) ||
               ReplaceServiceScheme(sPath, u"http://", hosts.sCloudDriveWeb, u"acd://", url) ||
               ReplaceServiceScheme(sPath, u"https://", hosts.sCloudDriveWeb, u"acds://", url) ||
               ReplaceServiceScheme(sPath, u"https://", hosts.sOneDriveDocs, u"sds://", url)) {
        // the scheme is replaced
    } else if (sPath.StartsWithNoCase(u"sd://")) {
        url = u"sds://";
        url += sPath.Mid(5);
    } else {
        url = sPath;
    }
    url.ReplaceChar(u'\\', u'/');
    return url;
}

CStringW KrUrlToLocalPath(const CStringW& sUrl) {
    // A local path is the POSIX path itself: its "/" separators stay, and a "\" in it is a
    // character of a name.
    CStringW rest;
    if (NerStripPrefixNoCase(sUrl, u"file:///=", rest))
        return CStringW(u"=") + rest;
    if (NerStripPrefixNoCase(sUrl, u"file://=", rest))
        return CStringW(u"//=") + rest;
    if (NerStripPrefixNoCase(sUrl, u"file://", rest) && rest.StartsWith(u"/"))
        return rest;
    if (NerStripPrefixNoCase(sUrl, u"smb://", rest))
        return CStringW(u"//") + rest;
    return sUrl;
}

CStringW KrExpandPathToUrl(const CStringW& sPath, bool bToUrl) {
    CStringW s(sPath);
    NerExpandPathVariables(s);
    return bToUrl ? KrPathToUrl(s) : s;
}

CStringW KrUrlGetHost(const CStringW& sUrl) {
    const int sep = sUrl.Find(u"://");
    const CStringW rest = sep >= 0 ? sUrl.Mid(sep + 3) : sUrl;
    const int slash = rest.FindChar(u'/');
    return slash >= 0 ? rest.Left(slash) : rest;
}

void KrUrlSplitHost(const CStringW& sUrl, CStringW& sUser, CStringW& sServer) {
    const CStringW host = KrUrlGetHost(sUrl);
    const int at = host.ReverseFind(u'@');
    sServer = at >= 0 ? host.Mid(at + 1) : host;
    if (at < 0) {
        sUser.Empty();
        return;
    }
    const CStringW userPart = host.Left(at);
    const int colon = userPart.FindChar(u':');
    sUser = NerUrlDecodeUserInfo(colon >= 0 ? userPart.Left(colon) : userPart);
}

CStringW KrUrlGetPrefix(const CStringW& sUrl) {
    const int sep = sUrl.Find(u"://");
    return sep >= 0 ? sUrl.Left(sep + 3) : CStringW();
}

CStringW KrUrlGetPath(const CStringW& sUrl) {
    const int sep = sUrl.Find(u"://");
    const int slash = sUrl.FindChar(u'/', sep >= 0 ? sep + 3 : 3);
    return slash >= 0 ? sUrl.Mid(slash) : CStringW();
}

bool KrUrlNamesNoServer(const CStringW& sUrl) {
    if (sUrl.IsEmpty())
        return true;
    if (!KrUrlGetPath(sUrl).IsEmpty())
        return false;
    return KrUrlGetHost(sUrl).IsEmpty();
}

bool KrUrlIsAboveServer(const CStringW& sUrl) {
    if (sUrl.IsEmpty())
        return true;
    if (!KrUrlGetPath(sUrl).IsEmpty())
        return false;
    const CStringW host = KrUrlGetHost(sUrl);
    const CStringW suffix(u".korvelan");
    if (host.EndsWithNoCase(suffix))
        return host.Left(host.GetLength() - suffix.GetLength()).FindChar(u'.') < 0;
    return host.IsEmpty();
}

} // namespace NER
