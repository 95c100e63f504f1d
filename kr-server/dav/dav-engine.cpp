/*
 * Answers one WebDAV request on a connection. WebDav builds a request record from the transaction,
 * maps its path, reads and parses an XML body, looks the target up in the session's file system,
 * tests the preconditions and then hands over to one Do method. What the request needs travels in
 * a Call on WebDav's stack, and the handlers send their reply through it. Handlers that change
 * files draw on the guards ReadOnly, CheckWritePath and LockedAnswer before they touch anything.
 * Locks outlive the request: they sit in the table that NerDavLocks returns, under keys made from
 * the context and the path.
 */
#include "kr-server/dav/dav-engine.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kr-server/core/server-response.h"
#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrTransfer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-expat.h"
#include "portable/http/ner-mime-type.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Copies by length and not up to the first NUL, so zero bytes inside a body survive the change of
// type. A below goes the other way and casts the size to int.
std::string S(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
CStringA A(const std::string& s) {
    CStringA out;
    out.Append(s.data(), static_cast<int>(s.size()));
    return out;
}
std::string U8(const CStringW& s) {
    return S(NerWideToUtf8(s));
}

// A link counts as a folder here whatever it points to, so GET on a link lists it and COPY of a
// link is refused like a collection. The delete code tests m_bLink first, because there the two
// must be told apart.
bool FolderLike(const NerFileInfo& info) {
    return info.m_bFolder || info.m_bLink;
}

// Changes ASCII letters alone: bytes of UTF-8 sequences pass through untouched and the locale has
// no say, which suits host names, XML element names and header words.
std::string Lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

bool EqNoCase(const std::string& a, const char* b) {
    return Lower(a) == Lower(b);
}

// "host[:port]" (a bracketed IPv6 host included) as the lower-case host and the port, the
// default port where none is written; false for an authority that names no host or a bad port.
bool SplitAuthority(const std::string& authority, int defaultPort, std::string& host, int& port) {
    // Drops user information first: "user@srv:8080" goes on as "srv:8080". The last '@' counts.
    std::string text = authority;
    const size_t at = text.rfind('@');
    if (at != std::string::npos)
        text = text.substr(at + 1);
    std::string portText;
    // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives the host
    // "[::1]", brackets kept, and the port text "8080". After the bracket nothing but a colon may
    // follow.
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return false;
        portText = rest.empty() ? std::string() : rest.substr(1);
    } else {
        // With no colon, find returns npos and substr takes the whole text. "srv:" leaves the port
        // text empty and so gets the default port.
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        portText = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    }
    // Five digits are enough for a valid port and keep the sum below from overflowing: the largest
    // value is 99999, which the range check then refuses.
    if (host.empty() || portText.size() > 5)
        return false;
    port = defaultPort;
    if (!portText.empty()) {
        port = 0;
        for (const char c : portText) {
            if (c < '0' || c > '9')
                return false;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return false;
    }
    // Host names compare without regard to case, so the caller can use a plain ==.
    host = Lower(host);
    return true;
}

// Whether an absolute destination ("scheme://authority/...") names the server the request came
// to, as its Host header names it: a COPY or MOVE elsewhere is not this server's to make.
bool DestinationOnThisServer(const std::string& scheme, const std::string& authority,
                             const CStringA& hostHeader) {
    const int defaultPort = scheme == "https" ? 443 : 80;
    std::string destHost, ownHost;
    int destPort = 0, ownPort = 0;
    return !hostHeader.IsEmpty() && SplitAuthority(authority, defaultPort, destHost, destPort) &&
           SplitAuthority(S(hostHeader), defaultPort, ownHost, ownPort) && destHost == ownHost &&
           destPort == ownPort;
}

int64_t Now() {
    return static_cast<int64_t>(::time(nullptr));
}

// A time of 0 stands for "not known" and gives an empty string, as does a time that cannot be
// formatted. Callers put the result straight into a table cell or property, which then stays
// empty.
std::string HttpDate(uint32_t t) {
    CStringA out;
    CStringW err;
    if (t == 0 || !NerFormatHttpDate(t, out, err))
        return std::string();
    return S(out);
}

// Adapter between the XML parser and NerDavBodyParser. It splits namespace and name, gathers text,
// and hands text over just before the next tag, so the owner sees start, text and end in document
// order.
class BodyReader : public CExpatParserT<BodyReader> {
public:
    explicit BodyReader(NerDavBodyParser& owner) : m_owner(owner) {}
    // The parser hands over "namespace!name", or the bare name outside any namespace: such a
    // name is read as DAV:'s, for the clients that leave the namespace out.
    void OnStartElement(const char* name, const char**) {
        // Text gathered so far belongs to the element before this tag, so it has to go out before
        // the owner learns the new name.
        Flush();
        const char* bang = std::strrchr(name, '!');
        m_owner.OnStartElement(bang == nullptr ? name : bang + 1,
                               bang == nullptr ? std::string("DAV:") : std::string(name, bang));
    }
    void OnEndElement(const char* name) {
        Flush();
        const char* bang = std::strrchr(name, '!');
        m_owner.OnEndElement(bang == nullptr ? name : bang + 1);
    }
    // Expat may deliver one run of text in several pieces, so they are joined here until the next
    // tag flushes them.
    void OnText(const CStringA& text) { m_owner.m_sText += S(text); }

private:
    // Passes the gathered text on once and empties the buffer. Without the clearing, the same text
    // would be delivered again at the next tag.
    void Flush() {
        if (!m_owner.m_sText.empty()) {
            m_owner.OnElementText(m_owner.m_sText);
            m_owner.m_sText.clear();
        }
    }
    NerDavBodyParser& m_owner;
};

// The names WriteProps adds when a client asks for allprop or propname. The quota properties are
// not among them and have to be asked for by name. A name added here also needs a branch in
// WriteProps, or it is answered as 404.
const char* const kLiveProps[] = {"resourcetype",   "creationdate",  "getcontentlength",   "getlastmodified",
                                  "getcontenttype", "lockdiscovery", "win32fileattributes"};

// The two lists go into the Allow and Public headers of DoOptions, and the short one also into the
// 405 reply of a read-only context. They are text only; what is really refused is decided by
// Call::ReadOnly in the handlers.
const char* const kAllMethods =
    "OPTIONS,GET,HEAD,PUT,POST,DELETE,PROPFIND,PROPPATCH,COPY,MOVE,MKCOL,LOCK,UNLOCK";
const char* const kReadMethods = "OPTIONS,GET,HEAD,PROPFIND";

// Returns two hex digits per byte, so 16 bytes give 32 characters. getrandom may return fewer
// bytes than asked or be interrupted, so the loop goes on from where it stopped until the buffer
// is full.
std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n <= 0)
            continue;
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

} // namespace

// --- request record and helpers ---------------------------------------------------------------

const CStringA& NerDavRequestInfo::Value(uint32_t flag) const {
    // Finds the slot from the flag's bit: flag 1 is slot 0, flag 8 is slot 3. A value that is not
    // one of the twelve single bits ends at index 12 and gets the static empty string, which
    // exists so that a reference can be returned. A header that was not sent also reads as empty;
    // Has tells the two apart.
    int index = 0;
    while (index < 12 && (1u << index) != flag)
        ++index;
    static const CStringA none;
    return index < 12 ? m_sHeaders[index] : none;
}

std::string NerDavXmlEscape(const std::string& text) {
    return S(NerHtmlEscapeA(A(text)));
}

// Builds a random UUID of version 4 as a URN.
std::string NerDavNewLockToken() {
    std::string hex = RandomHex(16);
    // Position 12 is the version digit. Position 16 keeps its two low random bits and gets the
    // variant bits on top: 'f' is 15, 15 & 3 is 3, so it becomes 'b'; '4' becomes '8'. The cuts
    // below then give groups of 8, 4, 4, 4 and 12 digits.
    hex[12] = '4';
    static const char kVariant[] = "89ab";
    hex[16] = kVariant[std::strtol(hex.substr(16, 1).c_str(), nullptr, 16) & 3];
    return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// Turns the raw request URI into a path, or refuses it with a text in sErr. The path is written on
// success alone. Decoding is done once and the checks run on the decoded bytes, so an escaped
// "%2e%2e" is caught just like "..".
bool NerDavDecodeRequestPath(const CStringA& uri, CStringW& path, CStringW& sErr) {
    std::string raw = S(uri);
    // The query is cut off before decoding, so an escaped "%3F" stays part of the name:
    // "/a%3Fb?x=1" becomes "/a?b".
    const size_t query = raw.find('?');
    if (query != std::string::npos)
        raw.resize(query);
    std::string bytes;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands. At the end of the text the
        // length test stops the look ahead, so "/a%4" stays "/a%4".
        if (raw[i] == '%' && i + 2 < raw.size() + 0 &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            bytes += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            bytes += raw[i];
        }
    }
    // Bytes and not characters are tested. UTF-8 continuation bytes are 0x80 and above, so they
    // cannot be mistaken for control characters. "%00" is refused here too, before it could cut a
    // name short further down.
    for (unsigned char ch : bytes) {
        if (ch < 0x20 || ch == 0x7F) {
            sErr = u"Control character not allowed in path";
            return false;
        }
    }
    if (bytes.find('\\') != std::string::npos) {
        sErr = u"\\ not allowed in path";
        return false;
    }
    CStringW wide;
    if (!NerNarrowToWideEx(true, A(bytes), wide, sErr)) {
        sErr = u"Path is not UTF-8";
        return false;
    }
    // Walks the parts between slashes and refuses a part that is exactly "." or "..", while "..a"
    // or "a..b" are ordinary names. An escaped "%2F" has become a slash by now and separates parts
    // like the others. Empty parts are let through.
    size_t start = 0;
    const std::string text = bytes;
    bool bad = text.empty() || text[0] != '/';
    while (!bad && start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "." || part == "..")
            bad = true;
        start = end + 1;
    }
    if (bad) {
        sErr = u"Path does not start with '/' or contains . or .. : " + wide;
        return false;
    }
    path = wide;
    return true;
}

// --- the body parser --------------------------------------------------------------------------

NerDavBodyParser::NerDavBodyParser() = default;

