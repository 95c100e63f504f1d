// The part kind table, the classic drawing of the parts, the glyph bitmaps and the part metrics.
#include "windows-gui/ui/NerUIThemeParts.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/base/ner-string.h"

namespace NER {

// Class names are compared as text, so two pointers to equal strings match. A null name matches
// only another null one, and the null tests come first so that no string is built from a null
// pointer.
bool CNerUIThemePart::operator==(const CNerUIThemePart& o) const {
    const bool sameClass =
        (pszClass == nullptr && o.pszClass == nullptr) ||
        (pszClass != nullptr && o.pszClass != nullptr && CStringW(pszClass) == CStringW(o.pszClass));
    return sameClass && nPart == o.nPart && nState == o.nState && nClassicFlags == o.nClassicFlags &&
           nGlyph == o.nGlyph;
}

namespace {

// ---- the kind table ----

struct CColumnSet {
    int32_t nPart;
    // Indexed by NerUIPartState, so the order is normal, hot, pressed, disabled, focused. A 0
    // means the part has no theme state there; NerUILookUpThemePart replaces it only for the
    // focused entry.
    int32_t states[NerUIPartState::Count];
    // A key into kGlyphs. 0 is a real key and also the filler in rows whose kind draws a frame
    // control, so it cannot be used to test whether a glyph exists.
    int32_t nGlyph;
};

struct CKindRow {
    int32_t nKind;
    const char16_t* pszClass;
    CColumnSet normal;
    CColumnSet variant;
};

// Row order does not matter, because lookups go through KindMap; if a kind appeared twice, the
// later row would win. Example: ToolbarButton in the variant look and hot state reads part 1,
// state 6 of "TOOLBAR".
const CKindRow kKindRows[] = {
    {NerUIPartKind::PushButton, u"BUTTON", {1, {1, 2, 3, 4, 5}, 0}, {1, {3, 3, 3, 4, 3}, 0}},
    {NerUIPartKind::ToolbarButton, u"TOOLBAR", {1, {1, 2, 3, 4, 0}, 0}, {1, {5, 6, 3, 4, 0}, 0}},
    {NerUIPartKind::ToolbarDropDownButton, u"TOOLBAR", {1, {1, 2, 3, 4, 0}, 0}, {1, {5, 6, 3, 4, 0}, 0}},
    {NerUIPartKind::SplitButton, u"TOOLBAR", {3, {1, 2, 3, 4, 0}, 0}, {3, {5, 6, 3, 4, 0}, 0}},
    {NerUIPartKind::SplitButtonDropDown, u"TOOLBAR", {4, {1, 2, 3, 4, 0}, 0}, {4, {5, 6, 3, 4, 0}, 0}},
    {NerUIPartKind::ComboDropDown, u"COMBOBOX", {1, {1, 2, 3, 4, 0}, 0}, {1, {3, 3, 3, 4, 0}, 0}},
    {NerUIPartKind::CloseButton, u"WINDOW", {18, {1, 2, 3, 4, 0}, 0}, {18, {3, 3, 3, 4, 0}, 0}},
    {NerUIPartKind::SmallCloseButton, u"WINDOW", {19, {1, 2, 3, 4, 0}, 0}, {19, {3, 3, 3, 4, 0}, 0}},
    {NerUIPartKind::GroupExpand, u"EXPLORERBAR", {7, {1, 2, 3, 1, 0}, 0}, {6, {1, 2, 3, 1, 0}, 1}},
    {NerUIPartKind::SpecialGroupExpand, u"EXPLORERBAR", {11, {1, 2, 3, 1, 0}, 0}, {10, {1, 2, 3, 1, 0}, 1}},
    {NerUIPartKind::MenuButton, u"EXPLORERBAR", {4, {1, 2, 3, 1, 0}, 4}, {4, {4, 5, 6, 4, 0}, 5}},
    {NerUIPartKind::HeaderClose, u"EXPLORERBAR", {2, {1, 2, 3, 1, 0}, 0}, {2, {4, 5, 6, 4, 0}, 0}},
    {NerUIPartKind::HeaderPin, u"EXPLORERBAR", {3, {1, 2, 3, 1, 0}, 2}, {3, {4, 5, 6, 4, 0}, 3}},
    {NerUIPartKind::TreeGlyph, u"TREEVIEW", {2, {1, 1, 1, 0, 0}, 0}, {2, {2, 2, 2, 0, 0}, 0}},
};

// Parallel to CColumnSet::states, so both must keep the NerUIPartState order. The focused entry
// reaches only PushButton, the one kind with focused theme states; for the others the lookup
// resets the flags to 0.
const uint32_t kClassicFlags[NerUIPartState::Count] = {0, DFCS_HOT, DFCS_PUSHED, DFCS_INACTIVE, 0x10};

// Built on the first call and then only read. The values point into kKindRows, which has static
// storage, so they stay valid.
const std::map<int32_t, const CKindRow*>& KindMap() {
    static const auto* s_map = [] {
        // The map is never deleted, so no destructor runs at exit and the returned reference holds
        // until the process ends.
        auto* m = new std::map<int32_t, const CKindRow*>();
        for (const CKindRow& row : kKindRows)
            (*m)[row.nKind] = &row;
        return m;
    }();
    return *s_map;
}

// ---- the glyphs ----

// Rows top to bottom: '#' black, '+' grey (128, 128, 128), '.' the button face, which the
// bitmaps hold as the palette's light grey (192, 192, 192).
struct CGlyphRows {
    // The key, not the position in kGlyphs, decides the resource id: kGlyphResourceBase + nKey.
    int32_t nKey;
    int nWidth;
    int nHeight;
    // Only the first nHeight entries are read, and each of those needs at least nWidth characters.
    // Shorter glyphs leave the remaining pointers null, so nHeight must not exceed the rows given,
    // nor 11.
    const char* rows[11];
};

const CGlyphRows kGlyphs[] = {
    {0, 7, 8, {"##...##", ".##.##.", "..###..", "...#...", "##...##", ".##.##.", "..###..", "...#..."}},
    {1, 7, 8, {"...#...", "..###..", ".##.##.", "##...##", "...#...", "..###..", ".##.##.", "##...##"}},
    {2,
     10,
     10,
     {".##.......", ".#.#....##", ".#..####.#", ".#..+..+.#", "+#..+..+.#", "##.+#++#.#", ".#+#####+#",
      ".#+#######", ".###....##", ".##......."}},
    {3,
     11,
     11,
     {"......##...", "....##++##.", "..###+..+#.", ".#+#+....+#", ".#+#+....+#", "#.++#+..+#.", "#.++##++##.",
      ".#.+++###..", ".#..++++#..", "####..##...", "##..##....."}},
    {4, 8, 7, {"#...#...", "##..##..", ".##..##.", "..##..##", ".##..##.", "##..##..", "#...#..."}},
    {5, 8, 7, {"...#...#", "..##..##", ".##..##.", "##..##..", ".##..##.", "..##..##", "...#...#"}},
};

constexpr int kGlyphResourceBase = 200;
const char16_t* const kToolkitModule = u"NerUIToolkit";

// The standard 16-colour palette.
const RGBQUAD kPalette16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};

BYTE PaletteIndex(char c) {
    switch (c) {
    case '#':
        return 0;
    case '+':
        return 8;
    // Index 7 is the 192 grey that NerUIDrawClassicGlyph swaps for the current button face colour.
    // Any character other than '#' and '+' ends up here.
    default:
        return 7;
    }
}

// A bottom-up 4-bit bitmap file of the rows.
std::vector<BYTE> BuildBitmapFile(const CGlyphRows& g) {
    // Bitmap rows are padded to whole 4-byte units. 7 pixels are 28 bits and take 4 bytes; 10
    // pixels are 40 bits and take 8.
    const int stride = ((g.nWidth * 4 + 31) / 32) * 4;
    // The pixels follow the two headers and the palette directly: 14 + 40 + 64 = 118 bytes. The 7
    // by 8 glyph therefore makes a file of 118 + 4 * 8 = 150 bytes.
    const DWORD offBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + sizeof kPalette16;
    const DWORD size = offBits + static_cast<DWORD>(stride * g.nHeight);
    std::vector<BYTE> file(size, 0);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = size;
    fh.bfOffBits = offBits;
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof(BITMAPINFOHEADER);
    ih.biWidth = g.nWidth;
    // A positive height declares the rows bottom-up, which has to agree with the reversed row
    // order written below.
    ih.biHeight = g.nHeight;
    ih.biPlanes = 1;
    ih.biBitCount = 4;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = static_cast<DWORD>(stride * g.nHeight);
    ih.biClrUsed = 16;
    std::memcpy(file.data(), &fh, sizeof fh);
    std::memcpy(file.data() + sizeof fh, &ih, sizeof ih);
    std::memcpy(file.data() + sizeof fh + sizeof ih, kPalette16, sizeof kPalette16);
    for (int y = 0; y < g.nHeight; ++y) {
        // The top row of the glyph goes last: with 8 rows and a stride of 4, y = 0 is written 28
        // bytes into the pixels and y = 7 at their start.
        BYTE* line = file.data() + offBits + static_cast<size_t>(stride) * (g.nHeight - 1 - y);
        for (int x = 0; x < g.nWidth; ++x) {
            const BYTE index = PaletteIndex(g.rows[y][x]);
            // Two pixels share a byte, the left one in the high half. Combining with |= relies on
            // the buffer starting as zeros. "##...##" has the indices 0 0 7 7 7 0 0 and becomes
            // the bytes 00 77 70 00.
            line[x / 2] |= (x % 2 == 0) ? static_cast<BYTE>(index << 4) : index;
        }
    }
    return file;
}

// Registers the glyph bitmaps once as the toolkit module's resources.
void RegisterToolkitResources() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Both vectors are left allocated for the life of the process, since the registered
        // entries hold raw pointers into the file buffers.
        static auto* s_files = new std::vector<std::vector<BYTE>>();
        static auto* s_entries = new std::vector<NerResourceEntry>();
        for (const CGlyphRows& g : kGlyphs)
            s_files->push_back(BuildBitmapFile(g));
        // s_files was filled in kGlyphs order, so index i names the same glyph in both. Type 10 is
        // the id of RT_RCDATA, the type NerUIGlyphBitmapFile asks for; key 3 gets resource id 203.
        for (size_t i = 0; i < s_files->size(); ++i) {
            const auto& f = (*s_files)[i];
            s_entries->push_back(NerResourceEntry{nullptr, 10, nullptr,
                                                  static_cast<WORD>(kGlyphResourceBase + kGlyphs[i].nKey),
                                                  f.data(), f.size()});
        }
        NerRegisterResources(kToolkitModule, s_entries->data(), s_entries->size());
    });
}

