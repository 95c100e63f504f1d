// Lines of text through Pango: measured, their character positions, rendered into grey
// coverage masks.
#include <pango/pangocairo.h>

#include <algorithm>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/fonts/text-state.h"

namespace NER::gui {

namespace {

PangoLayout* LayoutOf(void* p) {
    return static_cast<PangoLayout*>(p);
}

} // namespace

TextLine::TextLine(const FontFace& face, const char16_t* text, int count, bool rtl, int underline)
    : m_lock(TextLock()), m_face(face) {
    TextState& st = StateLocked();
    if (rtl)
        pango_context_set_base_dir(st.context, PANGO_DIRECTION_RTL);
    PangoLayout* layout = MakeLayout(st, face, std::string());
    if (rtl) {
        pango_layout_set_auto_dir(layout, FALSE);
        pango_context_set_base_dir(st.context, PANGO_DIRECTION_LTR);
    }
    m_layout = layout;
    SetText(text, count, underline);
}

TextLine::~TextLine() {
    g_object_unref(LayoutOf(m_layout));
}

void TextLine::SetText(const char16_t* text, int count, int underline) {
    m_count = std::max(count, 0);
    Utf8Of(text, m_count, m_utf8, m_byteOf);
    PangoLayout* layout = LayoutOf(m_layout);
    pango_layout_set_text(layout, m_utf8.data(), static_cast<int>(m_utf8.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    if (m_face.lf.lfUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (m_face.lf.lfStrikeOut)
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    if (underline >= 0 && underline < m_count) {
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = static_cast<guint>(m_byteOf[static_cast<size_t>(underline)]);
        int end = underline + 1;
        if (end < m_count && text[underline] >= 0xD800 && text[underline] < 0xDC00)
            ++end;
        a->end_index = static_cast<guint>(m_byteOf[static_cast<size_t>(end)]);
        pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

int TextLine::Width() {
    PangoRectangle logical;
    pango_layout_get_extents(LayoutOf(m_layout), nullptr, &logical);
    return PANGO_PIXELS(logical.width);
}

void TextLine::Extents(std::vector<int>& after) {
    after.assign(static_cast<size_t>(m_count), 0);
    PangoLayout* layout = LayoutOf(m_layout);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    for (int i = 0; i < m_count; ++i) {
        int next = m_byteOf[static_cast<size_t>(i) + 1];
        int x = logical.width;
        if (next < static_cast<int>(m_utf8.size()) && line != nullptr)
            pango_layout_line_index_to_x(line, next, FALSE, &x);
        after[static_cast<size_t>(i)] = PANGO_PIXELS(x);
    }
}

bool TextLine::Render(RenderedLine& out) {
    PangoLayout* layout = LayoutOf(m_layout);
    out.width = Width();
    out.height = m_face.tm.tmHeight;
    int w = out.width + kRenderMargin * 2, h = out.height + kRenderMargin * 2;
    if (w > 65536 || h > 4096)
        return false;
    out.coverage.assign(static_cast<size_t>(w) * h, 0);
    if (m_count == 0)
        return true;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    int baseline = pango_layout_get_baseline(layout);
    cairo_move_to(cr, kRenderMargin,
                  kRenderMargin + m_face.tm.tmAscent - baseline / static_cast<double>(PANGO_SCALE));
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        std::copy_n(data + static_cast<size_t>(y) * stride, w,
                    out.coverage.data() + static_cast<size_t>(y) * w);
    cairo_surface_destroy(surface);
    return true;
}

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

bool RenderLine(const FontFace& face, const char16_t* text, int count, int underline, bool rtl,
                RenderedLine& out) {
    TextLine line(face, text, count, rtl, underline);
    return line.Render(out);
}

} // namespace NER::gui
