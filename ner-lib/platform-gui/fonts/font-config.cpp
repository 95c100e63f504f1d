// The layer's fonts: its fontconfig configuration (the file beside the program, else the
// built-in copy), one Pango context over it with fixed Cairo font options, LOGFONTW resolved to
// faces and metrics, text measured and rendered, the faces listed with their character sets.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/fonts/text-state.h"

namespace NER::gui {

extern const char kNerFontsConf[];

// One lock guards the text state and the Pango and fontconfig objects in it. Functions whose names
// end in Locked expect it held. It is not recursive, so code that holds it must not call FaceFor,
// FaceCharsets or FontConfigSource, which take it themselves.
std::mutex& TextLock() {
    static std::mutex lock;
    return lock;
}

namespace {

std::string ProgramDir() {
    char buf[4096];
    // readlink adds no closing zero, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Tries the file beside the program first and falls back to the built-in text. source records
// which one was used, for FontConfigSource.
FcConfig* LoadConfig(std::string& source) {
    FcConfig* config = FcConfigCreate();
    std::string file = ProgramDir() + "/ner-fonts.conf";
    bool loaded = false;
    if (access(file.c_str(), R_OK) == 0 &&
        FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcFalse)) {
        source = "file:" + file;
        loaded = true;
    }
    if (!loaded) {
        // A failed parse may have left part of the file's settings in the configuration, so the
        // built-in text goes into a new one.
        FcConfigDestroy(config);
        config = FcConfigCreate();
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kNerFontsConf), FcTrue);
        source = "built-in";
    }
    // Builds the font set from the directories the configuration names; listing and matching work
    // on that set.
    FcConfigBuildFonts(config);
    return config;
}

} // namespace

namespace {

// Kept until the process ends and never torn down: Pango sorts and matches fonts on threads of
// its own that may still be running when exit handlers run, and freeing the font map or the
// configuration under them crashed a process at exit. The state stays reachable from here, so
// a leak check does not count it.
TextState* g_text = nullptr;

} // namespace

// Made on first use and kept until the process exits; the caller holds the text lock.
TextState& StateLocked() {
    if (g_text != nullptr)
        return *g_text;
    auto* st = new TextState;
    g_text = st;
    st->config = LoadConfig(st->source);
    // The process's current configuration becomes the layer's, before Pango starts: Pango's
    // start-up then finds one and loads nothing of the system's.
    FcConfigSetCurrent(st->config);
    // The FreeType kind is required: the fontconfig cast below and the FT_Face taken in
    // ReadFaceFacts both depend on it.
    st->map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(st->map), st->config);
    st->context = pango_font_map_create_context(st->map);
    cairo_font_options_t* o = cairo_font_options_create();
    // Fixed here, never taken from the display: every backend renders the same glyphs.
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(st->context, o);
    cairo_font_options_destroy(o);
    pango_cairo_context_set_resolution(st->context, 96);
    // Language and direction are fixed too, so the user's locale does not change which fonts Pango
    // picks or how it lays text out.
    pango_context_set_language(st->context, pango_language_from_string("en"));
    pango_context_set_base_dir(st->context, PANGO_DIRECTION_LTR);
    return *st;
}