// Has the layout of a BITMAPINFO with room for 16 colours, as the Windows structure declares only
// one. NerUIDrawClassicGlyph passes it to CreateDIBitmap through a cast.
struct CGlyphBitmapInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[16];
};

// ---- classic helpers ----

struct CMemoryBitmap {
    // A memory DC with its own bitmap selected, both released by the destructor. Sizes below 1 are
    // raised to 1.
    CMemoryBitmap(HDC hdc, int cx, int cy) {
        dc = ::CreateCompatibleDC(hdc);
        // The bitmap is made compatible with hdc and not with the new dc: a fresh memory DC holds
        // a monochrome bitmap, and matching it would lose the colours.
        bitmap = ::CreateCompatibleBitmap(hdc, cx > 0 ? cx : 1, cy > 0 ? cy : 1);
        old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(bitmap));
    }
    // Takes ownership of hbm; the caller must not delete it or keep it selected in another DC.
    CMemoryBitmap(HDC hdc, HBITMAP hbm) {
        dc = ::CreateCompatibleDC(hdc);
        bitmap = hbm;
        old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(bitmap));
    }
    // The order matters: the old bitmap goes back first, because GDI does not delete a bitmap that
    // is still selected into a DC.
    ~CMemoryBitmap() {
        ::SelectObject(dc, old);
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(bitmap));
        ::DeleteDC(dc);
    }
    // A copy would hold the same handles and release them a second time.
    CMemoryBitmap(const CMemoryBitmap&) = delete;
    CMemoryBitmap& operator=(const CMemoryBitmap&) = delete;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// The arrow of the drop-down strip, copied onto the target without the strip's face.
