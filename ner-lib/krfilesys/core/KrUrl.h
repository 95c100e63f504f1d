// The URL helpers of the file-system layer: every folder side, bookmark and account is a URL
// "scheme://host/path", while users type plain locations. KrPathToUrl turns a typed location
// (a POSIX path, a portable-volume name "=Name", a "~" path, a network share, a service URL)
// into the canonical URL; KrUrlToLocalPath turns a local URL back into its path; the other
// helpers cut a URL into its prefix, host and path. All are pure functions on wide strings
// that never fail: a text no rule fits comes back as it was, or an empty part comes back.
//
// The host names of the services whose web URLs become backend URLs (the Amazon S3 endpoint, the
// Amazon cloud drive's web host, the OneDrive documents host) are settings; their defaults are
// the services' public names.
//
// Threads: the service hosts are set at start-up before other threads run (KrSetUrlServiceHosts)
// and only read afterwards; every helper may run on any thread.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

struct KrUrlServiceHosts {
    CStringW sS3Endpoint = u"s3.amazonaws.com";
    CStringW sCloudDriveWeb = u"www.amazon.com";
    CStringW sOneDriveDocs = u"d.docs.live.net";
};

// The hosts the rules use now, and their replacement (tests and the program's settings).
const KrUrlServiceHosts& KrGetUrlServiceHosts();
void KrSetUrlServiceHosts(const KrUrlServiceHosts& hosts);

// The canonical URL of a typed location; every "\" of the result becomes "/", except in a path
// that begins with "/": a path of this system, where "\" is a character of a name.
CStringW KrPathToUrl(const CStringW& sPath);
// The local path of a file:// URL (a POSIX path, "=Name/..." or "//=COMPUTER/...") and the
// "//server/share" form of an smb:// URL; any other text unchanged.
CStringW KrUrlToLocalPath(const CStringW& sUrl);
// The location with its path variables expanded, then, when bToUrl is set, made a URL.
CStringW KrExpandPathToUrl(const CStringW& sPath, bool bToUrl);
// The text between the first "://" and the next "/" (user and port included); the whole text
// up to its first "/" when there is no "://".
CStringW KrUrlGetHost(const CStringW& sUrl);
// The host part of KrUrlGetHost cut at its last "@": the user before it (without a password
// after its first ":", percent-escapes decoded; empty when there is no "@") and the server (host
// and port) after it.
void KrUrlSplitHost(const CStringW& sUrl, CStringW& sUser, CStringW& sServer);
// The text up to and including the first "://"; empty when there is none.
CStringW KrUrlGetPrefix(const CStringW& sUrl);
// The text from the first "/" after the "://" on; empty when there is none.
CStringW KrUrlGetPath(const CStringW& sUrl);
// True when the URL names neither a host nor a path.
bool KrUrlNamesNoServer(const CStringW& sUrl);
// True when the URL names no single server: nothing, a bare scheme, or an account pseudo-host
// "NAME.korvelan" (not one of its computers, "PC.NAME.korvelan").
bool KrUrlIsAboveServer(const CStringW& sUrl);

} // namespace NER

using NER::KrExpandPathToUrl;
using NER::KrGetUrlServiceHosts;
using NER::KrPathToUrl;
using NER::KrSetUrlServiceHosts;
using NER::KrUrlGetHost;
using NER::KrUrlGetPath;
using NER::KrUrlGetPrefix;
using NER::KrUrlIsAboveServer;
using NER::KrUrlNamesNoServer;
using NER::KrUrlServiceHosts;
using NER::KrUrlSplitHost;
using NER::KrUrlToLocalPath;
