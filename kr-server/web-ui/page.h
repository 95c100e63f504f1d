// The web UI's page sender and its helpers. Every page is a template file of the template
// folder (the resources folder's "html-templates"); a variable is marked in the file by the
// comment "<!-- name -->" and replaced at send time by its value, which the route has already
// made safe (KrHtmlEscape for every text that comes from a request, an account, a setting or a
// file name).
//
// A page (a file ending ".html") holds only its own part; the sender puts it inside the one
// layout of the folder, "layout.html" (doctype, head, header with the navigation, closing lines),
// so that every page shares it. The page file's first line names its title, the rest is its
// content:
//     <!-- title: Users -->
// The layout carries "<!-- page-title -->" where the title goes and, after it, "<!-- page-content
// -->" where the content goes; both are put in before the variables are filled, so a variable
// works in the layout and in the page alike. A missing or unreadable layout answers as a missing
// page does; a page without its title line or a layout without both markers answers 500; the
// layout is never sent on its own.
//
// The sender adds the content type and caching by the file's ending, the cookie a route asks for,
// and "Connection: close" for the restart page.
//
// A POST is served only when its "Origin" (or, without one, its "Referer") names this server's
// own host and port, as the request's "Host" gives them: a browser attaches the credentials it
// holds for the server to a form that another site posts, so a post that names another site is
// refused. A request with neither header (a script) goes through.
//
// Threads: pure functions over the caller's records; the send writes to the caller's socket.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerServerTxn;
class NerSocket;

// The variables of one page: UTF-8 name to UTF-8 value, put into the page as they are.
using KrWebUiPageVars = std::map<std::string, std::string>;

// The version text every page shows.
CStringA KrWebUiServerVersion();

// "&" first, then "'", "\"", "<" and ">" as entities, over the UTF-8 form.
CStringA KrHtmlEscape(const CStringW& text);
CStringA KrHtmlEscapeUtf8(const CStringA& text);

// <input type="t" name="n" value="v" size="s" maxlength="m" readonly="readonly" extra>; size and
// maxlength only when 0 or more. Nothing is escaped here: the caller passes escaped texts.
CStringA KrWebUiInputField(const CStringA& type, const CStringA& name, const CStringA& value,
                           const CStringA& extra, int size, int maxLength, bool readOnly);
CStringA KrWebUiSimpleInputField(const CStringA& type, const CStringA& name, const CStringA& value);

// Now plus the hours, in seconds since 1970.
int64_t KrUnixTimeInHours(int hours);

// Every "<!-- name -->" of a variable replaced by its value, left to right; a value put in is not
// searched again.
CStringA KrWebUiFillTemplate(const CStringA& text, const KrWebUiPageVars& vars);

// The layout with the page file's title and content put in; false when the page file does not
// start with its title line or the layout lacks either marker (see the file comment).
bool KrWebUiPutInLayout(const CStringA& layout, const CStringA& pageFile, CStringA& whole);

// The content type and caching lines by the path's ending (case-sensitive); none for others.
CStringA KrWebUiTypeHeaders(const CStringA& pagePath);

// The "Set-Cookie" line the variables ask for at the time given; empty when the cookie text is
// empty or 4000 characters or more. False when the expiry cannot be formatted.
bool KrWebUiCookieLine(const KrWebUiPageVars& vars, int64_t now, CStringA& line);

// Sends the page (or any file of the template folder) with status 200; see the file comment.
bool KrWebUiSendPage(NerServerTxn& txn, const CStringW& templateFolder, const CStringA& pagePath,
                     const CStringA& downloadName, bool missingPage, KrWebUiPageVars& vars, NerSocket& sock,
                     DWORD& eErr, CStringW& sErr);

// The error page with the message (escaped here) and a link back to "/<back>".
bool KrWebUiErrorPage(NerServerTxn& txn, const CStringW& templateFolder, const CStringW& message,
                      const CStringA& backPage, NerSocket& sock, DWORD& eErr, CStringW& sErr);

// The authority ("host[:port]") of an absolute http or https URL, lower-cased; empty when the
// text is none.
CStringA KrWebUiUrlAuthority(const CStringA& url);
// A POST may be served: its Origin, else its Referer, names the request's own Host, and that
// Host carries the listening port (or the scheme's default port when it names none).
bool KrWebUiSameOriginPost(const NerServerTxn& txn, int listenPort);

} // namespace NER

using NER::KrHtmlEscape;
using NER::KrHtmlEscapeUtf8;
using NER::KrUnixTimeInHours;
using NER::KrWebUiCookieLine;
using NER::KrWebUiErrorPage;
using NER::KrWebUiFillTemplate;
using NER::KrWebUiInputField;
using NER::KrWebUiPageVars;
using NER::KrWebUiPutInLayout;
using NER::KrWebUiSameOriginPost;
using NER::KrWebUiSendPage;
using NER::KrWebUiServerVersion;
using NER::KrWebUiSimpleInputField;
using NER::KrWebUiTypeHeaders;
using NER::KrWebUiUrlAuthority;