void DrawArrowStrip(HDC hdc, const RECT& rc, const RECT& strip, UINT flags) {
    // The strip is given relative to rc. An empty or inverted one, as when the insets exceed the
    // width, draws nothing.
    const int sw = strip.right - strip.left;
    const int sh = strip.bottom - strip.top;
    if (sw <= 0 || sh <= 0)
        return;
    CMemoryBitmap image(hdc, sw, sh);
    // DFCS_ADJUSTRECT shrinks this rectangle to the inside of the push button, so the button's
    // border is left out of what is copied later.
    RECT interior{0, 0, sw, sh};
    ::DrawFrameControl(image.dc, &interior, DFC_BUTTON, flags | DFCS_ADJUSTRECT | DFCS_BUTTONPUSH);
    RECT whole{0, 0, sw, sh};
    ::DrawFrameControl(image.dc, &whole, DFC_SCROLL, flags | DFCS_SCROLLCOMBOBOX);
    const int iw = interior.right - interior.left;
    const int ih = interior.bottom - interior.top;
    if (iw <= 0 || ih <= 0)
        return;
    CMemoryBitmap mask(hdc, ::CreateBitmap(iw, ih, 1, 1, nullptr));
    // The top left interior pixel is taken as the face colour. Copying colour to monochrome turns
    // pixels of the source's background colour into 1 and the rest into 0, so the mask has 1 for
    // face and 0 for arrow. ANDing it back with a black background and white text then blackens
    // the face in the image and keeps the arrow.
    const COLORREF face = ::GetPixel(image.dc, interior.left, interior.top);
    ::SetBkColor(image.dc, face);
    ::BitBlt(mask.dc, 0, 0, iw, ih, image.dc, interior.left, interior.top, SRCCOPY);
    ::SetBkColor(image.dc, RGB(0, 0, 0));
    ::SetTextColor(image.dc, RGB(255, 255, 255));
    ::BitBlt(image.dc, interior.left, interior.top, iw, ih, mask.dc, 0, 0, SRCAND);
    // With white background and black text, the mask leaves the target alone where the face was
    // and clears it to black under the arrow; the OR that follows puts the arrow into that hole.
    // The caller's two colours are restored at the end.
    const COLORREF oldBk = ::SetBkColor(hdc, RGB(255, 255, 255));
    const COLORREF oldText = ::SetTextColor(hdc, RGB(0, 0, 0));
    const int x = rc.left + strip.left + interior.left;
    const int y = rc.top + interior.top;
    ::BitBlt(hdc, x, y, iw, ih, mask.dc, 0, 0, SRCAND);
    ::BitBlt(hdc, x, y, iw, ih, image.dc, interior.left, interior.top, SRCPAINT);
    ::SetBkColor(hdc, oldBk);
    ::SetTextColor(hdc, oldText);
}

