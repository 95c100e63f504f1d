// Font choice by code page over the layer's font enumeration.
#include "windows-gui/gui/NerFontChoice.h"

#include <algorithm>
#include <atomic>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"

namespace NER {

namespace {

// Tried when no code page is given; Hangul stands twice, so a full match needs all 16.
const BYTE kAllCharsets[16] = {0, 128, 134, 136, 204, 238, 178, 129, 129, 130, 177, 161, 162, 163, 222, 186};

// The order is the preference: the search takes the first name that covers all the character sets
// asked for, and turns to the installed fonts only when none does.
const char16_t* const kCandidates[11] = {
    u"Verdana",        u"Arial",   u"Segoe UI",  u"Tahoma",    u"Microsoft Sans Serif", u"Times New Roman",
    u"Lucida Console", u"Century", u"MS Gothic", u"MS Mincho", u"Arial Unicode MS"};

// Both maps are read and written only with lock held. A failed lookup is stored in neither, so the
// next request tries it again.
struct FontCaches {
    CNerCriticalSection lock;
    CNerMap<UINT, BYTE> charsets;
    CNerMap<UINT, CStringW> faces;
};

FontCaches& Caches() {
    static FontCaches c;
    return c;
}

std::atomic<int> g_searches{0};

// Unlocks on each way out of the scope, including the early return in NerGetFontForCodePage when
// no face is found.
class CLockScope {
public:
    explicit CLockScope(CNerCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CLockScope() { m_cs.Unlock(); }

private:
    CNerCriticalSection& m_cs;
};

LOGFONTW FaceFont(const CStringW& face, BYTE charset) {
    LOGFONTW lf{};
    lf.lfCharSet = charset;
    // A longer name is cut at 30 units, and the zeroes from the initialiser still end the string.
    int n = std::min(face.GetLength(), 30);
    for (int i = 0; i < n; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

// Returning 0 ends the enumeration, since one font that passes the pitch test settles the
// character set. The answer travels back in found.
int CountCallback(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM lParam) {
    auto* data = reinterpret_cast<NerFontSearchData*>(lParam);
    if (data->fixedPitch && !(font->lfPitchAndFamily & FIXED_PITCH))
        return 1; // passed over: go on
    data->found = true;
    return 0;
}

struct EnumAll {
    NerFontSearchData* data;
};

int FaceCallback(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM lParam) {
    auto* e = reinterpret_cast<EnumAll*>(lParam);
    NerFontSearchData& d = *e->data;
    if (d.fixedPitch && !(font->lfPitchAndFamily & FIXED_PITCH))
        return 1;
    CStringW name(font->lfFaceName);
    // The nested count writes its found flag into a record of its own, so d keeps only the running
    // best.
    NerFontSearchData probe;
    probe.charsets = d.charsets;
    probe.count = d.count;
    probe.fixedPitch = d.fixedPitch;
    int n = NerCountFaceCharsets(name, probe);
    // Strictly greater, so on a tie the earlier face stays, including a best candidate carried
    // over from kCandidates.
    if (n > d.bestCount) {
        d.bestCount = n;
        d.bestFace = name;
    }
    return d.bestCount == d.count ? 0 : 1;
}

// The tmHeight of a face created with height 0 on the screen DC; 0 on failure.
int DefaultHeight(HDC dc, const LOGFONTW& lf) {
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr)
        return 0;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    TEXTMETRICW tm{};
    int h = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 0;
    // The font has to leave the DC before it is deleted, because GDI does not delete an object
    // that is still selected.
    SelectObject(dc, old);
    DeleteObject(font);
    return h;
}

} // namespace

// Counts calls of NerFindFontFaceForCharsets, including those that a candidate settles; a hit in
// the face cache adds nothing.
int NerGetFontSearchCount() {
    return g_searches.load();
}

BYTE NerGetCharsetForCodePage(UINT codePage) {
    FontCaches& c = Caches();
    CLockScope guard(c.lock);
    BYTE cs = 0;
    if (c.charsets.Lookup(codePage, cs))
        return cs;
    // No national-language tables on Linux: the layer's table of code pages and character sets
    // answers what the locales would.
    CHARSETINFO info{};
    // With TCI_SRCCODEPAGE the first argument is the code page number itself, carried in the
    // pointer, not an address to read from.
    if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(codePage)), &info,
                              TCI_SRCCODEPAGE))
        return 0;
    cs = static_cast<BYTE>(info.ciCharset);
    c.charsets.SetAt(codePage, cs);
    return cs;
}

// Runs one enumeration per list entry, so an entry that stands twice counts twice. It overwrites
// data.found but leaves the best face and count to the caller.
int NerCountFaceCharsets(const CStringW& face, NerFontSearchData& data) {
    HDC dc = GetDC(nullptr);
    int n = 0;
    for (int i = 0; i < data.count; ++i) {
        LOGFONTW lf = FaceFont(face, data.charsets[i]);
        data.found = false;
        EnumFontFamiliesExW(dc, &lf, &CountCallback, reinterpret_cast<LPARAM>(&data), 0);
        if (data.found)
            ++n;
    }
    ReleaseDC(nullptr, dc);
    return n;
}