// UTF-16 to UTF-8, with the byte offset of every UTF-16 unit (and of the end).
void Utf8Of(const char16_t* text, int count, std::string& out, std::vector<int>& byteOf) {
    out.clear();
    // One entry more than there are units, so the end has an offset as well: "é" followed by "a"
    // gives 0, 2, 3.
    byteOf.assign(static_cast<size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        byteOf[static_cast<size_t>(i)] = static_cast<int>(out.size());
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Both halves of a pair get the offset of the character's first byte, so no offset
            // points into the middle of a sequence.
            byteOf[static_cast<size_t>(i) + 1] = static_cast<int>(out.size());
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // UTF-8 has no form for a surrogate and Pango expects valid text, so the replacement
            // character stands in.
            c = 0xFFFD; // a lone surrogate
        } else if (c == 0) {
            // A zero byte would end the text for code that reads it as a C string. A space keeps
            // the text whole and still takes one byte.
            c = 0x20;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For example 0x20AC becomes E2 82 AC: the top 4 bits, the middle 6 and the low 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    byteOf[static_cast<size_t>(count)] = static_cast<int>(out.size());
}

namespace {

std::string FaceNameUtf8(const LOGFONTW& lf) {
    int n = 0;
    // A name may fill all LF_FACESIZE units without a closing zero, so the array's size bounds the
    // search too.
    while (n < LF_FACESIZE && lf.lfFaceName[n] != 0)
        ++n;
    std::string s;
    std::vector<int> map;
    Utf8Of(lf.lfFaceName, n, s, map);
    return s;
}

// The struct's bytes are the key. Underline, strikeout and character set stay in it, although they
// do not change the font chosen, because the cached face carries them in lf and tm.
std::string KeyOf(const LOGFONTW& lf) {
    LOGFONTW k = lf;
    // Only what changes the face makes a different key.
    k.lfWidth = k.lfEscapement = k.lfOrientation = 0;
    k.lfOutPrecision = k.lfClipPrecision = k.lfQuality = 0;
    // The length is passed because the bytes contain zeros.
    return std::string(reinterpret_cast<const char*>(&k), sizeof k);
}

} // namespace

// The caller owns the layout and releases it with g_object_unref. It shares the state's context,
// so the text lock must be held.
PangoLayout* MakeLayout(TextState& st, const FontFace& face, const std::string& utf8) {
    PangoLayout* layout = pango_layout_new(st.context);
    pango_layout_set_font_description(layout, face.desc);
    // Line breaks in the text do not start new lines; the layout treats it as one paragraph.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    if (face.lf.lfUnderline || face.lf.lfStrikeOut) {
        // A Pango font description has no underline or strikeout, so they are put on as attributes
        // over the whole text.
        PangoAttrList* attrs = pango_attr_list_new();
        if (face.lf.lfUnderline)
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (face.lf.lfStrikeOut)
            pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        // The layout holds its own reference to the list, so the one made here is given back.
        pango_attr_list_unref(attrs);
    }
    return layout;
}

namespace {

// Measures of a face in the font's design units, where upem units make one em. ResolveLocked turns
// each into pixels as value * em / upem.
struct FaceFacts {
    int upem = 2048;
    int winAscent = 0;
    int winDescent = 0;
    int lineGap = 0;
    int avgWidth = 0;
    int maxWidth = 0;
    bool fixed = false;
    std::string family;
};

// Loads the font the description resolves to and copies its facts out. Pango may choose another
// family than the one asked for, and f.family then tells the real one. False means that no usable
// cell height was found.
bool ReadFaceFacts(TextState& st, PangoFontDescription* desc, FaceFacts& f) {
    PangoFont* font = pango_context_load_font(st.context, desc);
    if (font == nullptr)
        return false;
    bool ok = false;
    if (cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font))) {
        if (FT_Face ft = cairo_ft_scaled_font_lock_face(sf)) {
            // A face without scalable outlines can report 0 here, and upem is a divisor later.
            f.upem = ft->units_per_EM > 0 ? ft->units_per_EM : 2048;
            // Copied into a string while the face is locked, since FreeType's name belongs to the
            // face.
            f.family = ft->family_name != nullptr ? ft->family_name : "";
            f.fixed = FT_IS_FIXED_WIDTH(ft);
            f.maxWidth = static_cast<int>(ft->bbox.xMax - ft->bbox.xMin);
            auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
            auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
            // FreeType marks a missing OS/2 table with version 0xFFFF. Windows takes a cell's
            // height from the win values, so they come first, unless both are zero.
            if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
                f.winAscent = os2->usWinAscent;
                f.winDescent = os2->usWinDescent;
                f.avgWidth = os2->xAvgCharWidth;
            } else {
                f.winAscent = ft->ascender;
                // FreeType counts the descender as negative below the baseline; here it is a
                // positive depth.
                f.winDescent = -ft->descender;
                f.avgWidth = f.upem / 2;
            }
            f.lineGap = hhea != nullptr ? hhea->Line_Gap : 0;
            cairo_ft_scaled_font_unlock_face(sf);
            // ResolveLocked divides by this sum, so a zero cell counts as a failure.
            ok = f.winAscent + f.winDescent > 0;
        }
    }
    g_object_unref(font);
    return ok;
}

