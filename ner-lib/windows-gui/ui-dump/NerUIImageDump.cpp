// The picture value's one-line text in the element dump. The text is plain: the dump's rows
// escape it where it goes into the HTML, since a file name may hold markup.
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

// Reads the members as they stand and loads nothing. The size text is built first because each
// kind's format ends with it or carries it; the actual size comes first and the other in brackets,
// as in 32x32(16x16).
CStringW CNerUIImage::DumpText() const {
    CStringW size;
    size.Format(u"%dx%d(%dx%d)", m_nActualWidth, m_nActualHeight, m_nWidth, m_nHeight);
    CStringW text;
    switch (m_nKind) {
    case enNerUIImageImage:
        // The sources are tried in order: a non-zero resource id hides a file name, and a file
        // name hides an image list. With none of them set the text stays empty.
        if (m_nResId != 0) {
            text.Format(u"Res=%d%s %s hIcon=%p", m_nResId, m_bShared ? u"(Shared)" : u"", size.GetString(),
                        static_cast<void*>(m_hIcon));
        } else if (!m_sFileName.IsEmpty()) {
            CStringW ext = m_sFileName.Right(4);
            ext.MakeLower();
            if (ext == u".ico")
                text.Format(u"File=%s %s hIcon=%p", m_sFileName.GetString(), size.GetString(),
                            static_cast<void*>(m_hIcon));
            else if (ext == u".bmp")
                text.Format(u"File=%s %s hBmp=%p", m_sFileName.GetString(), size.GetString(),
                            static_cast<void*>(m_hBitmap));
            else
                text.Format(u"??? File=%s %s", m_sFileName.GetString(), size.GetString());
        } else if (m_hImageList != nullptr) {
            text.Format(u"Index=%d hImageList=%p %s", m_nImageIndex, static_cast<void*>(m_hImageList),
                        size.GetString());
        }
        // Appended whichever source was found, so a framed picture without a source yields just "
        // Frame".
        if (m_bHasFrame)
            text += u" Frame";
        break;
    case enNerUIImageGradient2:
        // Colours are printed as stored, zero-padded to eight hex digits: 0xFF shows as 000000ff.
        text.Format(u"Gradient %s %08x-%08x %s", m_bVertical ? u" V" : u" H", m_crStart, m_crEnd,
                    size.GetString());
        break;
    case enNerUIImageExplorerHeader:
        text.Format(u"Theme: Explorer Header %s", size.GetString());
        break;
    case enNerUIImageExplorerNormalGroupBackground:
        text.Format(u"Theme: Explorer Normal Group Background %s", size.GetString());
        break;
    case enNerUIImageExplorerNormalGroupHead:
        text.Format(u"Theme: Explorer Normal Group Head %s", size.GetString());
        break;
    case enNerUIImageExplorerSpecialGroupBackground:
        text.Format(u"Theme: Explorer Special Group Background %s", size.GetString());
        break;
    case enNerUIImageExplorerSpecialGroupHead:
        text.Format(u"Theme: Explorer Special Group Head %s", size.GetString());
        break;
    default:
        // A kind without a case above still gets a line, with its number.
        text.Format(u"Unknown code %d %s", m_nKind, size.GetString());
        break;
    }
    return text;
}

} // namespace NER