bool NerFindFontFaceForCharsets(UINT codePage, bool fixedPitch, CStringW& face) {
    ++g_searches;
    // data keeps a pointer to this variable, so it must stay in scope until the last enumeration
    // is done.
    BYTE single = 0;
    NerFontSearchData data;
    data.fixedPitch = fixedPitch;
    if (codePage == 0) {
        data.charsets = kAllCharsets;
        data.count = 16;
    } else {
        single = NerGetCharsetForCodePage(codePage);
        data.charsets = &single;
        data.count = 1;
    }
    // For one character set n is 0 or 1, so a candidate either wins at once or leaves no trace.
    // For all 16, a candidate with 12 is remembered, and an installed face then needs at least 13
    // to replace it.
    for (const char16_t* candidate : kCandidates) {
        CStringW name(candidate);
        int n = NerCountFaceCharsets(name, data);
        if (n == data.count) {
            face = name;
            return true;
        }
        if (n > data.bestCount) {
            data.bestCount = n;
            data.bestFace = name;
        }
    }
    if (data.count <= 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"data.m_nCharsets>0", 0);
    // The empty face name in lf asks for fonts of any name, limited to the first character set in
    // the list.
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = data.charsets[0];
    EnumAll all{&data};
    EnumFontFamiliesExW(dc, &lf, &FaceCallback, reinterpret_cast<LPARAM>(&all), 0);
    ReleaseDC(nullptr, dc);
    // Partial coverage is good enough here: one matching character set makes the face usable.
    if (data.bestCount > 0 && !data.bestFace.IsEmpty()) {
        face = data.bestFace;
        return true;
    }
    return false;
}

int NerGetMatchingFontHeight(const CStringW& face, int extra) {
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: no screen DC", 0);
        return extra + 12;
    }
    int h1 = DefaultHeight(dc, FaceFont(face, DEFAULT_CHARSET));
    NONCLIENTMETRICSW nm{};
    nm.cbSize = sizeof nm;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &nm, 0)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"::SystemParametersInfoW(0x0029, 0, &nm, 0)", 0);
        nm = NONCLIENTMETRICSW{};
    }
    int c = nm.lfMessageFont.lfHeight;
    if (c <= 0)
        c = -c;
    else
        c = static_cast<int>((static_cast<long long>(c) * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72);
    LOGFONTW msg = nm.lfMessageFont;
    // Both fonts are measured at height 0, so h1 and h2 compare the two designs at their default
    // size.
    msg.lfHeight = 0;
    msg.lfWidth = 0;
    int h2 = DefaultHeight(dc, msg);
    ReleaseDC(nullptr, dc);
    if (h1 == 0 || h2 == 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: font height", 0);
        return extra + 12;
    }
    // Adding h2 - 1 rounds the division up. With extra 2, c 12, h1 18 and h2 16 this is (252 + 15)
    // / 16 = 16, where plain division would give 15.
    return ((extra + c) * h1 + h2 - 1) / h2;
}

// The casts cut off the fraction: 12 gives 7, 10, 12, 14 and 20 for kinds 0 to 4. Without small
// sizes, kinds 0 and 1 stay at 12.
int NerGetFontSizeVariant(int a, bool smallAllowed, int kind) {
    switch (kind) {
    case 0:
        return smallAllowed ? static_cast<int>(a / 1.7) : a;
    case 1:
        return smallAllowed ? a - 2 : a;
    case 2:
        return a;
    case 3:
        return a + 2;
    case 4:
        return static_cast<int>(a * 1.7);
    default:
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return a;
    }
}

void NerGetFontForCodePage(UINT codePage, CStringW& face, int* height, bool* heavyWeights, bool* italics,
                           bool* smallSizes, bool fixedPitch) {
    int extra = 0;
    bool heavy = true, italic = true, small = true;
    if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950) {
        extra = 2;
        heavy = italic = small = false;
    } else if (codePage == 1255 || codePage == 1256) {
        heavy = italic = false;
    }
    // The style limits are written before the search, so the caller gets them even when no face is
    // found.
    if (heavyWeights != nullptr)
        *heavyWeights = heavy;
    if (italics != nullptr)
        *italics = italic;
    if (smallSizes != nullptr)
        *smallSizes = small;
    CStringW found;
    {
        FontCaches& c = Caches();
        // The search below takes this lock again on the same thread through
        // NerGetCharsetForCodePage, so the lock has to allow re-entry.
        CLockScope guard(c.lock);
        // The low bit holds the pitch, which keeps the two requests for a code page apart: 932
        // gives 1864, or 1865 for fixed pitch.
        UINT key = codePage * 2 + (fixedPitch ? 1 : 0);
        if (!c.faces.Lookup(key, found)) {
            if (!NerFindFontFaceForCharsets(codePage, fixedPitch, found)) {
                NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: no face for the code page", 0);
                if (height != nullptr)
                    *height = extra + 12;
                return;
            }
            c.faces.SetAt(key, found);
        }
    }
    face = found;
    if (height != nullptr)
        *height = NerGetMatchingFontHeight(face, extra);
}

} // namespace NER