// Compares the whole value, not single bits, so it must be given the plain table flags, before
// DFCS_FLAT or others are added.
bool IsHotOrPressed(UINT flags) {
    return flags == DFCS_HOT || flags == DFCS_PUSHED;
}

} // namespace

// Leaves part untouched when it returns false. The class pointer stored in part refers to a string
// literal, so it needs no freeing.
bool NerUILookUpThemePart(int32_t nKind, int nStateIndex, bool bVariant, CNerUIThemePart& part) {
    const auto& map = KindMap();
    auto it = map.find(nKind);
    // The range check also protects the two array reads below, which both use nStateIndex.
    if (it == map.end() || nStateIndex < 0 || nStateIndex >= NerUIPartState::Count)
        return false;
    const CKindRow& row = *it->second;
    const CColumnSet& set = bVariant ? row.variant : row.normal;
    part.pszClass = row.pszClass;
    part.nPart = set.nPart;
    // A glyph key stands for the normal, hot, pressed and disabled states alike.
    part.nGlyph = set.nGlyph;
    part.nState = set.states[nStateIndex];
    part.nClassicFlags = kClassicFlags[nStateIndex];
    // Kinds without a focused look show the normal one. A focused SplitButton gets state 1 and
    // flags 0, or state 5 in the variant look; PushButton keeps its own focused state. A 0 in
    // another state, such as a disabled TreeGlyph, stays 0.
    if (nStateIndex == NerUIPartState::Focused && part.nState == 0) {
        part.nState = set.states[NerUIPartState::Normal];
        part.nClassicFlags = 0;
    }
    return true;
}

