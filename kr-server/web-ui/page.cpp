#include "kr-server/web-ui/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "kr-server/core/server-response.h"
#include "portable/formats/ner-html.h"
#include "portable/net/ner-server-txn.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

constexpr const char* kLayoutPath = "/layout.html";
constexpr const char* kTitleStart = "<!-- title: ";
constexpr const char* kTitleEnd = " -->\n";
constexpr const char* kTitleMarker = "<!-- page-title -->";
constexpr const char* kContentMarker = "<!-- page-content -->";

constexpr const char* kHtmlType = "Content-Type: text/html; charset=utf-8;charset=utf-8\r\n";

CStringW SystemError(const char* step, const CStringA& path, int code) {
    CStringA text;
    text.Format("%s %s: %s", step, path.GetString(), std::strerror(code));
    return NerUtf8ToWide(text);
}

// The whole file, or false with the step that failed (size or read) and the system's text.
bool ReadWhole(const CStringA& path, CStringA& bytes, bool& sizeFailed, CStringW& why) {
    sizeFailed = false;
    const int fd = ::open(path.GetString(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EISDIR);
        if (fd >= 0)
            ::close(fd);
        sizeFailed = true;
        why = SystemError("Cannot get size of", path, code);
        return false;
    }
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            why = SystemError("Cannot read", path, code);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes = CStringA(data.data(), static_cast<int>(data.size()));
    return true;
}

bool EndsWith(const CStringA& text, const char* suffix) {
    const int n = static_cast<int>(std::strlen(suffix));
    return text.GetLength() >= n && std::strcmp(text.GetString() + text.GetLength() - n, suffix) == 0;
}

} // namespace

CStringA KrWebUiServerVersion() {
    return "10.8.3.3";
}

CStringA KrHtmlEscapeUtf8(const CStringA& text) {
    return NerHtmlEscapeA(text);
}

CStringA KrHtmlEscape(const CStringW& text) {
    return KrHtmlEscapeUtf8(NerWideToUtf8(text));
}

CStringA KrWebUiInputField(const CStringA& type, const CStringA& name, const CStringA& value,
                           const CStringA& extra, int size, int maxLength, bool readOnly) {
    CStringA sizeText, maxText;
    if (size >= 0)
        sizeText.Format("size=\"%d\"", size);
    if (maxLength >= 0)
        maxText.Format("maxlength=\"%d\"", maxLength);
    CStringA tag;
    tag.Format("<input type=\"%s\" name=\"%s\" value=\"%s\" %s %s %s %s>", type.GetString(), name.GetString(),
               value.GetString(), sizeText.GetString(), maxText.GetString(), readOnly ? "readonly=\"readonly\"" : "",
               extra.GetString());
    return tag;
}

CStringA KrWebUiSimpleInputField(const CStringA& type, const CStringA& name, const CStringA& value) {
    return KrWebUiInputField(type, name, value, CStringA(), -1, -1, false);
}

int64_t KrUnixTimeInHours(int hours) {
    return static_cast<int64_t>(::time(nullptr)) + static_cast<int64_t>(hours) * 3600;
}

CStringA KrWebUiFillTemplate(const CStringA& text, const KrWebUiPageVars& vars) {
    std::string page(text.GetString(), static_cast<size_t>(text.GetLength()));
    for (const auto& [name, value] : vars) {
        const std::string marker = "<!-- " + name + " -->";
        size_t at = 0;
        while ((at = page.find(marker, at)) != std::string::npos) {
            page.replace(at, marker.size(), value);
            at += value.size();
        }
    }
    return CStringA(page.data(), static_cast<int>(page.size()));
}

CStringA KrWebUiTypeHeaders(const CStringA& path) {
    struct Type {
        const char* ending;
        const char* lines;
    };
    static const Type kTypes[] = {
        {".html", "Content-Type: text/html; charset=utf-8;charset=utf-8\r\n"
                  "Cache-Control: no-cache,no-store,max-age=0,must-revalidate\r\n"},
        {".jpeg", "Content-Type: image/jpeg\r\nCache-Control: max-age=3600\r\n"},
        {".png", "Content-Type: image/png\r\nCache-Control: max-age=3600\r\n"},
        {".jpg", "Content-Type: image/jpeg\r\nCache-Control: max-age=3600\r\n"},
        {".log", "Content-Type: text/plain\r\nCache-Control: no-cache,no-store,max-age=0,must-revalidate\r\n"},
        {".css", "Content-Type: text/css\r\nCache-Control: max-age=3600\r\n"},
    };
    for (const Type& t : kTypes)
        if (EndsWith(path, t.ending))
            return t.lines;
    return CStringA();
}

