// Lines of text through Pango: measured, their character positions, shown on Cairo contexts.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/fonts/text-state.h"

namespace NER::gui {

namespace {

PangoLayout* LayoutOf(void* p) {
    return static_cast<PangoLayout*>(p);
}

} // namespace

// The key is raw bytes: the face's address, the underline index, then the UTF-16 units. The two
// leading fields have a fixed size, so they cannot run into the text. Faces are told apart by
// address alone, which holds because they are shared and stay cached.
std::string LineCache::KeyOf(const FontFace& face, const std::u16string& text, int underline) {
    std::string key(sizeof(const FontFace*) + sizeof(int) + text.size() * sizeof(char16_t), '\0');
    const FontFace* f = &face;
    std::memcpy(key.data(), &f, sizeof f);
    std::memcpy(key.data() + sizeof f, &underline, sizeof underline);
    if (!text.empty())
        std::memcpy(key.data() + sizeof f + sizeof underline, text.data(), text.size() * sizeof(char16_t));
    return key;
}

// Ownership passes to the caller. The list entry is erased first because its iterator is stored in
// the index entry that is erased next.
PangoLayout* LineCache::Take(const FontFace& face, const std::u16string& text, int underline) {
    auto it = m_index.find(KeyOf(face, text, underline));
    if (it == m_index.end())
        return nullptr;
    PangoLayout* layout = it->second->layout;
    m_lines.erase(it->second);
    m_index.erase(it);
    return layout;
}

void LineCache::Put(const FontFace& face, const std::u16string& text, int underline, PangoLayout* layout) {
    std::string key = KeyOf(face, text, underline);
    if (m_index.count(key) != 0) {
        g_object_unref(layout); // one kept line a text is enough
        return;
    }
    // The list gets a copy of the key before the original is moved into the index. List iterators
    // stay valid while other entries come and go, so the index can keep them.
    m_lines.push_front(Entry{key, layout});
    m_index.emplace(std::move(key), m_lines.begin());
    // The index entry goes before pop_back, since the key used to find it lives in the list's last
    // entry.
    while (m_lines.size() > kMaxLines) {
        g_object_unref(m_lines.back().layout);
        m_index.erase(m_lines.back().key);
        m_lines.pop_back();
    }
}

// m_lock is initialised first, so the body already runs under the text lock that StateLocked and
// the cache need. m_underline starts at -2, which keeps the first SetText from mistaking an empty
// text for one already laid out.
TextLine::TextLine(const FontFace& face, const char16_t* text, int count, bool rtl, int underline)
    : m_lock(TextLock()), m_face(face) {
    if (!rtl) {
        // Laid out when its text is set, from the cache when the line was shown before.
        m_cached = true;
        SetText(text, count, underline);
        return;
    }
    TextState& st = StateLocked();
    // The direction is the context's at the layout's making, so right-to-left lines are not
    // kept: the context goes back to left to right at once.
    pango_context_set_base_dir(st.context, PANGO_DIRECTION_RTL);
    PangoLayout* layout = MakeLayout(st, face, std::string());
    pango_layout_set_auto_dir(layout, FALSE);
    pango_context_set_base_dir(st.context, PANGO_DIRECTION_LTR);
    m_layout = layout;
    // m_cached is still false here, so SetText refills this layout instead of swapping it for a
    // cached left-to-right one, and the destructor releases it.
    SetText(text, count, underline);
}

// The body runs before m_lock is destroyed, so the layout goes back to the cache, or is released,
// with the text lock still held.
TextLine::~TextLine() {
    if (m_cached && m_layout != nullptr)
        StateLocked().lines.Put(m_face, m_text, m_underline, LayoutOf(m_layout));
    else if (m_layout != nullptr)
        g_object_unref(LayoutOf(m_layout));
}

void TextLine::SetText(const char16_t* text, int count, int underline) {
    count = std::max(count, 0);
    // The same text again keeps the layout Pango has already shaped.
    if (m_underline != -2 && underline == m_underline && static_cast<size_t>(count) == m_text.size() &&
        std::equal(m_text.begin(), m_text.end(), text))
        return;
    std::u16string next(text != nullptr ? text : u"", static_cast<size_t>(count));
    if (m_cached) {
        TextState& st = StateLocked();
        // The old layout is put back under the old text and underline, so this must come before
        // m_text and m_underline change.
        if (m_layout != nullptr)
            st.lines.Put(m_face, m_text, m_underline, LayoutOf(m_layout));
        m_layout = st.lines.Take(m_face, next, underline);
        // A cached layout already carries its text and attributes. Only the UTF-8 copy and the
        // byte offsets are rebuilt, because Extents reads them.
        if (m_layout != nullptr) {
            m_text = std::move(next);
            m_underline = underline;
            m_count = count;
            Utf8Of(m_text.data(), m_count, m_utf8, m_byteOf);
            return;
        }
        m_layout = MakeLayout(st, m_face, std::string());
    }
    m_text = std::move(next);
    m_underline = underline;
    m_count = count;
    Utf8Of(m_text.data(), m_count, m_utf8, m_byteOf);
    text = m_text.data();
    PangoLayout* layout = LayoutOf(m_layout);
    pango_layout_set_text(layout, m_utf8.data(), static_cast<int>(m_utf8.size()));
    // The new list replaces the layout's earlier attributes as a whole, so the font's own
    // underline and strike-out are added again for each text. Without explicit indexes an
    // attribute covers the whole text.
    PangoAttrList* attrs = pango_attr_list_new();
    if (m_face.lf.lfUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (m_face.lf.lfStrikeOut)
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    // An index outside the text, such as the default -1, underlines no single character. Pango
    // counts in UTF-8 bytes: in "aéb", underline 1 becomes bytes 1 to 3.
    if (underline >= 0 && underline < m_count) {
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = static_cast<guint>(m_byteOf[static_cast<size_t>(underline)]);
        int end = underline + 1;
        // A high surrogate takes its second unit along, so the underline covers the whole
        // character.
        if (end < m_count && text[underline] >= 0xD800 && text[underline] < 0xDC00)
            ++end;
        a->end_index = static_cast<guint>(m_byteOf[static_cast<size_t>(end)]);
        pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// The width is the logical one, not the ink, rounded from Pango units to the nearest pixel: 10800
// units are about 10.55 pixels and give 11.
int TextLine::Width() {
    PangoRectangle logical;
    pango_layout_get_extents(LayoutOf(m_layout), nullptr, &logical);
    return PANGO_PIXELS(logical.width);
}

void TextLine::Extents(std::vector<int>& after) {
    after.assign(static_cast<size_t>(m_count), 0);
    if (m_count == 0)
        return;
    // One walk over the clusters: each unit ends where its cluster ends (right to left runs
    // measure from their visual end the same way).
    PangoLayout* layout = LayoutOf(m_layout);
    // One slot for each UTF-8 byte and one for the end. A slot left at -1 means that no cluster
    // begins at that byte.
    std::vector<int> endOfByte(m_utf8.size() + 1, -1);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        int start = pango_layout_iter_get_index(it);
        PangoRectangle ext;
        pango_layout_iter_get_cluster_extents(it, nullptr, &ext);
        int x = ext.width >= 0 ? ext.x + ext.width : ext.x;
        if (start >= 0 && static_cast<size_t>(start) < endOfByte.size())
            endOfByte[static_cast<size_t>(start)] = x;
    } while (pango_layout_iter_next_cluster(it));
    pango_layout_iter_free(it);
    int last = 0;
    // A unit inside a cluster finds -1 and repeats the last end. If "e" and a combining accent
    // form one cluster ending at 8 and "x" ends at 15, the result is 8, 8, 15.
    for (int i = 0; i < m_count; ++i) {
        // The cluster that begins at or before this unit's byte.
        int b = m_byteOf[static_cast<size_t>(i)];
        if (endOfByte[static_cast<size_t>(b)] >= 0)
            last = endOfByte[static_cast<size_t>(b)];
        after[static_cast<size_t>(i)] = PANGO_PIXELS(last);
    }
    // The last unit ends with the line.
    after[static_cast<size_t>(m_count) - 1] = Width();
    // Going backwards, each value is capped by the one after it, so positions do not decrease
    // along the text: 5, 9, 7 becomes 5, 7, 7.
    for (int i = m_count - 2; i >= 0; --i)
        after[static_cast<size_t>(i)] =
            std::min(after[static_cast<size_t>(i)], after[static_cast<size_t>(i) + 1]);
}

// Pango draws from the layout's top, so the layout is shifted to put its baseline at tmAscent
// below top. With an ascent of 12 and a layout baseline of 11.5, it starts at top + 0.5. A
// fallback font with other metrics thus keeps the line's baseline.
void TextLine::Show(void* cairo, double x, double top) {
    auto* cr = static_cast<cairo_t*>(cairo);
    PangoLayout* layout = LayoutOf(m_layout);
    int baseline = pango_layout_get_baseline(layout);
    cairo_move_to(cr, x, top + m_face.tm.tmAscent - baseline / static_cast<double>(PANGO_SCALE));
    pango_cairo_show_layout(cr, layout);
}

// The TextLine takes the text lock, which is not recursive, so a thread that still holds a
// TextLine must not call this or MeasureExtents.
int MeasureText(const FontFace& face, const char16_t* text, int count) {
    if (count <= 0)
        return 0;
    TextLine line(face, text, count);
    return line.Width();
}

void MeasureExtents(const FontFace& face, const char16_t* text, int count, std::vector<int>& after) {
    if (count <= 0) {
        after.clear();
        return;
    }
    TextLine line(face, text, count);
    line.Extents(after);
}

} // namespace NER::gui