// The parser owns its entities, including one DoPropfind adds by hand. An entity whose end tag
// never came is still in m_pCurrent and in no list, so it is deleted apart; the search keeps one
// that is in the list from being deleted twice.
NerDavBodyParser::~NerDavBodyParser() {
    if (m_pCurrent != nullptr &&
        std::find(m_entities.begin(), m_entities.end(), m_pCurrent) == m_entities.end())
        delete m_pCurrent;
    for (NerDavBodyEntity* entity : m_entities)
        delete entity;
}

// Fills m_entities and m_nBodyKind through the callbacks. Two kinds of failure come back as false:
// XML that does not parse, and well-formed XML whose elements stand in the wrong place.
bool NerDavBodyParser::Parse(const CStringA& body, CStringW& sErr) {
    BodyReader reader(*this);
    if (!reader.Create(0)) {
        sErr = u"cannot create the XML parser";
        return false;
    }
    CStringW parseErr;
    const bool ok = reader.Parse(body, parseErr, true);
    if (!ok) {
        // When the callbacks had already found a misplaced element, their text explains more than
        // the parser's, so it is used; otherwise sErr is left empty.
        sErr = m_bError ? m_sError : CStringW();
        return false;
    }
    if (m_bError) {
        sErr = m_sError;
        return false;
    }
    // An entity still open at the end belongs to no list; the destructor frees it.
    return true;
}

// A small state machine. m_nBodyKind is the root element seen, m_pCurrent the entity being filled,
// m_sPending the property still waiting for its text. After the first error the later events are
// ignored, so m_sError keeps the first cause.
void NerDavBodyParser::OnStartElement(const char* name, const std::string& ns) {
    if (m_bError)
        return;
    const std::string n = Lower(name);
    auto fail = [&](const std::string& text) {
        m_bError = true;
        m_sError = NerUtf8ToWide(A(text));
    };
    // Assumes that m_pCurrent is null, because it overwrites the pointer without freeing it. The
    // branches below that call it have checked this first.
    auto begin = [&](int kind) {
        m_pCurrent = new NerDavBodyEntity;
        m_pCurrent->m_nKind = kind;
    };
    // The body kind is set once, and the test for kNone refuses a second root kind inside the
    // first, such as a lockinfo within a propfind.
    if (n == "propfind") {
        if (m_pCurrent != nullptr || m_nBodyKind != kNone)
            return fail("misplaced 'propfind' element");
        m_nBodyKind = kPropfind;
    } else if (n == "propertyupdate") {
        if (m_pCurrent != nullptr || m_nBodyKind != kNone)
            return fail("misplaced 'propertyupdate' element");
        m_nBodyKind = kPropertyUpdate;
    } else if (n == "lockinfo") {
        if (m_pCurrent != nullptr || m_nBodyKind != kNone)
            return fail("misplaced 'lockinfo' element");
        begin(NerDavBodyEntity::kLockinfo);
        m_nBodyKind = kLockinfoBody;
    } else if (n == "propertybehavior" || n == "keepalive") {
    } else if (n == "prop") {
        // Inside set or remove, prop is a mere wrapper and the open entity goes on. Inside
        // propfind it opens an entity of its own.
        if (m_pCurrent != nullptr) {
            if (m_nBodyKind != kPropertyUpdate || (m_pCurrent->m_nKind != NerDavBodyEntity::kSet &&
                                                   m_pCurrent->m_nKind != NerDavBodyEntity::kRemove))
                return fail("misplaced 'prop' element, should be inside of 'proppatch'");
        } else {
            if (m_nBodyKind != kPropfind)
                return fail("misplaced 'prop' element, should be inside of 'propfind'");
            begin(NerDavBodyEntity::kProp);
        }
    } else if (n == "allprop" || n == "propname") {
        if (m_nBodyKind != kPropfind || m_pCurrent != nullptr)
            return fail("misplaced '" + n + "' element");
        begin(n == "allprop" ? NerDavBodyEntity::kAllprop : NerDavBodyEntity::kPropname);
    } else if (n == "set" || n == "remove") {
        if (m_nBodyKind != kPropertyUpdate || m_pCurrent != nullptr)
            return fail("misplaced '" + n + "' element");
        begin(n == "set" ? NerDavBodyEntity::kSet : NerDavBodyEntity::kRemove);
    } else if (n == "exclusive" || n == "shared" || n == "write") {
        if (m_pCurrent == nullptr || m_pCurrent->m_nKind != NerDavBodyEntity::kLockinfo)
            return fail("misplaced '" + n + "' element");
        // The element's own name is the value: "exclusive" inside lockscope gives lockscope =
        // "exclusive", and "write" gives locktype = "write".
        m_pCurrent->m_props[n == "write" ? "locktype" : "lockscope"] = n;
        // The enclosing lockscope or locktype was pending. Dropping it keeps later text, even mere
        // white space, from being stored over the value just set.
        m_sPending.clear();
    } else if (n == "href" && m_pCurrent != nullptr && m_pCurrent->m_nKind == NerDavBodyEntity::kLockinfo &&
               m_sPending == "owner") {
    } else if (n == "href") {
    } else if (m_pCurrent != nullptr) {
        // Inside an entity, a name not handled above is taken as a property and waits for its text
        // or end tag. The href branches leave the pending name alone, so an owner element with an
        // href directly inside stores the text of the href as the owner.
        m_sPending = n;
        m_sPendingNs = ns;
    } else {
        fail("unrecognized element '" + std::string(name) + "'");
    }
}

// Closes entities and records properties without text. The end tags of set and remove find nothing
// to do once the prop inside them has ended the entity, so a second prop in the same set is
// refused as misplaced.
void NerDavBodyParser::OnEndElement(const char* name) {
    if (m_bError)
        return;
    const std::string n = Lower(name);
    if (n == "prop" || n == "allprop" || n == "propname" || n == "lockinfo") {
        if (m_pCurrent != nullptr && (n != "prop" || m_pCurrent->m_nKind == NerDavBodyEntity::kProp)) {
            m_entities.push_back(m_pCurrent);
            m_pCurrent = nullptr;
        } else if (m_pCurrent != nullptr && n == "prop") {
            // The prop inside set or remove ends the entity.
            m_entities.push_back(m_pCurrent);
            m_pCurrent = nullptr;
        }
        m_sPending.clear();
        return;
    }
    // A name still pending here had no text, as in a propfind that just lists names. It is
    // recorded with an empty value; emplace leaves a value that is already there untouched.
    if (m_pCurrent != nullptr && !m_sPending.empty()) {
        m_pCurrent->m_props.emplace(m_sPending, std::string());
        m_pCurrent->m_namespaces.emplace(m_sPending, m_sPendingNs);
        m_sPending.clear();
    }
}

// Stores the first run of text for the pending property and forgets the name, so later text is not
// stored over it and the end tag adds nothing. Text outside a property, such as the line breaks
// between elements, finds no pending name and is dropped.
void NerDavBodyParser::OnElementText(const std::string& text) {
    if (m_bError || m_pCurrent == nullptr || m_sPending.empty())
        return;
    m_pCurrent->m_props[m_sPending] = text;
    m_pCurrent->m_namespaces[m_sPending] = m_sPendingNs;
    m_sPending.clear();
}

// --- the engine -------------------------------------------------------------------------------

struct NerWebDavServer::Call {
    // One request's state, filled in WebDav by a brace list without names, so the order of the
    // data members here must match that list. The references point to WebDav's arguments and
    // locals, so a Call must not outlive that function.
    NerServerTxn& txn;
    NerDavContext& ctx;
    NerSocket& sock;
    DWORD& eErr;
    CStringW& sErr;
    NerDavRequestInfo& req;
    NerDavBodyParser& body;
    NerFileInfo info;
    // True when the target does not exist. That is no error by itself, since PUT, MKCOL and LOCK
    // create names; info is then not filled with a real item.
    bool missing = false;
    // The path part of the Destination header, set for COPY and MOVE alone and not yet mapped to
    // the file system.
    CStringW destination;

    KrFileSys* FS() const { return ctx.m_pFS.Get(); }
    bool Send(int32_t status, const CStringW& text, const CStringA& headers = CStringA()) {
        return NerServerSendResponse(txn, status, text, headers, sock, eErr, sErr);
    }
    bool SendBody(int32_t status, const char* text, const CStringA& headers, const std::string& b) {
        return NerServerSendResponseWithBody(txn, status, text, headers, A(b), sock, eErr, sErr);
    }
    // Returns true when the context is read-only and the 405 has been sent; bResult then holds
    // what the handler must return. HTTP wants an Allow header with a 405, so the permitted
    // methods go along.
    bool ReadOnly(bool& bResult) {
        if (!ctx.m_bReadOnly)
            return false;
        bResult = Send(405, u"Read-only access", CStringA("Allow: ") + kReadMethods + "\r\n");
        return true;
    }
    std::string IfHeader() const { return S(txn.GetHeader("if")); }
};

// The index in the table becomes the method number, so the order of the names must stay the order
// of the kDav method constants. Case does not matter here: "get" is taken as GET.
bool NerWebDavServer::ParseMethod(NerDavRequestInfo& req, int32_t& status, CStringW& sErr) {
    static const char* const kNames[] = {"OPTIONS",   "GET",  "HEAD", "PUT",   "POST", "DELETE", "PROPFIND",
                                         "PROPPATCH", "COPY", "MOVE", "MKCOL", "LOCK", "UNLOCK"};
    req.m_nMethod = kDavUnparsed;
    for (int i = 0; i < 13; ++i) {
        if (req.m_sMethod.CompareNoCase(kNames[i]) == 0) {
            req.m_nMethod = i;
            return true;
        }
    }
    status = 400;
    sErr = u"Unknown method";
    return false;
}