// Works in two passes: the font is loaded once at a trial size to read its design measures, then
// the em size is worked out from the requested height and all pixel metrics follow from it.
std::shared_ptr<const FontFace> ResolveLocked(TextState& st, const LOGFONTW& lf) {
    auto face = std::make_shared<FontFace>();
    face->lf = lf;
    std::string family = FaceNameUtf8(lf);
    // Without a name the pitch and family bits choose a generic family, with fixed pitch tested
    // first.
    if (family.empty()) {
        BYTE fam = lf.lfPitchAndFamily & 0xF0;
        family = (lf.lfPitchAndFamily & FIXED_PITCH) || fam == FF_MODERN ? "monospace"
                 : fam == FF_ROMAN                                       ? "serif"
                                                                         : "sans-serif";
    }
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    // Weight 0 means that the caller has no preference and becomes 400, the normal weight.
    int weight = lf.lfWeight == 0 ? 400 : std::clamp<int>(lf.lfWeight, 100, 1000);
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(desc, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Any size would do for this pass, as the facts are in design units. An absolute size is in
    // pixels and is not scaled by the context's resolution.
    pango_font_description_set_absolute_size(desc, 100.0 * PANGO_SCALE);
    FaceFacts f;
    if (!ReadFaceFacts(st, desc, f)) {
        f.winAscent = 1854;
        f.winDescent = 434;
    }
    double cell = f.winAscent + f.winDescent;
    // Negative: the em height; positive: the cell (ascent plus descent); 0: a 16-pixel cell.
    LONG h = lf.lfHeight;
    // With ascent 1854, descent 434 and upem 2048, a height of 16 gives an em of 16 * 2048 / 2288
    // = 14.32, while -12 gives 12 directly.
    double em = h < 0 ? -static_cast<double>(h) : (h == 0 ? 16.0 : static_cast<double>(h)) * f.upem / cell;
    // An em worked out from a cell is rounded to a whole Pango unit, so emPx equals the size Pango
    // is given.
    if (h > 0 || h == 0)
        em = std::floor(em * PANGO_SCALE + 0.5) / PANGO_SCALE;
    em = std::clamp(em, 1.0, 2000.0);
    pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
    // The face owns the description from here on and frees it in its destructor.
    face->desc = desc;
    face->emPx = em;
    face->family = f.family;
    face->fixedPitch = f.fixed;
    TEXTMETRICW& tm = face->tm;
    if (h > 0) {
        // The cell asked for is the cell given, split as the font's ascent and descent are.
        tm.tmHeight = h;
        // For a height of 16 with 1854 and 434 the ascent is 12.97, rounded to 13. The descent is
        // what remains, 3, so the two add up to the height exactly.
        tm.tmAscent = static_cast<LONG>(std::lround(h * static_cast<double>(f.winAscent) / cell));
        tm.tmDescent = h - tm.tmAscent;
    } else {
        // Rounded up so that glyphs are not cut: an em of 12 gives 10.86 and 2.54, so 11 + 3 = 14.
        // The 1e-6 keeps floating-point noise just above a whole number from adding a pixel.
        tm.tmAscent = static_cast<LONG>(std::ceil(f.winAscent * em / f.upem - 1e-6));
        tm.tmDescent = static_cast<LONG>(std::ceil(f.winDescent * em / f.upem - 1e-6));
        tm.tmHeight = tm.tmAscent + tm.tmDescent;
    }
    // The part of the cell above the em: 14 - 12 = 2 in the same example. An em larger than the
    // cell gives 0.
    tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(std::lround(em)));
    tm.tmExternalLeading = std::max<LONG>(0, static_cast<LONG>(std::lround(f.lineGap * em / f.upem)));
    tm.tmAveCharWidth = static_cast<LONG>(std::lround(f.avgWidth * em / f.upem));
    tm.tmMaxCharWidth = static_cast<LONG>(std::lround(f.maxWidth * em / f.upem));
    tm.tmWeight = weight;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // Judged by the family that was loaded, not by the one asked for.
    BYTE fam = f.family.find("Serif") != std::string::npos ? FF_ROMAN : f.fixed ? FF_MODERN : FF_SWISS;
    // TMPF_FIXED_PITCH reads backwards in GDI: the bit set means variable pitch.
    tm.tmPitchAndFamily =
        static_cast<BYTE>(fam | TMPF_TRUETYPE | TMPF_VECTOR | (f.fixed ? 0 : TMPF_FIXED_PITCH));
    // DEFAULT_CHARSET is a request for any set, so the metrics name a concrete one in its place.
    tm.tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
    return face;
}

