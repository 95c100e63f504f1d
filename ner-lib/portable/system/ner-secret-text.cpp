#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

// Blanks, "?" and "#" do not end it: the URL reader takes them into a password, and a text that
// is masked too far loses nothing secret.
template <class C>
bool EndsHostPart(C c) {
    switch (c) {
    case '/':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case 0:
        return true;
    default:
        return false;
    }
}

// What ends a URL in a text.
template <class C>
bool EndsUrl(C c) {
    return c == ' ' || c == '\t' || (c != '/' && EndsHostPart(c));
}

// A password written with a raw "/" ("azure://acct:ab/cd@host/x"): the host part up to end (a
// "/") holds no "@" but a user, a ":" and a text that is no port, and an "@" follows within the
// URL with a host after it. The first such "@" ends it: keys hold none.
template <class C>
bool FindSlashPassword(const C* s, int n, int start, int end, int& colon, int& at) {
    if (end >= n || s[end] != '/' || s[start] == '[')
        return false;
    int k = start;
    while (k < end && s[k] != ':')
        ++k;
    if (k == start || k + 1 >= end)
        return false;
    bool port = true;
    for (int j = k + 1; j < end && port; ++j)
        port = s[j] >= '0' && s[j] <= '9';
    if (port)
        return false;
    for (int j = end; j + 1 < n && !EndsUrl(s[j]); ++j) {
        if (s[j] != '@')
            continue;
        if (EndsUrl(s[j + 1]) || s[j + 1] == '/')
            return false;
        colon = k;
        at = j;
        return true;
    }
    return false;
}

// The next URL password from position from on: the ":" before it and the "@" after it.
template <class C>
bool FindUrlPassword(const C* s, int n, int from, int& colon, int& at) {
    for (int i = from; i + 2 < n; ++i) {
        if (s[i] != ':' || s[i + 1] != '/' || s[i + 2] != '/')
            continue;
        const int start = i + 3;
        int end = start;
        while (end < n && !EndsHostPart(s[end]))
            ++end;
        int lastAt = -1;
        for (int k = start; k < end; ++k)
            if (s[k] == '@')
                lastAt = k;
        if (lastAt < 0 && FindSlashPassword(s, n, start, end, colon, at))
            return true;
        for (int k = start; k < lastAt; ++k) {
            if (s[k] != ':')
                continue;
            if (k + 1 < lastAt) {
                colon = k;
                at = lastAt;
                return true;
            }
            break;
        }
        // A URL may begin inside what was taken for this one's host part ("h and ftp://...").
        i = start - 1;
    }
    return false;
}

template <class S, class C>
S Mask(const S& text, const C* stars) {
    S out;
    int done = 0;
    int colon = 0, at = 0;
    while (FindUrlPassword(text.GetString(), text.GetLength(), done, colon, at)) {
        out += text.Mid(done, colon + 1 - done);
        out += stars;
        done = at;
    }
    if (done == 0)
        return text;
    out += text.Mid(done);
    return out;
}

template <class S>
bool Cut(S& text, S& password) {
    int colon = 0, at = 0;
    if (!FindUrlPassword(text.GetString(), text.GetLength(), 0, colon, at))
        return false;
    password = text.Mid(colon + 1, at - colon - 1);
    S out;
    int done = 0;
    do {
        out += text.Mid(done, colon - done);
        done = at;
    } while (FindUrlPassword(text.GetString(), text.GetLength(), done, colon, at));
    out += text.Mid(done);
    text = out;
    return true;
}

} // namespace

CStringW NerMaskUrlPasswords(const CStringW& text) {
    return Mask(text, u"***");
}

CStringA NerMaskUrlPasswords(const CStringA& text) {
    return Mask(text, "***");
}

bool NerFindUrlPassword(const CStringA& text, int from, int& start, int& end) {
    int colon = 0, at = 0;
    if (!FindUrlPassword(text.GetString(), text.GetLength(), from < 0 ? 0 : from, colon, at))
        return false;
    start = colon + 1;
    end = at;
    return true;
}

bool NerUrlPasswordHoldsSlash(const CStringW& url) {
    const int n = url.GetLength();
    const int sep = url.Find(u"://");
    if (sep < 0)
        return false;
    int end = sep + 3;
    while (end < n && !EndsHostPart(url[end]))
        ++end;
    int colon = 0, at = 0;
    return url.Left(end).FindChar(u'@', sep + 3) < 0 &&
           FindSlashPassword(url.GetString(), n, sep + 3, end, colon, at);
}

bool NerCutUrlPassword(CStringW& text, CStringW& sPassword) {
    return Cut(text, sPassword);
}

bool NerCutUrlPassword(CStringA& text, CStringA& sPassword) {
    return Cut(text, sPassword);
}

} // namespace NER