HMODULE NerUIToolkitModule() {
    // Has to come before the handle lookup, which searches by the name registered here.
    RegisterToolkitResources();
    return ::GetModuleHandleW(kToolkitModule);
}

// The memory belongs to the resource and is not the caller's to free. On failure *pcbSize is not
// written, so the caller should set it beforehand.
const BYTE* NerUIGlyphBitmapFile(int32_t nKey, DWORD* pcbSize) {
    // Without the limit the cast to WORD could wrap to another id: key 65336 plus 200 would become
    // 0.
    if (nKey < 0 || nKey > 0xFFFF - kGlyphResourceBase)
        return nullptr;
    HMODULE module = NerUIToolkitModule();
    HRSRC res =
        ::FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(kGlyphResourceBase + nKey)), RT_RCDATA);
    if (res == nullptr)
        return nullptr;
    HGLOBAL data = ::LoadResource(module, res);
    if (pcbSize != nullptr)
        *pcbSize = ::SizeofResource(module, res);
    return static_cast<const BYTE*>(::LockResource(data));
}

// True means that the key was found and its bitmap accepted, not that pixels were drawn: an empty
// rectangle or a failed bitmap creation also returns true.
bool NerUIDrawClassicGlyph(HDC hdc, const RECT& rc, int32_t nKey) {
    DWORD cb = 0;
    const BYTE* pBitmapFileBytes = NerUIGlyphBitmapFile(nKey, &cb);
    if (pBitmapFileBytes == nullptr || cb < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPFILEHEADER fileHeader;
    // The headers are copied out instead of read in place, because the info header starts at byte
    // 14 of the file and is not aligned for its 4-byte fields.
    std::memcpy(&fileHeader, pBitmapFileBytes, sizeof fileHeader);
    CGlyphBitmapInfo info{};
    std::memcpy(&info.header, pBitmapFileBytes + sizeof fileHeader, sizeof info.header);
    const BITMAPINFOHEADER* pbihInfo = &info.header;
    // The report does not stop the program: a bitmap of another form is not read as one.
    if (pbihInfo->biSize != sizeof(BITMAPINFOHEADER)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pbihInfo->biSize == sizeof(BITMAPINFOHEADER)", 1);
        return false;
    }
    if (pbihInfo->biBitCount != 4) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pbihInfo->biBitCount == 4", 1);
        return false;
    }
    const size_t paletteAt = sizeof fileHeader + sizeof info.header;
    // The palette must lie wholly inside the data before it is copied, and the pixel offset must
    // not point past the end.
    if (cb < paletteAt + sizeof info.colors || fileHeader.bfOffBits > cb)
        return false;
    std::memcpy(info.colors, pBitmapFileBytes + paletteAt, sizeof info.colors);
    // Read on every draw, so a change of the system colours shows at the next paint; the stored
    // file keeps its 192 grey.
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    for (RGBQUAD& q : info.colors) {
        if (q.rgbRed == 192 && q.rgbGreen == 192 && q.rgbBlue == 192) {
            q.rgbRed = GetRValue(face);
            q.rgbGreen = GetGValue(face);
            q.rgbBlue = GetBValue(face);
        }
    }
    const int gw = pbihInfo->biWidth;
    // A negative height marks a top-down bitmap; only its size matters for the bounds check and
    // the centring.
    const int gh = pbihInfo->biHeight < 0 ? -pbihInfo->biHeight : pbihInfo->biHeight;
    const size_t stride = static_cast<size_t>(((gw * 4 + 31) / 32) * 4);
    // Guards the pixel read in CreateDIBitmap. For the 7 by 8 glyph, 118 + 4 * 8 = 150 equals the
    // file size and passes.
    if (gw <= 0 || gh <= 0 || fileHeader.bfOffBits + stride * static_cast<size_t>(gh) > cb)
        return false;
    HBITMAP hbmImage = ::CreateDIBitmap(hdc, pbihInfo, CBM_INIT, pBitmapFileBytes + fileHeader.bfOffBits,
                                        reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS);
    if (hbmImage == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0,
                        u"hbmImage.CreateDIBitmap(ctx.m_hDC, pbihInfo, 0x04L, pBitmapFileBytes + "
                        u"pbfhInfo->bfOffBits, pbmiInfo, 0)",
                        0);
        return true;
    }
    // From here on glyph owns hbmImage and deletes it on every return path.
    CMemoryBitmap glyph(hdc, hbmImage);
    const int ew = rc.right - rc.left;
    const int eh = rc.bottom - rc.top;
    if (gw == ew && gh == eh) {
        ::BitBlt(hdc, rc.left, rc.top, ew, eh, glyph.dc, 0, 0, SRCCOPY);
        return true;
    }
    if (ew <= 0 || eh <= 0)
        return true;
    // Composed off screen, so the target gets face and glyph in one copy and a larger glyph is
    // clipped by the bitmap's edges. A glyph 7 wide starts at x = 4 in a width of 16, and at -1 in
    // a width of 5, losing a column on each side.
    CMemoryBitmap area(hdc, ew, eh);
    RECT all{0, 0, ew, eh};
    ::FillRect(area.dc, &all, ::GetSysColorBrush(COLOR_BTNFACE));
    ::BitBlt(area.dc, (ew - gw) / 2, (eh - gh) / 2, gw, gh, glyph.dc, 0, 0, SRCCOPY);
    ::BitBlt(hdc, rc.left, rc.top, ew, eh, area.dc, 0, 0, SRCCOPY);
    return true;
}