// A character set counts as covered when a family has both sample characters. This is a quick
// sign, not a check of the full set.
struct CharsetProbe {
    BYTE charset;
    uint32_t chars[2];
};
// The order here is the order in which FaceCharsets returns the sets and EnumFontFamiliesExW
// reports them. ANSI asks for 0xE9 besides "A", so a font with plain ASCII alone does not pass.
const CharsetProbe kProbes[] = {
    {ANSI_CHARSET, {0x41, 0xE9}},
    {EASTEUROPE_CHARSET, {0x150, 0x159}},
    {RUSSIAN_CHARSET, {0x416, 0x44F}},
    {GREEK_CHARSET, {0x3A9, 0x3B1}},
    {TURKISH_CHARSET, {0x11F, 0x130}},
    {HEBREW_CHARSET, {0x5D0, 0x5E9}},
    {ARABIC_CHARSET, {0x627, 0x644}},
    {BALTIC_CHARSET, {0x101, 0x173}},
    {VIETNAMESE_CHARSET, {0x1B0, 0x20AB}},
    {THAI_CHARSET, {0xE01, 0xE2A}},
    {SHIFTJIS_CHARSET, {0x3042, 0x65E5}},
    {HANGUL_CHARSET, {0xAC00, 0xB098}},
    {JOHAB_CHARSET, {0xAC00, 0x3131}},
    {GB2312_CHARSET, {0x4E2D, 0x6C49}},
    {CHINESEBIG5_CHARSET, {0x4E2D, 0x7E41}},
};

// The families of the configuration with whether they are fixed pitch, sorted.
std::vector<std::pair<std::string, bool>> ListFamiliesLocked(TextState& st) {
    // Each style of a family is a font of its own in the list; the map folds them into one entry
    // and sorts by name.
    std::map<std::string, bool> families;
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    FcFontSet* fs = FcFontList(st.config, pat, os);
    for (int i = 0; fs != nullptr && i < fs->nfont; ++i) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch || fam == nullptr)
            continue;
        int spacing = 0;
        bool fixed =
            FcPatternGetInteger(fs->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
        // A new entry starts as false, and one monospaced style is enough to mark the whole family
        // as fixed.
        families[reinterpret_cast<const char*>(fam)] |= fixed;
    }
    if (fs != nullptr)
        FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return {families.begin(), families.end()};
}

std::vector<BYTE> CharsetsOfFamilyLocked(TextState& st, const std::string& family) {
    std::vector<BYTE> out;
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_CHARSET, nullptr);
    FcFontSet* fs = FcFontList(st.config, pat, os);
    // The union over the family's styles, so two styles may cover a set together. The merged-in
    // sets belong to their patterns, and only this one is freed here.
    FcCharSet* all = FcCharSetCreate();
    for (int i = 0; fs != nullptr && i < fs->nfont; ++i) {
        FcCharSet* cs = nullptr;
        if (FcPatternGetCharSet(fs->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && cs != nullptr)
            FcCharSetMerge(all, cs, nullptr);
    }
    for (const CharsetProbe& p : kProbes)
        if (FcCharSetHasChar(all, p.chars[0]) && FcCharSetHasChar(all, p.chars[1]))
            out.push_back(p.charset);
    FcCharSetDestroy(all);
    if (fs != nullptr)
        FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return out;
}