// The index is both the bit in m_nFlags and the slot in m_sHeaders, and Value goes back from one
// to the other. The order of the names must therefore match the kDavHdr flags. A header sent with
// an empty value still sets its bit.
void NerWebDavServer::ParseHeaders(NerDavRequestInfo& req, const NerServerTxn& txn) {
    static const char* const kNames[] = {"host",
                                         "range",
                                         "if-match",
                                         "if-modified-since",
                                         "if-none-match",
                                         "if-range",
                                         "if-unmodified-since",
                                         "depth",
                                         "destination",
                                         "overwrite",
                                         "timeout",
                                         "if"};
    req.m_nFlags = 0;
    for (int i = 0; i < 12; ++i) {
        if (txn.m_headers.Lookup(CStringA(kNames[i])) != nullptr) {
            req.m_nFlags |= 1u << i;
            req.m_sHeaders[i] = txn.GetHeader(kNames[i]);
        }
    }
    const CStringA agent = txn.GetHeader("user-agent");
    // 2 is the kind for clients not recognized below. WriteProps tests for kind 1, which gets its
    // hrefs escaped in another way.
    req.m_nClientKind = 2;
    if (agent.StartsWithNoCase("Microsoft-WebDAV-MiniRedir"))
        req.m_nClientKind = 1;
    if (agent.StartsWithNoCase("Microsoft Data Access Internet Publishing Provider"))
        req.m_nClientKind = 0;
}

// Packs the eight bytes of the size and the four of the modification time, low byte first, and
// writes them as 24 hex digits. Size 258 (0x102) and time 1 give "020100000000000001000000". The
// quotes are added by the caller, and MatchETagList strips them from what a client sends.
CStringA NerWebDavServer::MakeETag(const NerFileInfo& info) {
    unsigned char bytes[12];
    const uint64_t size = static_cast<uint64_t>(info.m_nSize);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<unsigned char>(info.m_nModTime >> (8 * i));
    CStringA out;
    for (unsigned char b : bytes)
        out.AppendFormat("%02X", static_cast<unsigned>(b));
    return out;
}

// Compares the tag with a comma-separated list. For the tag CD, the value W/"AB", "CD" is read as
// the tokens AB and CD, and the second one matches. A token that starts with '*' matches whatever
// the tag is.
bool NerWebDavServer::MatchETagList(const CStringA& etag, const CStringA& value) {
    if (value.IsEmpty())
        return false;
    std::string token;
    // The extra comma closes the last token, so the loop needs no special case after its end.
    const std::string v = S(value) + ",";
    for (char ch : v) {
        if (ch == ' ')
            continue;
        if (ch != ',') {
            token += ch;
            continue;
        }
        // An empty element, as in two commas in a row, ends the comparison with no match, even if
        // a later element would have matched.
        if (token.empty())
            return false;
        // The weak mark is dropped before the quotes, since it stands in front of them. Weak and
        // strong tags are compared alike.
        if (token.size() >= 2 && (token[0] == 'W' || token[0] == 'w') && token[1] == '/')
            token = token.substr(2);
        if (!token.empty() && token.front() == '"')
            token = token.substr(1);
        if (!token.empty() && token.back() == '"')
            token.pop_back();
        if (token.empty())
            return false;
        if (token[0] == '*' || token == S(etag))
            return true;
        token.clear();
    }
    return false;
}

// Returns false when the date does not parse or lies in the future, and the caller then acts as if
// the header were absent. bModifiedAfter is written on success alone.
bool NerWebDavServer::CompareIfDate(bool& bModifiedAfter, const NerFileInfo& info, const CStringA& value) {
    int64_t t = 0;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerParseHttpDate(value.GetString(), t, eErr, sErr) || t > Now())
        return false;
    // Strictly later: a file whose time equals the header's date counts as unchanged, which is
    // what a client sees when it sends back the Last-Modified value it was given.
    bModifiedAfter = t < static_cast<int64_t>(info.m_nModTime);
    return true;
}

// Tests the four conditional headers in a fixed order, and the first that fails sets the status.
// It must run after the target's GetInfo, as info and bMissing decide the outcome.
bool NerWebDavServer::CheckPreconditions(const NerDavRequestInfo& req, const NerFileInfo& info, bool bMissing,
                                         int32_t& status, CStringW& sErr) {
    // A folder's GET sends the MD5 of its index page as ETag, which MakeETag cannot reproduce. So
    // If-Match fails for such a request and the other three headers are passed over.
    const bool getFolder =
        (req.m_nMethod == kDavGet || req.m_nMethod == kDavHead) && !bMissing && FolderLike(info);
    const bool getLike = req.m_nMethod == kDavGet || req.m_nMethod == kDavHead;
    const CStringA etag = bMissing ? CStringA() : MakeETag(info);
    if (req.Has(kDavHdrIfMatch)) {
        if (getFolder || bMissing || !MatchETagList(etag, req.Value(kDavHdrIfMatch))) {
            status = 412;
            sErr = u"Precondition Failed";
            return false;
        }
    }
    // A missing target passes, so "If-None-Match: *" on a PUT means "create, but do not replace".
    // A match is 304 for GET and HEAD, whose client has the content already, and 412 for the other
    // methods.
    if (req.Has(kDavHdrIfNoneMatch) && !getFolder && !bMissing &&
        MatchETagList(etag, req.Value(kDavHdrIfNoneMatch))) {
        status = getLike ? 304 : 412;
        sErr = getLike ? u"Not Modified" : u"Precondition Failed";
        return false;
    }
    bool after = false;
    if (req.Has(kDavHdrIfModifiedSince) && !getFolder &&
        CompareIfDate(after, info, req.Value(kDavHdrIfModifiedSince)) && !bMissing && !after) {
        status = 304;
        sErr = u"Not Modified";
        return false;
    }
    // A missing target fails this test as long as the date is usable: what is not there cannot be
    // the version the client knew.
    if (req.Has(kDavHdrIfUnmodifiedSince) && !getFolder &&
        CompareIfDate(after, info, req.Value(kDavHdrIfUnmodifiedSince)) && (bMissing || after)) {
        status = 412;
        sErr = u"Precondition Failed";
        return false;
    }
    return true;
}

// Turns a file system failure into a reply. A full disk gets WebDAV's 507 with a fixed text; other
// kinds get 500 with the file system's own text.
bool NerWebDavServer::ReplyFileSysError(Call& c, DWORD eKind, const CStringW& text) {
    if (eKind == kNerErrKindDiskFull)
        return c.Send(507, u"Insufficient Storage");
    return c.Send(500, text);
}

// Handles one request from the parsed head to the reply. The order of the steps matters: the path
// is mapped before the file system is asked, the body is read before it is parsed, and the target
// is looked up before preconditions and handlers use it. The result says whether the reply went
// out, not whether the request succeeded.
bool NerWebDavServer::WebDav(NerServerTxn& txn, NerDavContext* pContext, NerSocket& sock, DWORD& eErr,
                             CStringW& sErr) {
    if (pContext == nullptr) {
        NerAssertReport("fs-dav-server", __LINE__, 0, u"pContext", 1);
        return false;
    }
    {
        // Turns a doubled slash into one, so "/a//b" becomes "/a/b". This has to come before the
        // request record is built, which takes the URI as it is then.
        std::string uri = S(txn.m_sUri), out;
        for (size_t i = 0; i < uri.size(); ++i) {
            if (uri[i] == '/' && i + 1 < uri.size() && uri[i + 1] == '/') {
                out += '/';
                ++i;
            } else {
                out += uri[i];
            }
        }
        txn.m_sUri = A(out);
    }
    NerDavRequestInfo req(txn.m_sMethod, txn.m_sUri);
    NerDavBodyParser body;
    Call c{txn, *pContext, sock, eErr, sErr, req, body, NerFileInfo(), false, CStringW()};
    int32_t status = 0;
    CStringW text;
    if (!ParseMethod(req, status, text))
        return NerServerSendStatus(txn, status, text, sock, eErr, sErr);
    bool handled = false;
    // A hook that may answer the request itself. Its result counts only when it set handled;
    // otherwise the normal path goes on.
    const bool pre = PreHandleRequest(req, txn, *pContext, handled, eErr, sErr);
    if (handled)
        return pre;
    if (!MapRequestPath(req, *pContext, status, text))
        return c.Send(status, text);
    ParseHeaders(req, txn);
    if (!req.Has(kDavHdrHost))
        return c.Send(400, u"No Host header specified");
    if (req.Has(kDavHdrRange))
        return c.Send(501, u"Range requests are not supported");

    const int32_t m = req.m_nMethod;
    // PUT and POST are left out because DoPut streams its own body, which can be far larger than
    // an XML request, and OPTIONS because its handler uses none.
    if (m != kDavOptions && m != kDavPut && m != kDavPost && txn.m_n64BodyLen != 0) {
        // The whole body, but no more than an XML body may be: a client cannot make the server
        // hold more than that for one request.
        if (txn.m_n64BodyLen > kNerDavMaxXmlBody)
            return c.Send(413, u"Request body too large");
        if (!txn.m_bBodyRead) {
            if (txn.m_n64BodyLen >= 0) {
                if (!txn.RecvBody(sock, eErr, sErr))
                    return false;
            } else {
                // A negative length means none was declared, so pieces are taken until an empty
                // one marks the end. The limit is tested after each piece, so no more than one
                // piece is held beyond it.
                CStringA all, piece;
                do {
                    if (!NerServerReceiveBodyTail(txn, sock, piece, eErr, sErr))
                        return false;
                    all += piece;
                    if (all.GetLength() > kNerDavMaxXmlBody)
                        return c.Send(413, u"Request body too large");
                } while (!piece.IsEmpty());
                txn.m_sBody = all;
            }
        }
        if (!txn.m_sBody.IsEmpty()) {
            CStringW why;
            if (!body.Parse(txn.m_sBody, why))
                return c.Send(400, u"cannot parse body: " + why);
        }
    }
    // Has to precede the GetInfo below and the handlers, which take their file system from the
    // context. OPTIONS goes without, so it can answer when no file system is available.
    if (m != kDavOptions && !GetFileSysForRequest(req, *pContext, status, eErr, text))
        return c.Send(status, text);
    if (m != kDavOptions && pContext->m_pFS) {
        DWORD kind = 0;
        CStringW why;
        // The lookup writes to its own kind and why, so the ordinary case of a name that does not
        // exist leaves the caller's error untouched.
        if (!pContext->m_pFS->GetInfo(req.m_sFsPath, c.info, kind, why)) {
            if (kind != kNerErrKindNotFound)
                return c.Send(500, why);
            c.missing = true;
        }
    }
    if (IsForbiddenPath(req.m_sFsPath, text))
        return c.Send(404, text);
    if (!CheckPreconditions(req, c.info, c.missing, status, text))
        return c.Send(status, text);
    if ((m == kDavCopy || m == kDavMove) && req.Has(kDavHdrDestination)) {
        // The header may hold a bare path or a complete URL. A bare path is used as it is, since
        // it can mean no other server.
        CStringW dest = NerUtf8ToWide(req.Value(kDavHdrDestination));
        if (dest.IsEmpty() || dest[0] != u'/') {
            const std::string d = S(req.Value(kDavHdrDestination));
            const size_t colon = d.find("://");
            // Text without "://" is read as an http authority with its path: "srv/x" is the host
            // "srv" and the path "/x".
            const std::string scheme = colon == std::string::npos ? "http" : Lower(d.substr(0, colon));
            if (scheme != "http" && scheme != "https")
                return c.Send(400, u"Bad scheme in copy destination URL");
            std::string rest = colon == std::string::npos ? d : d.substr(colon + 3);
            const size_t slash = rest.find('/');
            if (!DestinationOnThisServer(scheme, rest.substr(0, slash), req.Value(kDavHdrHost)))
                return c.Send(502, u"Destination is on another server");
            rest = slash == std::string::npos ? "/" : rest.substr(slash);
            dest = NerUtf8ToWide(A(rest));
        }
        c.destination = dest;
    }
    switch (m) {
    case kDavOptions:
        return DoOptions(c);
    case kDavGet:
    case kDavHead:
        return DoGet(c);
    case kDavPut:
    case kDavPost:
        return DoPut(c);
    case kDavDelete:
        return DoDelete(c);
    case kDavMkcol:
        return DoMkcol(c);
    case kDavCopy:
        return DoCopyMove(c, false);
    case kDavMove:
        return DoCopyMove(c, true);
    case kDavPropfind:
        return DoPropfind(c);
    case kDavProppatch:
        return DoProppatch(c);
    case kDavLock:
        return DoLock(c);
    case kDavUnlock:
        return DoUnlock(c);
    default:
        NerAssertReport("fs-dav-server", __LINE__, 0, u"FALSE", 1);
        return false;
    }
}