void NerUIDrawClassicButton(HDC hdc, const RECT& rc, const CNerUIClassicButton& button,
                            const CNerUIClassicInsets& insets) {
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    // Without bInsets this stays all zero, so the arrow strip below runs from 0 to w and fills the
    // whole rectangle. With them the strip is the right inset: width 60 and a right inset of 20
    // give 40 to 60.
    RECT inner{0, 0, 0, 0};
    if (button.bInsets)
        inner = RECT{insets.left, insets.top, w - insets.right, h - insets.bottom};
    if (button.bArrow)
        DrawArrowStrip(hdc, rc, RECT{inner.right, 0, w, h}, button.flags);
    // DFCS_FLAT lies outside the 0x1f00 mask, so a button in the normal state gets no edges even
    // though NerUIDrawClassicPart adds that flag. Hot, pushed and inactive all lie inside it.
    if (button.bEdges && (button.flags & 0x1f00) != 0) {
        UINT sides = BF_TOP | BF_BOTTOM;
        if (button.bLeftEdge)
            sides |= BF_LEFT;
        if (button.bRightEdge)
            sides |= BF_RIGHT;
        // DrawEdge takes a modifiable rectangle, while rc is const.
        RECT edge = rc;
        const UINT masked = button.flags & 0x1f00;
        ::DrawEdge(hdc, &edge, masked == DFCS_PUSHED ? BDR_SUNKENOUTER : BDR_RAISEDOUTER, sides);
    }
}

