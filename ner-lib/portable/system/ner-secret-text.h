// Passwords inside texts: the password part of a URL ("scheme://user:password@host/..."), in a
// URL alone or in any text that quotes one (a log line, an error, a command line). Every place
// that shows a URL shows it through NerMaskUrlPasswords; the records that keep URLs cut the
// password out with NerCutUrlPassword and keep it sealed elsewhere.
//
// A URL's user part is what stands between "://" and the last "@" before the end of its host part
// (the first "/", line end, quote or angle bracket after the "://"); its password is what follows
// the first ":" of the user part. An "@" or ":" in the path is no user part. An empty
// password is no password. A password written with a raw "/" (a Base64 key) ends the host part
// early: when that part holds no "@" but a user, a ":" and a text that is no port, the password
// runs from that ":" to the first "@" after the "/" that has a host behind it. Narrow texts are read as
// UTF-8, whose multi-byte sequences never hold these characters.
//
// Pure functions over the caller's strings: safe on any thread.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The text with the password of every URL in it replaced by "***"; every other text as it is.
CStringW NerMaskUrlPasswords(const CStringW& text);
CStringA NerMaskUrlPasswords(const CStringA& text);

// The next URL password in the text from position from on: its first character at start, the
// "@" after it at end. False when there is none.
bool NerFindUrlPassword(const CStringA& text, int from, int& start, int& end);

// Cuts the password of every URL in the text out, together with the ":" before it, so that
// "sftp://bob:pw@host/x" becomes "sftp://bob@host/x". The first password cut goes to sPassword.
// False, with the text and sPassword untouched, when the text holds none.
bool NerCutUrlPassword(CStringW& text, CStringW& sPassword);
bool NerCutUrlPassword(CStringA& text, CStringA& sPassword);

// Whether the password of the URL is one that holds a raw "/", which no URL reader takes as
// part of it (it is written "%2F").
bool NerUrlPasswordHoldsSlash(const CStringW& url);

} // namespace NER

using NER::NerCutUrlPassword;
using NER::NerFindUrlPassword;
using NER::NerMaskUrlPasswords;
using NER::NerUrlPasswordHoldsSlash;