// Reports what the context permits, without looking at the target: for OPTIONS neither the file
// system nor the item's information was fetched.
bool NerWebDavServer::DoOptions(Call& c) {
    const char* list = c.ctx.m_bReadOnly ? kReadMethods : kAllMethods;
    CStringA headers = CStringA("DAV: 1\r\nAllow: ") + list + "\r\nPublic: " + list + "\r\n";
    OnOperationDone(c.txn, kDavOptions, false, c.req.m_sFsPath, CStringW());
    return c.Send(200, u"OK", headers);
}

// The write guards every changing method passes: the hook, the system folders, the session's
// own guards (through IsWriteForbidden in the worker).
bool NerWebDavServer::CheckWritePath(Call& c, const CStringW& path, bool& bAnswered, bool& bResult) {
    CStringW text;
    // Set in advance for the two refusals below and taken back at the end. When this method
    // returns false, a reply has gone out and the handler must return bResult without sending
    // another.
    bAnswered = true;
    if (IsWriteForbidden(path, c.ctx, text)) {
        bResult = c.Send(403, text);
        return false;
    }
    DWORD kind = 0;
    // The result reads the other way round from the name: false means that the path is refused,
    // with the reason in text.
    if (!KrIsSystemDamagingPath(path, c.ctx.m_bProtectSystem, c.FS(), kind, text)) {
        bResult = c.Send(403, text);
        return false;
    }
    bAnswered = false;
    return true;
}

// Returns true when a lock stands in the way and the 423 has been sent. The If header goes to the
// lock table because WebDAV clients name there the tokens they hold. bBelow extends the question
// to locks on items under the path, for operations that take a whole tree.
bool NerWebDavServer::LockedAnswer(Call& c, const CStringW& path, bool bBelow, bool& bResult) {
    if (!NerDavLocks().Blocks(NerDavLockKey(c.ctx, path), c.IfHeader(), bBelow))
        return false;
    bResult = c.Send(423, u"Locked");
    return true;
}

// Serves GET and HEAD: an index page for a folder or link, otherwise the file in pieces. Once the
// 200 is out no error status can follow, so failures before it are answered and failures after it
// end the connection's reply.
bool NerWebDavServer::DoGet(Call& c) {
    if (c.missing)
        return c.Send(404, u"Not Found");
    KrFileSys* fs = c.FS();
    if (FolderLike(c.info)) {
        if (!AllowFolderIndex(c.ctx))
            return c.Send(403, u"No Get of Folder use PropFind");
        CNerList<NerFileInfo> items;
        DWORD kind = 0;
        CStringW why;
        if (!fs->ListDir(c.req.m_sFsPath, items, kind, why))
            return c.Send(500, why);
        const CStringA page = BuildIndexPage(c.ctx, c.req.m_sRequestPath, c.req.m_sUri,
                                             c.req.Value(kDavHdrHost), c.txn.m_bTls, items);
        CStringA headers = "Content-Type: text/html; charset=\"utf-8\"\r\n";
        // The tag is made from the page itself, so a change of an entry's name, size or time
        // changes it.
        headers += "ETag: \"" + NerMd5Hex(page) + "\"\r\n";
        return NerServerSendResponseWithBody(c.txn, 200, "OK", headers, page, c.sock, c.eErr, c.sErr);
    }
    CStringA mime;
    CStringW why;
    if (!NerGetMimeTypeByExtension(c.req.m_sFsPath, mime, why) || mime.IsEmpty())
        mime = "application/octet-stream";
    CStringA headers = "Content-type: " + mime + "\r\n";
    headers += CStringA("Last-Modified: ") + A(HttpDate(c.info.m_nModTime)) + "\r\n";
    headers += "ETag: \"" + MakeETag(c.info) + "\"\r\n";
    // Mode and length must be set before Send, which writes the head of the response. The loop
    // below then has to deliver exactly this many bytes.
    c.txn.m_nBodyMode = 2;
    c.txn.m_n64RespLen = c.info.m_nSize;
    // HEAD gets the same headers as GET, with the length of the file, but the file is not opened
    // and no body follows.
    if (c.req.m_nMethod == kDavHead) {
        if (!c.Send(200, u"OK", headers))
            return false;
        return c.sock.Flush(c.eErr, c.sErr);
    }
    fs->BeginOperation();
    KrDownloadHolder download;
    DWORD kind = 0;
    // Opened before the 200 is sent, so a file that cannot be read still gets a proper error
    // status. The body mode goes to 0 first, since that reply does not carry the file.
    if (!fs->OpenDownloadEx(c.req.m_sFsPath, static_cast<ULONGLONG>(c.info.m_nSize), download, kind, why)) {
        c.txn.m_nBodyMode = 0;
        return ReplyFileSysError(c, kind, why);
    }
    OnOperationDone(c.txn, kDavGet, false, c.req.m_sFsPath, CStringW());
    if (!c.Send(200, u"OK", headers))
        return false;
    std::vector<char> buffer(kNerDavTransferPiece);
    int64_t sent = 0;
    for (;;) {
        DWORD got = 0;
        if (!fs->DownloadBuf(buffer.data(), kNerDavTransferPiece, got, c.eErr, c.sErr)) {
            AbortResponse();
            return false;
        }
        // For a file of 100 bytes with 60 sent, a piece of 64 is cut to 40 and the loop ends at
        // 100. An empty file leaves at the first read, and the checks after the loop hold with 0
        // sent.
        if (got == 0)
            break;
        // A file that grew since the head was sent must not overrun the declared length.
        if (sent + got > c.info.m_nSize)
            got = static_cast<DWORD>(c.info.m_nSize - sent);
        if (got > 0 && !NerServerWriteResponseData(c.txn, buffer.data(), static_cast<int32_t>(got), c.sock,
                                                   c.eErr, c.sErr))
            return false;
        sent += got;
        if (sent >= c.info.m_nSize)
            break;
    }
    // Too few bytes went out for the length already declared.
    if (sent < c.info.m_nSize) {
        // A file that shrank: the client would wait for the rest forever.
        AbortResponse();
        return false;
    }
    if (!NerServerFinishResponseBody(c.txn, c.sock, c.eErr, c.sErr))
        return false;
    return fs->CloseDownloadEx(download, true, c.eErr, c.sErr);
}

// Builds the HTML listing. Names, path, host and links pass through the XML escape on their way
// into the page; sizes and dates are made here and need none.
CStringA NerWebDavServer::BuildIndexPage(const NerDavContext& ctx, const CStringW& requestPath,
                                         const CStringA& uri, const CStringA& host, bool bTls,
                                         const CNerList<NerFileInfo>& items) {
    const std::string path = NerDavXmlEscape(U8(requestPath));
    const std::string h = S(host);
    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">";
    page += "<html><head><title>Index of " + path +
            "</title><meta http-equiv=Content-Type content=\"text/html; charset=utf-8;charset=utf-8\">";
    page += "<style type=\"text/css\"><!-- "
            "body { display: block; font: 13px tahoma, verdana, arial; color: #535353; background: white; "
            "margin: 0px 40px; padding: 0px; border-style: none; } "
            "h1 { font-size: 18px; margin-bottom: 40px; } "
            "a { color: #428de7; text-decoration: underline; } "
            "table { border: 0px solid black; border-spacing: 0px; min-width: 40%; } "
            "table th { font-size: 13px; text-align: left; padding-bottom: 10px; padding-right: 10px; "
            "border-bottom: 1px solid #c0c0c0; } "
            "table td { font-size: 12px; text-align: left; padding-top: 8px; padding-bottom: 8px; "
            "padding-right: 10px; } --></style>";
    page += "</head><body><h1>Index of " + path + "</h1>";
    page += "<table cellSpacing=\"5\" cellPadding=\"5\"><tr><th>Name</th><th>Last Modified</th><th>Size</th>";
    // Links are built from escaped parts: the host and the URI come from the client.
    std::string u = S(uri);
    // The URI is kept in its escaped form for links, so parts that come from it must not be
    // URL-escaped again; that is done for the item names alone.
    const size_t query = u.find('?');
    if (query != std::string::npos)
        u.resize(query);
    // The server's root has no parent row. "/a/b/" loses its last slash, then everything after the
    // one before it, and gives "/a/"; "/a" gives "/".
    if (u != "/") {
        std::string parent = u;
        if (!parent.empty() && parent.back() == '/')
            parent.pop_back();
        const size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "/" : parent.substr(0, slash + 1);
        page += "<tr><td><a href=\"" + NerDavXmlEscape(parent) + "\">..</a></td><td></td><td></td></tr>";
    }
    // Links are absolute and built on the Host header the client sent. The slash is added when the
    // folder was asked for without one, so that names do not attach to its last part.
    const std::string base =
        std::string(bTls ? "https://" : "http://") + h + u + (u.empty() || u.back() != '/' ? "/" : "");
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        std::string name = U8(item.m_sName);
        // A trailing slash in the listed name is taken off and put back below according to the
        // item's kind, so a folder shows exactly one.
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        const std::string slash = FolderLike(item) ? "/" : "";
        const std::string target = base + S(NerUrlEscape(NerUtf8ToWide(A(name)))) + slash;
        CStringA size;
        size.Format("%lld", static_cast<long long>(item.m_nSize));
        page += "<tr><td><a href=\"" + NerDavXmlEscape(target) + "\">" + NerDavXmlEscape(name) + slash +
                "</a></td><td align=\"right\">" + HttpDate(item.m_nModTime) + "</td><td align=\"right\">" +
                S(size) + "</td></tr>";
    }
    page += "</table>";
    CStringA version;
    version.Format("%d.%d.%d.%d", ctx.m_nVersion[0], ctx.m_nVersion[1], ctx.m_nVersion[2], ctx.m_nVersion[3]);
    // For display alone: "srv:8080" becomes "srv Port 8080".
    std::string shownHost;
    for (char ch : h)
        shownHost += ch == ':' ? std::string(" Port ") : std::string(1, ch);
    page += "<div style=\"margin: 20px 0px\"><address>Korvelan Server " + S(version) + " at " +
            NerDavXmlEscape(shownHost) + "</address></div></body></html>";
    return A(page);
}

