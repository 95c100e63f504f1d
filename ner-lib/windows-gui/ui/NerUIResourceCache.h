// The process-wide cache of drawing resources: fonts by their description, solid brushes by
// colour and background images by their description. What it hands out is borrowed: the cache
// keeps every entry until the process ends, so elements of all hosts share one handle per
// description.
//
// CNerUIImageKey describes an element's background image from its properties (the gradient
// colours, the file name or resource id and the requested size); it is the image map's key.
//
// Threads: any thread may ask; the one lock of the toolkit's window layer guards the maps. The
// images handed out are then used on the UI thread.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

struct CNerUIImageKey {
    COLORREF m_crStart = kNerUINoColor;
    COLORREF m_crMiddle = kNerUINoColor;
    COLORREF m_crEnd = kNerUINoColor;
    bool m_bVertical = false;
    CStringW m_sFileName;
    int m_nResId = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;

    // Filled from the element's background properties.
    static CNerUIImageKey FromElement(INerUIElement* pElement);
    // Neither gradient colour, no file name, no id: no image.
    bool IsEmpty() const;
    size_t Hash() const;
    bool operator<(const CNerUIImageKey& other) const;
    bool operator==(const CNerUIImageKey& other) const;
};

class CNerUIResourceCache {
public:
    // The process's cache, made on first use and kept to the end.
    static CNerUIResourceCache& Instance();

    CNerUIResourceCache() = default;
    ~CNerUIResourceCache();
    CNerUIResourceCache(const CNerUIResourceCache&) = delete;
    CNerUIResourceCache& operator=(const CNerUIResourceCache&) = delete;

    // The image the key describes, made and loaded on a miss (kept even when loading fails, so
    // the next use retries); null for an empty key.
    CNerUIImage* GetCachedImage(const CNerUIImageKey& key);
    HBRUSH GetSolidBrush(COLORREF cr);
    // A font made from the description; the same description gives the same handle.
    HFONT GetFont(const LOGFONTW& lf);

    // The one lock; held while a map is read or changed.
    std::mutex& Lock() { return m_lock; }
    size_t ImageCount();

private:
    std::mutex m_lock;
    std::map<CNerUIImageKey, CNerUIImage*> m_images;
    std::map<COLORREF, HBRUSH> m_brushes;
    std::map<std::u16string, HFONT> m_fonts;
};

CNerUIImage* GetCachedImage(CNerUIResourceCache* pCache, const CNerUIImageKey& key);
// The element's background: the cached image its properties describe when the cache yields
// one, else the image set on the element (when it is a CNerUIImage), else none.
CNerUIImage* GetBackgroundImage(INerUIElement* pElement, CNerUIResourceCache* pCache);

} // namespace NER

using NER::CNerUIImageKey;
using NER::CNerUIResourceCache;
using NER::GetBackgroundImage;
using NER::GetCachedImage;