// The Windows faces the configuration aliases, with the face that renders each.
struct Alias {
    const char* name;
    const char* face;
};
// fixedOf compares the face column exactly, so it must be spelled as fontconfig spells the family.
// EnumFacesLocked lists the aliases in this order, ahead of the real families.
const Alias kAliases[] = {
    {"MS Shell Dlg", "Liberation Sans"},
    {"MS Shell Dlg 2", "Liberation Sans"},
    {"Microsoft Sans Serif", "Liberation Sans"},
    {"Tahoma", "Liberation Sans"},
    {"Segoe UI", "Liberation Sans"},
    {"Segoe UI Light", "Liberation Sans"},
    {"Verdana", "Liberation Sans"},
    {"Arial", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Lucida Console", "Liberation Mono"},
    {"Consolas", "Liberation Mono"},
};

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    // tolower needs the unsigned cast, since negative values are undefined for it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

FontFace::~FontFace() {
    if (desc != nullptr)
        pango_font_description_free(desc);
}

// Resolves a font once for each key and hands out the same object afterwards. The lock is held
// throughout, so two threads cannot resolve one key twice, and the shared pointer lets a caller
// use the face after the lock is released.
std::shared_ptr<const FontFace> FaceFor(const LOGFONTW& lf) {
    std::lock_guard<std::mutex> g(TextLock());
    TextState& st = StateLocked();
    std::string key = KeyOf(lf);
    auto it = st.faces.find(key);
    if (it != st.faces.end())
        return it->second;
    auto face = ResolveLocked(st, lf);
    st.faces.emplace(key, face);
    return face;
}

std::string FontConfigSource() {
    std::lock_guard<std::mutex> g(TextLock());
    return StateLocked().source;
}

std::vector<BYTE> FaceCharsets(const std::string& family) {
    std::lock_guard<std::mutex> g(TextLock());
    TextState& st = StateLocked();
    // The name goes through two steps, both without case: "tahoma" becomes "Liberation Sans"
    // through the alias table, then the family of that name is looked up in the configuration. A
    // family found in neither gives an empty list.
    std::string real = family;
    for (const Alias& a : kAliases)
        if (EqualNoCase(a.name, family))
            real = a.face;
    for (auto& f : ListFamiliesLocked(st))
        if (EqualNoCase(f.first, real))
            return CharsetsOfFamilyLocked(st, f.first);
    return {};
}

namespace {

// name is what the caller's callback sees, real is the family whose character sets and pitch stand
// behind it. They differ only for aliases.
struct EnumFace {
    std::string name;
    std::string real;
    bool fixed;
};

std::vector<EnumFace> EnumFacesLocked(TextState& st) {
    std::vector<EnumFace> out;
    auto families = ListFamiliesLocked(st);
    auto fixedOf = [&](const std::string& real) {
        for (auto& f : families)
            if (f.first == real)
                return f.second;
        // An alias whose face is not installed is still listed, as variable pitch. It has no
        // character sets, so the enumeration makes no call for it.
        return false;
    };
    for (const Alias& a : kAliases)
        out.push_back(EnumFace{a.name, a.face, fixedOf(a.face)});
    for (auto& f : families)
        out.push_back(EnumFace{f.first, f.first, f.second});
    return out;
}

// max counts the closing zero, so at most max - 1 units are copied and a longer name is cut. The
// caller passes at least 1.
void CopyName(const std::string& utf8, WCHAR* out, int max) {
    int n = 0;
    for (size_t i = 0; i < utf8.size() && n < max - 1;) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        int len = 1;
        if (c >= 0xF0 && i + 3 < utf8.size() + 0) {
            cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                 (utf8[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < utf8.size()) {
            // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
            cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
            len = 2;
        }
        i += static_cast<size_t>(len);
        // Each character takes exactly one unit in out, so one that would need a surrogate pair is
        // replaced.
        if (cp >= 0x10000)
            cp = 0xFFFD;
        out[n++] = static_cast<WCHAR>(cp);
    }
    out[n] = 0;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// Collects the matching faces and their character sets under the lock, then calls proc without it,
// once for each face and set. An empty name in font lists all faces, and DEFAULT_CHARSET lets
// every set through.
int EnumFontFamiliesExW(HDC hdc, LOGFONTW* font, FONTENUMPROCW proc, LPARAM lParam, DWORD flags) {
    if (font == nullptr || proc == nullptr)
        return 0;
    std::vector<EnumFace> faces;
    std::vector<std::vector<BYTE>> charsets;
    {
        // Held for this block only. FaceFor below takes the lock again, and proc may call font
        // functions too; either would deadlock if it were still held.
        std::lock_guard<std::mutex> g(TextLock());
        TextState& st = StateLocked();
        std::string wanted;
        {
            int n = 0;
            while (n < LF_FACESIZE && font->lfFaceName[n] != 0)
                ++n;
            std::vector<int> map;
            Utf8Of(font->lfFaceName, n, wanted, map);
        }
        for (EnumFace& f : EnumFacesLocked(st)) {
            if (!wanted.empty() && !EqualNoCase(wanted, f.name))
                continue;
            faces.push_back(f);
            charsets.push_back(CharsetsOfFamilyLocked(st, f.real));
        }
    }
    // Returned as it is when nothing matches and proc is never called.
    int last = 1;
    for (size_t i = 0; i < faces.size(); ++i) {
        for (BYTE cs : charsets[i]) {
            if (font->lfCharSet != DEFAULT_CHARSET && cs != font->lfCharSet)
                continue;
            LOGFONTW lf{};
            lf.lfHeight = -12;
            lf.lfWeight = FW_NORMAL;
            lf.lfCharSet = cs;
            BYTE fam = faces[i].real.find("Serif") != std::string::npos ? FF_ROMAN
                       : faces[i].fixed                                 ? FF_MODERN
                                                                        : FF_SWISS;
            lf.lfPitchAndFamily = static_cast<BYTE>((faces[i].fixed ? FIXED_PITCH : VARIABLE_PITCH) | fam);
            CopyName(faces[i].name, lf.lfFaceName, LF_FACESIZE);
            ENUMLOGFONTEXW elf{};
            elf.elfLogFont = lf;
            CopyName(faces[i].name, elf.elfFullName, LF_FULLFACESIZE);
            CopyName("Regular", elf.elfStyle, LF_FACESIZE);
            NEWTEXTMETRICEXW ntm{};
            std::shared_ptr<const FontFace> face = FaceFor(lf);
            static_cast<TEXTMETRICW&>(ntm.ntmTm) = face->tm;
            ntm.ntmTm.tmCharSet = cs;
            ntm.ntmTm.ntmSizeEM = 2048;
            // Both structures are locals of this turn, so proc must copy what it wants to keep. A
            // 0 from it ends the enumeration at once.
            last = proc(&elf.elfLogFont, &ntm.ntmTm, TRUETYPE_FONTTYPE, lParam);
            if (last == 0)
                return 0;
        }
    }
    return last;
}

BOOL TranslateCharsetInfo(DWORD* source, CHARSETINFO* info, DWORD flags) {
    static const struct {
        UINT charset;
        UINT codePage;
    } kTable[] = {{ANSI_CHARSET, 1252},   {EASTEUROPE_CHARSET, 1250}, {RUSSIAN_CHARSET, 1251},
                  {GREEK_CHARSET, 1253},  {TURKISH_CHARSET, 1254},    {HEBREW_CHARSET, 1255},
                  {ARABIC_CHARSET, 1256}, {BALTIC_CHARSET, 1257},     {VIETNAMESE_CHARSET, 1258},
                  {THAI_CHARSET, 874},    {SHIFTJIS_CHARSET, 932},    {GB2312_CHARSET, 936},
                  {HANGUL_CHARSET, 949},  {CHINESEBIG5_CHARSET, 950}, {JOHAB_CHARSET, 1361},
                  {SYMBOL_CHARSET, 42}};
    if (info == nullptr)
        return FALSE;
    // For these two flags the source is no address: the number itself travels in the pointer and
    // is never followed. With TCI_SRCCODEPAGE, 1251 finds RUSSIAN_CHARSET. Another flag matches no
    // row and gives FALSE.
    auto value = static_cast<UINT>(reinterpret_cast<uintptr_t>(source));
    for (auto& e : kTable) {
        if ((flags == TCI_SRCCODEPAGE && e.codePage == value) ||
            (flags == TCI_SRCCHARSET && e.charset == value)) {
            *info = CHARSETINFO{};
            info->ciCharset = e.charset;
            info->ciACP = e.codePage;
            return TRUE;
        }
    }
    return FALSE;
}

// Tells which family really draws a face name, by resolving it as FaceFor does for drawing. FALSE
// with an empty name means that the font could not be read.
BOOL NerGetRenderedFaceName(LPCWSTR face, LPWSTR out, int count) {
    if (face == nullptr || out == nullptr || count <= 0)
        return FALSE;
    LOGFONTW lf{};
    // Stops one unit short of the array, so the zero from the initialiser stays at the end of a
    // long name.
    for (int i = 0; i < LF_FACESIZE - 1 && face[i] != 0; ++i)
        lf.lfFaceName[i] = face[i];
    lf.lfHeight = -12;
    std::shared_ptr<const FontFace> f = FaceFor(lf);
    CopyName(f->family, out, count);
    return f->family.empty() ? FALSE : TRUE;
}