// Stores the body of PUT or POST as the file. The cheap checks come first, then the upload is
// opened, filled and committed; until the commit the old file is still the one that is served.
bool NerWebDavServer::DoPut(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    const CStringW& path = c.req.m_sFsPath;
    if (path.IsEmpty())
        return c.Send(400, u"Empty PUT/POST path");
    bool answered = false;
    if (!CheckWritePath(c, path, answered, result))
        return result;
    if (LockedAnswer(c, path, false, result))
        return result;
    KrFileSys* fs = c.FS();
    CStringW parent;
    // The parent has to exist and be a folder or link, because PUT does not create folders. An
    // empty parent means the file lies directly under the root, so "/" is looked up instead.
    NerGetParentPath(parent, path);
    NerFileInfo parentInfo;
    DWORD kind = 0;
    CStringW why;
    if (!fs->GetInfo(parent.IsEmpty() ? CStringW(u"/") : parent, parentInfo, kind, why)) {
        if (kind == kNerErrKindNotFound)
            return c.Send(404, u"Destination folder not found: " + why);
        return c.Send(500, why);
    }
    if (!FolderLike(parentInfo))
        return c.Send(400, u"Dest folder is a file");
    // A body without a declared length is refused. The length is passed on when the upload opens,
    // and it is the one measure that tells a complete body from one that broke off.
    const int64_t declared = c.txn.m_n64BodyLen;
    if (declared < 0)
        return c.Send(400,
                      u"Bad PUT/POST Content-Length: " + NerUtf8ToWide(c.txn.GetHeader("content-length")));
    fs->BeginOperation();
    KrUploadHolder upload;
    if (!fs->OpenUploadEx(path, static_cast<ULONGLONG>(declared), upload, kind, why))
        return ReplyFileSysError(c, kind, why);
    // Every early way out closes the upload without commit, so the old file stays as it was.
    auto abandon = [&]() {
        // Own variables for the close, so that it cannot overwrite kind and why, which the reply
        // sent after it still needs.
        DWORD k = 0;
        CStringW w;
        fs->CloseUploadEx(upload, false, k, w);
    };
    // The body is already in memory, whole or cut short, so its size is compared with the declared
    // length before a byte is written.
    if (c.txn.m_bBodyRead) {
        const int64_t got = c.txn.m_sBody.GetLength();
        if (got != declared) {
            abandon();
            CStringW text;
            text.Format(u"PUT/POST body incomplete: %d of %lld received", static_cast<int>(got),
                        static_cast<long long>(declared));
            return c.Send(400, text);
        }
        if (got > 0 && !fs->UploadBuf(c.txn.m_sBody.GetString(), static_cast<DWORD>(got), kind, why)) {
            abandon();
            return ReplyFileSysError(c, kind, why);
        }
    } else {
        // Part of the body may have arrived with the head and is written first. SendContinue then
        // tells a client that waits for "100 Continue" to send the rest. As this comes after the
        // checks and the open, a refused upload is turned down before that client has sent its
        // data.
        int64_t total = c.txn.m_sBody.GetLength();
        if (total > 0 && !fs->UploadBuf(c.txn.m_sBody.GetString(), static_cast<DWORD>(total), kind, why)) {
            abandon();
            return ReplyFileSysError(c, kind, why);
        }
        // A declared length is read in large pieces straight from the connection's buffer; a
        // connection that ends early fails the read, and the upload is abandoned.
        if (total < declared && !c.txn.SendContinue(c.sock, c.eErr, c.sErr)) {
            abandon();
            return false;
        }
        std::vector<char> buffer(kNerDavUploadPiece + 1);
        while (total < declared) {
            // The last piece is the remainder. RecvExact returns this many bytes or fails, so
            // total cannot run past declared and bytes of a following request stay on the
            // connection.
            const uint32_t want =
                static_cast<uint32_t>(std::min<int64_t>(declared - total, kNerDavUploadPiece));
            if (!c.sock.RecvExact(buffer.data(), want, c.eErr, c.sErr)) {
                abandon();
                return false;
            }
            total += want;
            c.txn.m_n64BodyCount += want;
            if (!fs->UploadBuf(buffer.data(), want, kind, why)) {
                abandon();
                return ReplyFileSysError(c, kind, why);
            }
        }
        // Marks the body as consumed, since it went past m_sBody straight into the upload.
        c.txn.m_bBodyRead = true;
    }
    if (!fs->CloseUploadEx(upload, true, kind, why))
        return ReplyFileSysError(c, kind, why);
    // Runs after the commit: a failure here is reported as 500 although the new content is already
    // in place.
    if (!AfterWrite(c.req, c.ctx, kind, why))
        return c.Send(500, why);
    CStringA headers;
    if (c.req.m_nMethod == kDavPost && !c.req.Value(kDavHdrHost).IsEmpty())
        headers = "Location: " + c.req.Value(kDavHdrHost) + c.req.m_sUri + "\r\n";
    OnOperationDone(c.txn, c.req.m_nMethod, false, CStringW(), path);
    return c.Send(201, u"Created", headers);
}

namespace {

// Removes the item and, for a folder, everything in it; links are removed, never followed.
bool DeleteTree(KrFileSys* fs, const CStringW& path, const NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    // The link test has to come first, as a link may also carry the folder flag, and its target's
    // content must not be entered.
    if (info.m_bLink)
        return fs->DeleteLink(path, eErr, sErr);
    if (!info.m_bFolder)
        return fs->DeleteFile(path, eErr, sErr);
    CNerList<NerFileInfo> items;
    if (!fs->ListDir(path, items, eErr, sErr))
        return false;
    // Children go before their folder. The first failure stops the walk, and what was removed up
    // to then stays removed.
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        if (!DeleteTree(fs, path + u"/" + item.m_sName, item, eErr, sErr))
            return false;
    }
    return fs->DeleteFolder(path, eErr, sErr);
}

// Makes a hidden, random name in the same folder: "/d/f.txt" with "dav-new-" gives
// "/d/.~dav-new-", twelve hex digits and "~f.txt". Staying in the folder keeps the later exchange
// a move between neighbours, and the random part keeps parallel requests apart.
CStringW BesideName(const CStringW& path, const char16_t* what) {
    CStringW parent, name;
    NerGetParentPath(parent, path);
    NerGetFileName(name, path);
    return parent + u"/.~" + what + NerUtf8ToWide(A(RandomHex(6))) + u"~" + name;
}

// Files and folders need different calls, so the caller has to say which it moves. from and to are
// both paths in fs.
bool MoveItem(KrFileSys* fs, const CStringW& from, const CStringW& to, bool bFolder, DWORD& eErr,
              CStringW& sErr) {
    return bFolder ? KrMoveFolderViaTemp(fs, from, to, eErr, sErr) : fs->MoveFile(from, to, eErr, sErr);
}

} // namespace

// Removes a file, link or folder tree. The write guard runs before the test for existence, so a
// forbidden path gets 403 whether or not it exists.
bool NerWebDavServer::DoDelete(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    bool answered = false;
    if (!CheckWritePath(c, c.req.m_sFsPath, answered, result))
        return result;
    if (c.missing)
        return c.Send(404, u"Not Found");
    // Asks for locks below as well, because a folder goes with all its content.
    if (LockedAnswer(c, c.req.m_sFsPath, true, result))
        return result;
    KrFileSys* fs = c.FS();
    DWORD kind = 0;
    CStringW why;
    bool ok;
    if (c.info.m_bLink)
        ok = fs->DeleteLink(c.req.m_sFsPath, kind, why);
    else if (c.info.m_bFolder)
        ok = DeleteTree(fs, c.req.m_sFsPath, c.info, kind, why);
    else
        ok = fs->DeleteFile(c.req.m_sFsPath, kind, why);
    if (!ok)
        return c.Send(kind == kNerErrKindNotFound ? 404 : 500, why);
    // The locks go with the items. Left in the table, they would block a new file of the same name
    // until they ran out.
    NerDavLocks().DropTree(NerDavLockKey(c.ctx, c.req.m_sFsPath));
    OnOperationDone(c.txn, kDavDelete, c.info.m_bFolder, CStringW(), c.req.m_sFsPath);
    return c.Send(200, u"OK");
}