bool NerUIDrawClassicPart(HDC hdc, const RECT& rcElement, int32_t nKind, const CNerUIThemePart& part,
                          const CNerUIClassicInsets& insets) {
    const UINT flags = part.nClassicFlags;
    RECT rc = rcElement;
    CNerUIClassicButton button;
    // Only the toolbar and split kinds, which draw through button, see this combined value; the
    // other cases use the plain flags.
    button.flags = flags | DFCS_FLAT;
    switch (nKind) {
    case NerUIPartKind::PushButton:
        ::FillRect(hdc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawFrameControl(hdc, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | flags);
        return true;
    case NerUIPartKind::ToolbarButton:
    case NerUIPartKind::ToolbarDropDownButton:
        // A toolbar button at rest has no classic frame. Returning true still reports the kind as
        // handled.
        if (flags == 0)
            return true;
        button.bEdges = true;
        button.bInsets = true;
        button.bLeftEdge = true;
        button.bRightEdge = nKind == NerUIPartKind::ToolbarDropDownButton;
        NerUIDrawClassicButton(hdc, rc, button, insets);
        return true;
    case NerUIPartKind::SplitButton:
    case NerUIPartKind::SplitButtonDropDown:
        // Unlike the toolbar kinds, a disabled split button gets no edges, since only hot and
        // pressed count here.
        button.bEdges = IsHotOrPressed(flags);
        // The main half keeps its insets and shows the arrow in its right inset; the drop-down
        // half has none, so the arrow takes all of it. Only the main half draws a left edge.
        button.bInsets = nKind == NerUIPartKind::SplitButton;
        button.bLeftEdge = nKind == NerUIPartKind::SplitButton;
        button.bRightEdge = true;
        button.bArrow = true;
        NerUIDrawClassicButton(hdc, rc, button, insets);
        return true;
    case NerUIPartKind::ComboDropDown:
        ::DrawFrameControl(hdc, &rc, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | DFCS_FLAT | flags);
        return true;
    case NerUIPartKind::CloseButton:
    case NerUIPartKind::SmallCloseButton:
        ::DrawFrameControl(hdc, &rc, DFC_CAPTION, flags | 0x10);
        return true;
    case NerUIPartKind::HeaderClose:
        ::DrawFrameControl(hdc, &rc, DFC_CAPTION, flags | 0x4010);
        return true;
    case NerUIPartKind::GroupExpand:
    case NerUIPartKind::SpecialGroupExpand:
    case NerUIPartKind::MenuButton:
    case NerUIPartKind::HeaderPin:
    case NerUIPartKind::TreeGlyph:
        return NerUIDrawClassicGlyph(hdc, rc, part.nGlyph);
    default:
        return false;
    }
}

// Kinds 1 to 4 yield insets and no size; the later kinds yield a size and no insets. The theme is
// asked first, and system metrics or fixed values serve when it gives no answer.
CNerUIPartMetrics NerUICalcPartMetrics(int32_t nKind, const CNerUIThemePart& part, CXThemeHelper* pTheme,
                                       HWND hWndHost, bool bOwnInsets) {
    CNerUIPartMetrics m;
    const int cxScroll = ::GetSystemMetrics(SM_CXVSCROLL);
    // This test and the one for themed sizes rely on the numeric order of NerUIPartKind, so a new
    // kind placed in between changes which branch it takes.
    if (nKind >= NerUIPartKind::PushButton && nKind <= NerUIPartKind::SplitButton) {
        if (bOwnInsets)
            return m;
        // A 50 by 50 probe: the distances from the content rectangle to its sides are the insets.
        // Content of 3, 3, 47, 47 gives 3 on each side.
        const RECT box{0, 0, 50, 50};
        RECT content = box;
        bool found = false;
        if (pTheme != nullptr) {
            if (HTHEME h = pTheme->OpenThemeData(hWndHost, u"BUTTON")) {
                found = pTheme->GetThemeBackgroundContentRect(h, nullptr, 1, 1, &box, &content);
                pTheme->CloseThemeData(h);
            }
        }
        if (!found) {
            HDC screen = ::GetDC(nullptr);
            {
                // Nothing of this drawing is shown; the call is made for the rectangle that
                // DFCS_ADJUSTRECT shrinks. The inner block destroys the memory DC before the
                // screen DC is released.
                CMemoryBitmap mem(screen, 50, 50);
                // Starts again from the full box, in case the failed theme call changed content.
                content = box;
                found = ::DrawFrameControl(mem.dc, &content, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT) !=
                        FALSE;
            }
            ::ReleaseDC(nullptr, screen);
        }
        m.bHasInsets = true;
        if (found)
            m.insets =
                CNerUIClassicInsets{content.left, content.top, 50 - content.right, 50 - content.bottom};
        else
            m.insets = CNerUIClassicInsets{4, 4, 4, 4};
        // The arrow strip is reserved by widening the right inset. "TOOLBAR" part 4 is the one the
        // kind table uses for SplitButtonDropDown. A natural width of 7 is raised to 10, so a
        // right inset of 3 becomes 13.
        if (nKind == NerUIPartKind::ToolbarDropDownButton) {
            int strip = 0;
            bool themed = false;
            if (pTheme != nullptr) {
                if (HTHEME h = pTheme->OpenThemeData(hWndHost, u"TOOLBAR")) {
                    SIZE natural{};
                    if (pTheme->GetThemePartSize(h, nullptr, 4, 1, nullptr, kNerUIThemeSizeTrue, &natural)) {
                        strip = natural.cx < 10 ? 10 : natural.cx;
                        themed = true;
                    }
                    pTheme->CloseThemeData(h);
                }
            }
            // Reached without visual styles and also when the theme could not give a size.
            if (!themed)
                strip = cxScroll;
            m.insets.right += strip;
        }
        return m;
    }
    if (pTheme != nullptr && nKind >= NerUIPartKind::ComboDropDown && nKind <= NerUIPartKind::TreeGlyph &&
        part.pszClass != nullptr) {
        if (HTHEME h = pTheme->OpenThemeData(hWndHost, part.pszClass)) {
            HDC dc = ::GetDC(hWndHost);
            SIZE natural{};
            const bool ok = pTheme->GetThemePartSize(h, dc, part.nPart, part.nState, nullptr,
                                                     kNerUIThemeSizeTrue, &natural);
            ::ReleaseDC(hWndHost, dc);
            pTheme->CloseThemeData(h);
            if (ok) {
                m.bHasSize = true;
                // Both dimensions have the vertical scroll bar's width as their minimum: with a
                // width of 17, a natural 13 by 20 becomes 17 by 20.
                m.size.cx = natural.cx < cxScroll ? cxScroll : natural.cx;
                m.size.cy = natural.cy < cxScroll ? cxScroll : natural.cy;
                return m;
            }
        }
    }
    // Also the fallback for kinds 6 to 14 when the theme data cannot be opened or its size query
    // fails.
    switch (nKind) {
    // SplitButtonDropDown gets its size here even with visual styles, as the themed branch starts
    // at ComboDropDown.
    case NerUIPartKind::SplitButtonDropDown:
    case NerUIPartKind::ComboDropDown:
        m.bHasSize = true;
        m.size = SIZE{cxScroll, ::GetSystemMetrics(SM_CYVSCROLL)};
        break;
    case NerUIPartKind::CloseButton:
    case NerUIPartKind::SmallCloseButton:
        m.bHasSize = true;
        m.size = SIZE{::GetSystemMetrics(SM_CXSIZE), ::GetSystemMetrics(SM_CYSIZE)};
        break;
    case NerUIPartKind::GroupExpand:
    case NerUIPartKind::SpecialGroupExpand:
    case NerUIPartKind::MenuButton:
    case NerUIPartKind::HeaderClose:
    case NerUIPartKind::HeaderPin:
        m.bHasSize = true;
        m.size = SIZE{cxScroll, cxScroll};
        break;
    // TreeGlyph ends here when no themed size was found, and an unknown kind always does: both
    // flags stay false, so no default is given.
    default:
        break;
    }
    return m;
}

} // namespace NER