bool KrWebUiCookieLine(const KrWebUiPageVars& vars, int64_t now, CStringA& line) {
    line.Empty();
    auto value = [&](const char* name) {
        const auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
    const std::string cookie = value("http-cookie");
    if (cookie.empty() || cookie.size() >= 4000)
        return true;
    const bool remove = !value("http-cookie-remove").empty();
    const int64_t expiry = remove ? now - 3600 : now + 3600;
    CStringA date;
    CStringW why;
    if (expiry < 0 || expiry > 0xffffffffLL || !NerFormatHttpDate(static_cast<uint32_t>(expiry), date, why))
        return false;
    // Max-Age wins over Expires in every current browser; Expires stays for the old ones.
    line.Format(remove ? "Set-Cookie: %s; Path=%s; Expires=%s\r\n" : "Set-Cookie: %s; Path=%s; Expires=%s; Max-Age=3600\r\n",
                cookie.c_str(), value("http-cookie-path").c_str(), date.GetString());
    return true;
}

bool KrWebUiPutInLayout(const CStringA& layout, const CStringA& pageFile, CStringA& whole) {
    const std::string_view file(pageFile.GetString(), static_cast<size_t>(pageFile.GetLength()));
    const std::string_view start(kTitleStart), end(kTitleEnd);
    if (file.substr(0, start.size()) != start)
        return false;
    const size_t titleEnd = file.find(end, start.size());
    if (titleEnd == std::string_view::npos || file.substr(start.size(), titleEnd - start.size()).find('\n') !=
                                                  std::string_view::npos)
        return false;
    const std::string_view title = file.substr(start.size(), titleEnd - start.size());
    const std::string_view content = file.substr(titleEnd + end.size());
    const std::string_view frame(layout.GetString(), static_cast<size_t>(layout.GetLength()));
    const std::string_view titleMarker(kTitleMarker), contentMarker(kContentMarker);
    const size_t titleAt = frame.find(titleMarker);
    const size_t contentAt = frame.find(contentMarker);
    if (titleAt == std::string_view::npos || contentAt == std::string_view::npos || contentAt < titleAt)
        return false;
    std::string out;
    out.reserve(frame.size() + file.size());
    out.append(frame.substr(0, titleAt));
    out.append(title);
    out.append(frame.substr(titleAt + titleMarker.size(), contentAt - titleAt - titleMarker.size()));
    out.append(content);
    out.append(frame.substr(contentAt + contentMarker.size()));
    whole = CStringA(out.data(), static_cast<int>(out.size()));
    return true;
}

bool KrWebUiSendPage(NerServerTxn& txn, const CStringW& templateFolder, const CStringA& pagePath,
                     const CStringA& downloadName, bool missingPage, KrWebUiPageVars& vars, NerSocket& sock,
                     DWORD& eErr, CStringW& sErr) {
    if (pagePath.Find("..") >= 0 || pagePath == kLayoutPath) {
        eErr = NerServerErrKindOfStatus(404);
        return NerServerSendStatus(txn, 404, u"Not Found", sock, eErr, sErr);
    }
    const CStringA file = NerWideToUtf8(templateFolder) + pagePath;
    CStringA bytes;
    bool sizeFailed = false;
    CStringW why;
    bool read = ReadWhole(file, bytes, sizeFailed, why);
    const bool isPage = pagePath.EndsWith(".html");
    CStringA layout;
    if (read && isPage)
        read = ReadWhole(NerWideToUtf8(templateFolder) + kLayoutPath, layout, sizeFailed, why);
    if (!read) {
        if (sizeFailed && missingPage) {
            const CStringA body = "<html><head><title>Korvelan file server</title></head><body><center>"
                                  "Web interface template files are missing, please reinstall the server"
                                  "</center></body></html>";
            return NerServerSendResponseWithBody(txn, 200, "OK",
                                                 CStringA(kHtmlType) + "Cache-Control: no-cache\r\n", body, sock,
                                                 eErr, sErr);
        }
        const int status = sizeFailed ? 404 : 500;
        eErr = NerServerErrKindOfStatus(status);
        return NerServerSendStatus(txn, status, why, sock, eErr, sErr);
    }
    if (isPage) {
        CStringA whole;
        if (!KrWebUiPutInLayout(layout, bytes, whole)) {
            eErr = NerServerErrKindOfStatus(500);
            return NerServerSendStatus(txn, 500, u"Bad page template " + NerUtf8ToWide(pagePath), sock, eErr,
                                       sErr);
        }
        bytes = whole;
    }
    vars["serverversion"] = KrWebUiServerVersion().GetString();
    const CStringA page = KrWebUiFillTemplate(bytes, vars);
    CStringA lines = KrWebUiTypeHeaders(pagePath);
    if (!downloadName.IsEmpty())
        lines.AppendFormat("Content-Disposition: attachment; filename=%s\r\n", downloadName.GetString());
    CStringA cookie;
    if (!KrWebUiCookieLine(vars, static_cast<int64_t>(::time(nullptr)), cookie)) {
        eErr = NerServerErrKindOfStatus(500);
        return NerServerSendStatus(txn, 500, u"bad unix time", sock, eErr, sErr);
    }
    lines += cookie;
    if (pagePath == "/restart.html") {
        lines += "Connection: close\r\n";
        txn.m_bCloseRequested = true;
    }
    return NerServerSendResponseWithBody(txn, 200, "OK", lines, page, sock, eErr, sErr);
}

bool KrWebUiErrorPage(NerServerTxn& txn, const CStringW& templateFolder, const CStringW& message,
                      const CStringA& backPage, NerSocket& sock, DWORD& eErr, CStringW& sErr) {
    KrWebUiPageVars vars;
    vars["errormessage"] = KrHtmlEscape(message).GetString();
    vars["backlink"] = ("<a href=\"/" + KrHtmlEscapeUtf8(backPage) + "\">Back</a>").GetString();
    return KrWebUiSendPage(txn, templateFolder, "/error.html", CStringA(), true, vars, sock, eErr, sErr);
}

CStringA KrWebUiUrlAuthority(const CStringA& url) {
    CStringA lower = url;
    lower.MakeLower();
    int start = -1;
    if (lower.StartsWith("http://"))
        start = 7;
    else if (lower.StartsWith("https://"))
        start = 8;
    if (start < 0)
        return CStringA();
    int end = start;
    while (end < lower.GetLength() && lower[end] != '/' && lower[end] != '?' && lower[end] != '#')
        ++end;
    CStringA authority = lower.Mid(start, end - start);
    // A user part ("user@host") names the host after it; a browser never sends one.
    if (authority.Find("@") >= 0)
        return CStringA();
    return authority;
}

bool KrWebUiSameOriginPost(const NerServerTxn& txn, int listenPort) {
    const CStringA origin = txn.GetHeader("origin");
    const CStringA referer = txn.GetHeader("referer");
    const CStringA named = !origin.IsEmpty() ? origin : referer;
    if (named.IsEmpty())
        return true;
    const CStringA authority = KrWebUiUrlAuthority(named);
    CStringA host = txn.GetHeader("host");
    host.Trim();
    host.MakeLower();
    if (authority.IsEmpty() || host.IsEmpty() || !(authority == host))
        return false;
    // The Host must be this listener's: a page of another server on this computer names
    // "localhost:<its port>", which is not ours.
    const int colon = host.ReverseFind(':');
    const int bracket = host.ReverseFind(']');
    int port = 0;
    if (colon > bracket) {
        const CStringA digits = host.Mid(colon + 1);
        if (digits.IsEmpty() || digits.GetLength() > 5)
            return false;
        for (int i = 0; i < digits.GetLength(); ++i)
            if (digits[i] < '0' || digits[i] > '9')
                return false;
        port = std::atoi(digits.GetString());
    } else {
        port = named.Left(6).CompareNoCase("https:") == 0 ? 443 : 80;
    }
    return port == listenPort;
}

} // namespace NER