// Creates one folder. Unlike most methods, it needs the target to be missing.
bool NerWebDavServer::DoMkcol(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    // The same guards as an upload: a folder is a write like any other.
    bool answered = false;
    if (!CheckWritePath(c, c.req.m_sFsPath, answered, result))
        return result;
    if (!c.missing)
        return c.Send(405, u"Already Exists",
                      "Allow: OPTIONS,GET,HEAD,DELETE,PROPFIND,PROPPATCH,COPY,MOVE,LOCK,UNLOCK\r\n");
    if (LockedAnswer(c, c.req.m_sFsPath, false, result))
        return result;
    DWORD kind = 0;
    CStringW why;
    if (!c.FS()->MakeFolder(c.req.m_sFsPath, kind, why)) {
        // Not found for a folder that is about to be made points at its parent, and 404 says so.
        if (kind == kNerErrKindDiskFull)
            return c.Send(507, u"Insufficient Storage");
        return c.Send(kind == kNerErrKindNotFound ? 404 : 500, why);
    }
    if (!AfterWrite(c.req, c.ctx, kind, why))
        return c.Send(500, why);
    OnOperationDone(c.txn, kDavMkcol, true, CStringW(), c.req.m_sFsPath);
    return c.Send(201, u"Created");
}

// Copies one file, or moves a file or folder. An existing destination is replaced in steps that
// can be undone: build the new item beside it, move the old one aside, rename the new one, delete
// the old one. Settings from the request are checked first, then both paths, then locks, and only
// after that is something changed.
bool NerWebDavServer::DoCopyMove(Call& c, bool bMove) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    CStringW text;
    // For COPY the source passes this one hook. A MOVE removes its source, so that path goes
    // through the full CheckWritePath further down.
    if (!bMove && IsWriteForbidden(c.req.m_sFsPath, c.ctx, text))
        return c.Send(403, text);
    if (!c.req.Has(kDavHdrDestination))
        return c.Send(400, bMove ? u"No Destination Header" : u"No Destination header");
    // Without an Overwrite header, MOVE replaces an existing destination and COPY answers 412 for
    // it.
    bool overwrite = bMove;
    if (c.req.Has(kDavHdrOverwrite)) {
        const CStringA& v = c.req.Value(kDavHdrOverwrite);
        if (v.CompareNoCase("T") == 0)
            overwrite = true;
        else if (v.CompareNoCase("F") == 0)
            overwrite = false;
        else
            return c.Send(400, u"Bad Overwrite header value");
    }
    if (!bMove) {
        if (c.missing)
            return c.Send(404, u"Source Not Found");
        // COPY of a folder ends with an error whatever the Depth header says; the header just
        // picks the text. Beyond this block a COPY therefore deals with a plain file.
        if (FolderLike(c.info)) {
            if (c.req.Has(kDavHdrDepth)) {
                const CStringA& d = c.req.Value(kDavHdrDepth);
                if (!(d == "0") && !(d == "infinity"))
                    return c.Send(400, u"Bad copy depth");
                if (d == "infinity")
                    return c.Send(501, u"Infinite depth copy is not supported");
            }
            return c.Send(501, u"Copying collections is not supported");
        }
    }
    // Taken before MapRequestPath gets the context, so the steps below work with one file system.
    // Comparing it with the context's pointer later decides how a COPY is made.
    KrFileSysPtr remembered = c.ctx.m_pFS;
    // A request record without a method, used so that the destination goes through the same
    // mapping as a request path. It must live to the end of the function, because to refers to its
    // path.
    NerDavRequestInfo dest(CStringA(), NerWideToUtf8(c.destination));
    int32_t status = 0;
    if (!MapRequestPath(dest, c.ctx, status, text)) {
        if (bMove)
            c.eErr = kNerErrKindBadData;
        return c.Send(400, u"Error decoding destination: " + text);
    }
    const CStringW& to = dest.m_sFsPath;
    const CStringW& from = c.req.m_sFsPath;
    if (IsForbiddenPath(to, text))
        return c.Send(403, text);
    bool answered = false;
    if (bMove && !CheckWritePath(c, from, answered, result))
        return result;
    if (!CheckWritePath(c, to, answered, result))
        return result;
    if (bMove) {
        if (c.missing)
            return c.Send(404, u"Source Not Found");
        if (FolderLike(c.info) && c.req.Has(kDavHdrDepth) && !c.req.Value(kDavHdrDepth).IsEmpty() &&
            c.req.Value(kDavHdrDepth).CompareNoCase("infinity") != 0)
            return c.Send(400, u"Bad Depth header value");
    }
    // The slash in the test matters: a folder "/a" cannot move to "/a/b", inside itself, but it
    // can move to "/ab".
    if (to == from || (bMove && FolderLike(c.info) && to.StartsWith(from + u"/")))
        return c.Send(403, u"Source and destination are the same");
    // A MOVE takes the source away, so locks on or under it count. The destination may be a tree
    // that is replaced, so locks below it count for both methods.
    if ((bMove && LockedAnswer(c, from, true, result)) || LockedAnswer(c, to, true, result))
        return result;
    KrFileSys* fs = remembered.Get();
    NerFileInfo toInfo;
    bool toMissing = false;
    DWORD kind = 0;
    CStringW why;
    if (!fs->GetInfo(to, toInfo, kind, why)) {
        if (kind != kNerErrKindNotFound)
            return c.Send(500, why);
        toMissing = true;
    }
    if (!toMissing && !overwrite)
        return c.Send(412, bMove ? u"Precondition failed" : u"Precondition Failed");
    // The source is known to exist at this point, so not found is read as a missing destination
    // folder.
    auto failed = [&](DWORD k, const CStringW& w) {
        if (k == kNerErrKindNotFound)
            return c.Send(404, u"Destination folder not found: " + w);
        if (bMove)
            return c.Send(500, w);
        return ReplyFileSysError(c, k, w);
    };
    // The new item is complete beside the destination before the old one goes: a copy that
    // fails half way leaves the destination as it was.
    CStringW staged = to;
    // With a free destination the item goes straight to its final name and the exchange below is
    // skipped.
    if (!toMissing) {
        staged = BesideName(to, u"dav-new-");
    }
    bool ok;
    // Three ways to make the new item: a move, a copy inside one file system, or a copy through
    // this server when the two file systems differ.
    if (bMove)
        ok = MoveItem(fs, from, staged, FolderLike(c.info), kind, why);
    else if (c.ctx.m_pFS.Get() == fs)
        ok = fs->CopyFileFs(from, staged, kind, why);
    else {
        LONGLONG length = 0;
        ok = KrCopyFileBetweenFs(c.ctx.m_pFS.Get(), from, fs, staged, CStringW(), length, kind, why);
    }
    if (!ok) {
        // Clears away the half-made copy under its temporary name. The reply still uses kind and
        // why of the copy, as the cleanup has its own variables.
        if (!bMove && !toMissing) {
            NerFileInfo left;
            DWORD k = 0;
            CStringW w;
            if (fs->GetInfo(staged, left, k, w))
                DeleteTree(fs, staged, left, k, w);
        }
        return failed(kind, why);
    }
    if (!toMissing) {
        // The old destination moves aside, the new one takes its name, then the old one goes;
        // when the second step fails the old one comes back.
        const CStringW aside = BesideName(to, u"dav-old-");
        // When the old item cannot be moved aside, the new one is undone: a MOVE gives it back to
        // its source name, a COPY deletes it. A link at the destination is moved as a single item
        // and not as a folder.
        if (!MoveItem(fs, to, aside, toInfo.m_bFolder && !toInfo.m_bLink, kind, why)) {
            DWORD k = 0;
            CStringW w;
            if (bMove)
                MoveItem(fs, staged, from, FolderLike(c.info), k, w);
            else
                fs->DeleteFile(staged, k, w);
            return c.Send(500, why);
        }
        // Between these two moves the destination name does not exist. On failure the old item
        // must return first, then the new one is undone as above; why keeps the error of the step
        // that failed.
        if (!MoveItem(fs, staged, to, FolderLike(c.info) && bMove, kind, why)) {
            DWORD k = 0;
            CStringW w;
            MoveItem(fs, aside, to, toInfo.m_bFolder && !toInfo.m_bLink, k, w);
            if (bMove)
                MoveItem(fs, staged, from, FolderLike(c.info), k, w);
            else
                fs->DeleteFile(staged, k, w);
            return c.Send(500, why);
        }
        DWORD k = 0;
        CStringW w;
        // The result is not checked, because the destination already holds the new item and the
        // request has done its work.
        DeleteTree(fs, aside, toInfo, k, w);
    }
    // Locks do not travel with a moved item: those at the old path and below it are dropped, and
    // the new path starts without them.
    if (bMove)
        NerDavLocks().DropTree(NerDavLockKey(c.ctx, from));
    if (!bMove && !AfterWrite(dest, c.ctx, kind, why))
        return c.Send(500, why);
    OnOperationDone(c.txn, bMove ? kDavMove : kDavCopy, bMove && FolderLike(c.info), from, to);
    return toMissing ? c.Send(201, u"Created") : c.Send(204, u"No Content");
}

// --- properties -------------------------------------------------------------------------------

namespace {

// One lock as the "activelock" element shows it: its type and scope, its depth (every lock here
// holds its own resource only), owner, the seconds given, its token and its root.
std::string ActiveLock(const NerDavLock& lock, int64_t seconds, const std::string& root) {
    // The seconds come from the caller, because a new lock shows its full time and a lock found by
    // PROPFIND the time that is left. Owner, token and root pass through the XML escape, since the
    // owner text comes from a client.
    CStringA timeout;
    timeout.Format("Second-%lld", static_cast<long long>(seconds));
    return "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:" +
           std::string(lock.m_bExclusive ? "exclusive" : "shared") + "/></D:lockscope><D:depth>0</D:depth>" +
           "<D:owner><D:href>" + NerDavXmlEscape(lock.m_sOwner) + "</D:href></D:owner><D:timeout>" +
           S(timeout) + "</D:timeout><D:locktoken><D:href>" + NerDavXmlEscape(lock.m_sToken) +
           "</D:href></D:locktoken><D:lockroot><D:href>" + NerDavXmlEscape(root) +
           "</D:href></D:lockroot></D:activelock>";
}

} // namespace

