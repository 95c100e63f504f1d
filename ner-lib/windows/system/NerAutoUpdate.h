// The update check: asks the update site's version file which version of the product is
// current and whether this installation should be offered it. The request carries a few
// installation facts as one scrambled query parameter; the reply is a text whose "ver12n" lines
// each cover a range of installed versions:
//
//   ver12n <product> <A: a-b-c> <B: a-b-c> <offered: a-b-c> <date> <unused> <insist> <url> [<url2>]
//
// The first line of the product (exact case) whose range holds the current version (above A,
// up to and including B) is chosen. A verbose check (the user asked) offers it; a quiet one
// (the periodic check) only when its insist number is at least 1.
//
// The facts are sent only over HTTPS to a server whose certificate verifies, and only when an
// update URL is configured: there is no built-in address, and a plain-HTTP URL is refused
// before anything is sent.
//
// Threads: an object belongs to its caller; the check blocks for its one request.
#pragma once

#include <cstdint>
#include <functional>

#include "portable/base/ner-string.h"
#include "portable/system/ner-version.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

// a is newer than b: the four parts compared as unsigned bytes, major first.
bool NerVersion4IsNewer(const NerVersion4& a, const NerVersion4& b);
bool NerVersion4Equal(const NerVersion4& a, const NerVersion4& b);
// "%d.%d.%d.%d" before the first space, the rest after it as the text.
NerVersion4 NerParseVersion4(const CStringW& text);
// Three numbers and a revision of 0 (each number keeps its low 8 bits).
NerVersion4 NerVersion4Of(int32_t major, int32_t minor, int32_t build);

// The query scrambled into capital letters, two per character.
CStringA NerAutoUpdateScramble(const CStringW& query);

struct NerAutoUpdateRequest {
    int32_t m_version[3] = {0, 0, 0};
    CStringW m_sId;     // "u"
    CStringW m_sN;      // "n"
    CStringW m_sE;      // "e"
    CStringW m_sR;      // "r"
    CStringW m_sX;      // "x"
    CStringW m_sC;      // "c"
    CStringW m_sPText;  // the middle of "p"
    bool m_flags[4] = {false, false, false, false};
    int32_t m_nPLast = 0;
};

using NerAutoUpdateSink = std::function<void(int level, const CStringW& text)>;

class CNerAutoUpdate {
public:
    CStringA m_sProductNameA;
    CStringW m_sCheckVersionUrl;
    NerAutoUpdateRequest m_request;

    bool m_bDoUpdate = false;
    int32_t m_offeredVersion[3] = {0, 0, 0};
    CStringA m_sReleaseDate;
    CStringA m_sDownloadUrl;
    CStringA m_sSecondUrl;
    int32_t m_nInsistLevel = 0;

    // True when the version file was read and held a "ver12n" line; m_bDoUpdate then says
    // whether to offer the update.
    bool GetVersionFromSite(bool bVerbose, const NerAutoUpdateSink& sink, DWORD& eErr, CStringW& sErr);
    // The query as it goes out before scrambling.
    CStringW BuildQuery() const;
    // The reply's part of the check.
    bool ParseReply(const CStringA& body, bool bVerbose, const NerAutoUpdateSink& sink, DWORD& eErr,
                    CStringW& sErr);
};

} // namespace NER

using NER::CNerAutoUpdate;
using NER::NerAutoUpdateRequest;
using NER::NerAutoUpdateScramble;
using NER::NerAutoUpdateSink;
using NER::NerParseVersion4;
using NER::NerVersion4Equal;
using NER::NerVersion4IsNewer;
using NER::NerVersion4Of;