// Builds one response element for PROPFIND. base is the unescaped request path, and item the
// child's name, or empty for the requested resource itself. Properties are sorted into found and
// missing, which become one part with status 200 and one with 404. The result uses the prefixes D
// and Z, so it has to stand inside an element that declares both.
std::string NerWebDavServer::WriteProps(Call& c, const CStringW& base, const CStringW& item,
                                        const NerFileInfo& info, NerDavBodyEntity& entity, bool bQuotaFailed,
                                        uint64_t used, uint64_t freeBytes) {
    // A copy, because DoPropfind uses the same entity again for each child. emplace keeps names
    // the client listed itself.
    std::map<std::string, std::string> props = entity.m_props;
    if (entity.m_nKind == NerDavBodyEntity::kAllprop || entity.m_nKind == NerDavBodyEntity::kPropname)
        for (const char* name : kLiveProps)
            props.emplace(name, std::string());
    std::string href = U8(base);
    if (!item.IsEmpty()) {
        if (href.empty() || href.back() != '/')
            href += "/";
        href += U8(item);
    }
    std::string escaped;
    // Clients of kind 1 get a lightly escaped href, with '%' and '&' replaced alone: "a b&c"
    // becomes "a b%26c". The others get the full URL escape.
    if (c.req.m_nClientKind == 1) {
        for (char ch : href)
            escaped += ch == '%' ? std::string("%25") : ch == '&' ? std::string("%26") : std::string(1, ch);
    } else {
        escaped = S(NerUrlEscape(NerUtf8ToWide(A(href))));
        // The path's separators stay readable.
        std::string unslashed;
        // Undoes the escape for slashes: "%2Fa%2Fb" becomes "/a/b". Near the end compare sees
        // fewer than three characters and simply does not match.
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped.compare(i, 3, "%2F") == 0) {
                unslashed += '/';
                i += 2;
            } else {
                unslashed += escaped[i];
            }
        }
        escaped = unslashed;
    }
    std::vector<std::pair<std::string, std::string>> found;
    // Unknown properties go back in the namespace they were asked in.
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& [rawName, unused] : props) {
        const std::string name = Lower(rawName);
        // A name without a recorded namespace, as those added from kLiveProps, counts as DAV:.
        const auto named = entity.m_namespaces.find(rawName);
        const std::string ns = named == entity.m_namespaces.end() ? std::string("DAV:") : named->second;
        // The namespace decides before the name, so a foreign property that happens to be called
        // getcontentlength is answered as not found and not with the file's size.
        if (ns != "DAV:" && ns != "urn:schemas-microsoft-com:") {
            missing.emplace_back(name, ns);
            continue;
        }
        // propname asks which properties exist, so the value stays empty and is written as an
        // empty element.
        if (entity.m_nKind == NerDavBodyEntity::kPropname) {
            found.emplace_back(name, std::string());
            continue;
        }
        const bool folder = FolderLike(info);
        CStringA v;
        if (name == "resourcetype")
            found.emplace_back(name, folder ? "<D:collection/>" : "");
        else if (name == "creationdate")
            found.emplace_back(name, "");
        else if (name == "lockdiscovery") {
            // The locks that hold the resource now, each with the time it has left.
            const CStringW path = item.IsEmpty() ? c.req.m_sFsPath : c.req.m_sFsPath + u"/" + item;
            // A resource may carry several shared locks, so their elements are joined. A lock
            // whose end has just passed shows 0 seconds and not a negative number.
            std::string held;
            const int64_t now = static_cast<int64_t>(::time(nullptr));
            for (const NerDavLock& lock : NerDavLocks().On(NerDavLockKey(c.ctx, path)))
                held += ActiveLock(lock, lock.m_tExpires > now ? lock.m_tExpires - now : 0, escaped);
            found.emplace_back(name, held);
        }
        else if (name == "getcontentlength") {
            v.Format("%lld", static_cast<long long>(info.m_nSize));
            found.emplace_back(name, info.m_bFile ? S(v) : "");
        } else if (name == "getlastmodified")
            found.emplace_back(name, HttpDate(info.m_nModTime));
        else if (name == "getcontenttype")
            found.emplace_back(name, folder ? "httpd/unix-directory" : "");
        else if (name == "win32fileattributes") {
            // Eight hex digits, the form DoProppatch accepts in return: attributes of 32 give
            // "00000020".
            v.Format("%08X", static_cast<unsigned>(info.m_nAttrs));
            found.emplace_back(name, S(v));
        } else if (name == "quota-available-bytes" || name == "quota-used-bytes") {
            // When the free space could not be read, the property goes to the 404 part, so no
            // made-up number is sent.
            if (bQuotaFailed) {
                missing.emplace_back(name, ns);
            } else {
                v.Format("%llu",
                         static_cast<unsigned long long>(name == "quota-used-bytes" ? used : freeBytes));
                found.emplace_back(name, S(v));
            }
        } else
            missing.emplace_back(name, ns);
    }
    // Names come from the request body: escaped so that they cannot add markup.
    std::string out = "<D:response>\n";
    out += "<D:href>" + NerDavXmlEscape(escaped) + "</D:href>\n";
    if (!found.empty()) {
        out += "<D:propstat><D:prop>";
        for (const auto& [name, value] : found) {
            // win32fileattributes belongs to the Microsoft namespace and gets the prefix Z; the
            // other found names are written with D.
            const std::string element =
                NerDavXmlEscape(name == "win32fileattributes" ? "Z:" + name : "D:" + name);
            // resourcetype's and lockdiscovery's values are markup of our own; every other value
            // is text.
            const std::string shown =
                name == "resourcetype" || name == "lockdiscovery" ? value : NerDavXmlEscape(value);
            out +=
                shown.empty() ? "<" + element + "/>\n" : "<" + element + ">" + shown + "</" + element + ">\n";
        }
        out += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
    }
    if (!missing.empty()) {
        out += "<D:propstat><D:prop>";
        for (const auto& [name, ns] : missing)
            out += ns == "DAV:" ? "<D:" + NerDavXmlEscape(name) + "/>\n"
                                : "<" + NerDavXmlEscape(name) + " xmlns=\"" + NerDavXmlEscape(ns) + "\"/>\n";
        out += "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
    }
    out += "</D:response>";
    return out;
}

// Answers for the resource and, at depth 1, for its direct children. An empty request body means
// allprop, as WebDAV defines it; the entity made for it is handed to the body parser's list, which
// frees it.
bool NerWebDavServer::DoPropfind(Call& c) {
    if (c.body.m_entities.empty() && c.txn.m_sBody.IsEmpty()) {
        auto* all = new NerDavBodyEntity;
        all->m_nKind = NerDavBodyEntity::kAllprop;
        c.body.m_entities.push_back(all);
    }
    // Zero entities are refused here too, for instance a propfind element with nothing inside.
    if (c.body.m_entities.size() != 1)
        return c.Send(400, u"XML request body contains more than one request entity");
    // -1 stands for infinity, which is also what a missing header means. It is refused further
    // down, so a malformed header gets 400 and a missing resource 404 before that.
    int depth = -1;
    if (c.req.Has(kDavHdrDepth)) {
        const CStringA& d = c.req.Value(kDavHdrDepth);
        if (d.StartsWith("0"))
            depth = 0;
        else if (d.StartsWith("1"))
            depth = 1;
        else if (d.CompareNoCase("infinity") != 0)
            return c.Send(400, u"unrecognized Depth header value '" + NerUtf8ToWide(d) + u"'");
    }
    if (c.missing)
        return c.Send(404, u"Not Found");
    KrFileSys* fs = c.FS();
    bool quotaFailed = false;
    uint64_t used = 0, freeBytes = 0;
    // The file system is asked for its space once and only if the body contains this text; the
    // numbers then serve for every entry of the reply.
    if (c.txn.m_sBody.Find("quota-available-bytes/>") >= 0) {
        LONGLONG toCaller = 0, totalFree = 0, total = 0;
        DWORD k = 0;
        CStringW w;
        if (fs->GetFreeDiskSpace(c.req.m_sFsPath, toCaller, total, totalFree, k, w)) {
            // Free is the total free space, not the share open to the caller, so the two numbers
            // add up to the size of the volume: 100 in total with 30 free gives 70 used.
            freeBytes = static_cast<uint64_t>(totalFree);
            used = static_cast<uint64_t>(total - totalFree);
        } else {
            quotaFailed = true;
        }
    }
    CStringW base;
    {
        std::string raw = S(c.req.m_sUri);
        const size_t query = raw.find('?');
        if (query != std::string::npos)
            raw.resize(query);
        // Unescaped here because WriteProps escapes the whole href itself; without this step a
        // "%20" in the request would come back as "%2520".
        base = NerUrlUnescapeUtf8(A(raw));
    }
    if (depth < 0)
        return c.Send(403, u"Infinite Depth PROPFIND Not Supported");
    NerDavBodyEntity& entity = *c.body.m_entities.front();
    std::string responses = WriteProps(c, base, CStringW(), c.info, entity, quotaFailed, used, freeBytes);
    if (depth == 1 && FolderLike(c.info)) {
        CNerList<NerFileInfo> items;
        DWORD kind = 0;
        CStringW why;
        // The folder existed a moment ago, but it can vanish between the lookup and the listing,
        // hence the 404.
        if (!fs->ListDir(c.req.m_sFsPath, items, kind, why))
            return c.Send(kind == kNerErrKindNotFound ? 404 : 500, why);
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            CStringW text;
            // Hidden and invalid entries are left out, and so are forbidden paths, which a direct
            // request would answer with 404. The listing must not show what cannot be fetched.
            if (IsHiddenInListing(item) || !item.m_bValid ||
                IsForbiddenPath(c.req.m_sFsPath + u"/" + item.m_sName, text))
                continue;
            responses += WriteProps(c, base, item.m_sName, item, entity, quotaFailed, used, freeBytes);
        }
    }
    const std::string reply = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:multistatus xmlns:D=\"DAV:\" "
                              "xmlns:Z=\"urn:schemas-microsoft-com:\">" +
                              responses + "</D:multistatus>";
    return c.SendBody(207, "Multi-Status", "Content-Type: application/xml; charset=\"utf-8\"\r\n", reply);
}

// Sets times and attributes. The reply is a 207 with one status per property name, kept in a map,
// so a refused property does not turn the whole request into an error.
bool NerWebDavServer::DoProppatch(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    bool answered = false;
    if (!CheckWritePath(c, c.req.m_sFsPath, answered, result))
        return result;
    if (c.body.m_nBodyKind != NerDavBodyParser::kPropertyUpdate)
        return c.Send(400, u"no 'propertyupdate' element in request");
    if (c.body.m_entities.empty())
        return c.Send(400, u"no set/remove data to process");
    if (c.missing)
        return c.Send(404, u"Not Found");
    if (LockedAnswer(c, c.req.m_sFsPath, false, result))
        return result;
    KrFileSys* fs = c.FS();
    std::map<std::string, std::string> statuses;
    // Removals are entered first, all as 403, since the properties served here cannot be taken
    // away. A name that is both removed and set keeps this 403.
    for (NerDavBodyEntity* e : c.body.m_entities)
        if (e->m_nKind == NerDavBodyEntity::kRemove)
            for (const auto& [name, value] : e->m_props)
                statuses[name] = "HTTP/1.1 403 Forbidden";
    for (NerDavBodyEntity* e : c.body.m_entities) {
        if (e->m_nKind != NerDavBodyEntity::kSet)
            continue;
        for (const auto& [name, value] : e->m_props) {
            // A name that already has a status is skipped, so for a property set twice the first
            // value counts.
            if (statuses.count(name) != 0)
                continue;
            DWORD kind = 0;
            CStringW why;
            bool ok = false;
            bool tried = true;
            if (name == "getlastmodified" || name == "win32lastmodifiedtime" || name == "creationdate") {
                int64_t t = 0;
                // Times are passed on as 32-bit numbers, so a date before 1970 or past that range
                // is a 409 and does not wrap round.
                if (!NerParseHttpDate(value.c_str(), t, kind, why) || t < 0 || t > UINT32_MAX) {
                    statuses[name] = "HTTP/1.1 409 Conflict";
                    continue;
                }
                // The call takes both times; the one that was not asked for is given as 0.
                const DWORD mod = name == "creationdate" ? 0 : static_cast<DWORD>(t);
                const DWORD cre = name == "creationdate" ? static_cast<DWORD>(t) : 0;
                ok = FolderLike(c.info) ? fs->SetFolderModTime(c.req.m_sFsPath, mod, cre, kind, why)
                                        : fs->SetFileModTime(c.req.m_sFsPath, mod, cre, kind, why);
            } else if (name == "win32fileattributes") {
                // Exactly eight hex digits are wanted, which fit a DWORD, so strtoul below cannot
                // overflow or stop half way. "20" is a 409; "00000020" sets 32.
                bool hex = value.size() == 8;
                for (char ch : value)
                    hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
                if (!hex) {
                    statuses[name] = "HTTP/1.1 409 Conflict";
                    continue;
                }
                ok = fs->SetAttributes(
                    c.req.m_sFsPath, static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 16)), kind, why);
            } else {
                tried = false;
                statuses[name] = "HTTP/1.1 403 Forbidden";
            }
            // Properties that were not tried already hold their 403, which must not be overwritten
            // here.
            if (tried)
                statuses[name] = ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 501 Internal Server Error, " + U8(why);
        }
    }
    std::string out = "<D:response><D:href>" + NerDavXmlEscape(S(c.req.m_sUri)) + "</D:href>";
    for (const auto& [name, status] : statuses)
        out += "<D:propstat><D:prop>" + NerDavXmlEscape(name) + "</D:prop><D:status>" +
               NerDavXmlEscape(status) + "</D:status></D:propstat>";
    out += "</D:response>";
    return c.SendBody(207, "Multi-Status", "Content-Type: application/xml; charset=\"utf-8\"\r\n",
                      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:multistatus xmlns:D=\"DAV:\">" + out +
                          "</D:multistatus>");
}

namespace {

// The reply to LOCK for a new and for a refreshed lock. Both have their full time ahead, so the
// granted timeout is shown as it is.
std::string LockReply(const NerDavLock& lock, const std::string& uri) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
           ActiveLock(lock, lock.m_nTimeout, uri) + "</D:lockdiscovery></D:prop>";
}

} // namespace

// Grants a lock or renews one. A request without a body is a refresh; one with a lockinfo body
// asks for a new lock. The lock is entered in the table before a file is created for it, and it is
// given back if that fails.
bool NerWebDavServer::DoLock(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    // Six hours in seconds, for a request without a Timeout header.
    int32_t timeout = 21600;
    if (c.req.Has(kDavHdrTimeout)) {
        const std::string v = S(c.txn.GetHeader("timeout"));
        // The header may list alternatives, and the first one alone is read: "Second-600,
        // Infinite" gives 600. "second-" has seven characters, so a useful value has at least
        // eight.
        const std::string first = v.substr(0, v.find(','));
        if (first.size() < 8 && !EqNoCase(first, "infinite"))
            return c.Send(400, u"Bad Timeout header value '" + NerUtf8ToWide(A(v)) + u"'");
        if (EqNoCase(first, "infinite")) {
            timeout = INT32_MAX;
        } else {
            if (!EqNoCase(first.substr(0, 7), "second-"))
                return c.Send(400, u"Bad Timeout header value '" + NerUtf8ToWide(A(v)) + u"'");
            // The number starts after the seven characters of "second-". It is held between 0 and
            // INT32_MAX: "Second-4100000000" becomes 2147483647 and is then cut to the server's
            // limit.
            const long n = std::strtol(first.c_str() + 7, nullptr, 10);
            timeout = n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        }
    }
    // Infinite is not kept: a lock nobody releases must end some day.
    const NerDavLockLimits limits = NerDavGetLockLimits();
    if (timeout > limits.maxSeconds)
        timeout = limits.maxSeconds;
    const std::string key = NerDavLockKey(c.ctx, c.req.m_sFsPath);
    if (c.txn.m_sBody.IsEmpty()) {
        // A refresh names the lock it renews in "If".
        if (!c.req.Has(kDavHdrIf))
            return c.Send(501, u"Lock refresh not supported");
        NerDavLock lock;
        // The lock is filled in by the table, so the reply shows the renewed lock with its token
        // and owner. If nothing matches the header, the answer is 412.
        if (!NerDavLocks().Refresh(key, c.IfHeader(), timeout, lock))
            return c.Send(412, u"Precondition Failed");
        return c.SendBody(200, "OK", "Content-Type: application/xml; charset=\"utf-8\"\r\n",
                          LockReply(lock, S(c.req.m_sUri)));
    }
    if (c.body.m_nBodyKind != NerDavBodyParser::kLockinfoBody)
        return c.Send(400, u"XML request body is not 'lockinfo'");
    if (c.body.m_entities.size() != 1)
        return c.Send(400, u"XML request body contains more than one request entity");
    bool answered = false;
    if (!CheckWritePath(c, c.req.m_sFsPath, answered, result))
        return result;
    NerDavBodyEntity& entity = *c.body.m_entities.front();
    // A request that names no scope gets an exclusive lock, the stricter kind. The [] adds an
    // empty entry for a missing name, and the owner below works the same way.
    const bool exclusive = entity.m_props["lockscope"] != "shared";
    const std::string& owner = entity.m_props["owner"];
    // The owner text is kept in the table and sent back in listings, so its length is checked
    // before a lock is made.
    if (owner.size() > limits.ownerBytes) {
        CStringW text;
        text.Format(u"The lock owner is longer than %d bytes", static_cast<int>(limits.ownerBytes));
        return c.Send(413, text);
    }
    NerDavLock lock;
    // Only Made goes on below the switch. The other outcomes leave the request without a lock: a
    // conflict is 423, a full share of the user or a full table is 507.
    switch (NerDavLocks().Acquire(key, exclusive, owner, U8(c.ctx.m_sUserId), timeout, lock)) {
    case NerDavLockTable::Outcome::Made:
        break;
    case NerDavLockTable::Outcome::Conflict:
        return c.Send(423, u"Locked");
    case NerDavLockTable::Outcome::UserFull: {
        CStringW text;
        text.Format(u"Too many locks: a user holds at most %d", static_cast<int>(limits.perUser));
        return c.Send(507, text);
    }
    case NerDavLockTable::Outcome::TableFull:
        return c.Send(507, u"Too many locks held on this server");
    }
    const CStringA headers = CStringA("Content-Type: application/xml; charset=\"utf-8\"\r\nLock-Token: <") +
                             A(lock.m_sToken) + ">\r\n";
    if (c.missing) {
        // A lock on a name that does not exist yet makes it an empty file.
        KrFileSys* fs = c.FS();
        DWORD kind = 0;
        CStringW why;
        KrUploadHolder upload;
        fs->BeginOperation();
        // Opens an upload of size 0 and commits it at once. The && keeps the close from running on
        // an upload that did not open.
        bool ok = fs->OpenUploadEx(c.req.m_sFsPath, 0, upload, kind, why) &&
                  fs->CloseUploadEx(upload, true, kind, why);
        if (!ok) {
            // The client gets an error and no token, so it could not release the lock itself;
            // without this the name would stay blocked until the lock ran out.
            NerDavLocks().Release(key, lock.m_sToken);
            return ReplyFileSysError(c, kind, why);
        }
        if (!AfterWrite(c.req, c.ctx, kind, why)) {
            NerDavLocks().Release(key, lock.m_sToken);
            return c.Send(500, why);
        }
        return c.SendBody(201, "Created", headers, LockReply(lock, S(c.req.m_sUri)));
    }
    return c.SendBody(200, "OK", headers, LockReply(lock, S(c.req.m_sUri)));
}

// Releases the lock that the Lock-Token header names on this path.
bool NerWebDavServer::DoUnlock(Call& c) {
    bool result = true;
    if (c.ReadOnly(result))
        return result;
    if (c.missing)
        return c.Send(404, u"Not Found");
    std::string token = S(c.txn.GetHeader("lock-token"));
    // The header carries the token in angle brackets, but the table knows it without them. Leading
    // spaces go first, so the bracket is then the first character.
    while (!token.empty() && token.front() == ' ')
        token.erase(0, 1);
    if (!token.empty() && token.front() == '<')
        token.erase(0, 1);
    if (!token.empty() && token.back() == '>')
        token.pop_back();
    // Key and token both go into the release, so a token for another path does not help here. An
    // empty token is refused without asking the table.
    if (token.empty() || !NerDavLocks().Release(NerDavLockKey(c.ctx, c.req.m_sFsPath), token))
        return c.Send(409, u"No such lock");
    return c.Send(204, u"No Content");
}

} // namespace NER
