// The process-wide cache of fonts, brushes and background images.
#include "windows-gui/ui/NerUIResourceCache.h"

#include <functional>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// A property that is unset or not an integer comes back as kNerUINoColor, so the callers test one
// value for "no colour".
COLORREF ColorProperty(INerUIElement* p, int id) {
    CNerUIVariant v = p->GetProperty(id);
    return v.GetType() == CNerUIVariant::enInt ? static_cast<COLORREF>(v.GetInt()) : kNerUINoColor;
}

} // namespace

CNerUIImageKey CNerUIImageKey::FromElement(INerUIElement* p) {
    CNerUIImageKey key;
    if (p == nullptr)
        return key;
    COLORREF start = ColorProperty(p, NerUIProp::BackgroundGradient_Start);
    COLORREF end = ColorProperty(p, NerUIProp::BackgroundGradient_End);
    // A gradient needs both its end colours. With one of them missing, the three colours of the
    // key stay kNerUINoColor and the middle colour is not even read.
    if (start != kNerUINoColor && end != kNerUINoColor) {
        key.m_crStart = start;
        key.m_crMiddle = ColorProperty(p, NerUIProp::BackgroundGradient_Middle);
        key.m_crEnd = end;
        key.m_bVertical = p->GetProperty(NerUIProp::BackgroundGradient_Vertical).GetBool();
    }
    CNerUIVariant file = p->GetProperty(NerUIProp::BackgroundImageFile);
    if (file.GetType() == CNerUIVariant::enString)
        file.GetText(key.m_sFileName);
    CNerUIVariant id = p->GetProperty(NerUIProp::BackgroundImageId);
    if (id.GetType() == CNerUIVariant::enInt)
        key.m_nResId = id.GetInt();
    // The requested size enters the key just for a file or resource image. A pure gradient keeps 0
    // by 0, so elements of different sizes with the same colours share one entry.
    if (key.m_nResId != 0 || !key.m_sFileName.IsEmpty()) {
        key.m_nWidth = p->GetProperty(NerUIProp::BackgroundImageWidth).GetInt();
        key.m_nHeight = p->GetProperty(NerUIProp::BackgroundImageHeight).GetInt();
    }
    return key;
}

bool CNerUIImageKey::IsEmpty() const {
    return m_crStart == kNerUINoColor && m_crEnd == kNerUINoColor && m_sFileName.IsEmpty() && m_nResId == 0;
}

// Equal keys must give equal hashes, so this mixes the same fields that KeyTie compares; a field
// added to one belongs in the other. The colours are widened to 64 bits before they are shifted,
// so no bit is lost.
size_t CNerUIImageKey::Hash() const {
    size_t h = std::hash<uint64_t>()((uint64_t(m_crStart) << 32) ^ m_crEnd);
    h = h * 31 + std::hash<uint64_t>()((uint64_t(m_crMiddle) << 1) | (m_bVertical ? 1 : 0));
    h = h * 31 + std::hash<int>()(m_nResId);
    h = h * 31 + std::hash<uint64_t>()((uint64_t(uint32_t(m_nWidth)) << 32) | uint32_t(m_nHeight));
    if (!m_sFileName.IsEmpty())
        h = h * 31 + std::hash<std::u16string_view>()(
                         std::u16string_view(m_sFileName.GetString(), size_t(m_sFileName.GetLength())));
    return h;
}

// The tuple copies the numbers but only views the file name inside the key's own buffer, so it
// must not outlive the key. Both comparison operators go through it, which keeps the map's order
// and equality in agreement.
static auto KeyTie(const CNerUIImageKey& k) {
    return std::make_tuple(k.m_crStart, k.m_crMiddle, k.m_crEnd, k.m_bVertical, k.m_nResId, k.m_nWidth,
                           k.m_nHeight,
                           std::u16string_view(k.m_sFileName.GetString(), size_t(k.m_sFileName.GetLength())));
}

bool CNerUIImageKey::operator<(const CNerUIImageKey& other) const {
    return KeyTie(*this) < KeyTie(other);
}

bool CNerUIImageKey::operator==(const CNerUIImageKey& other) const {
    return KeyTie(*this) == KeyTie(other);
}

CNerUIResourceCache& CNerUIResourceCache::Instance() {
    // Never destroyed: elements of hosts torn down at exit may still hold what it lent.
    static CNerUIResourceCache* cache = new CNerUIResourceCache();
    return *cache;
}

// The cache from Instance is never deleted, so this runs for separately constructed caches.
// Whatever such a cache lent out is invalid afterwards.
CNerUIResourceCache::~CNerUIResourceCache() {
    for (auto& [key, p] : m_images)
        delete p;
    for (auto& [cr, h] : m_brushes)
        DeleteObject(h);
    for (auto& [desc, h] : m_fonts)
        DeleteObject(h);
}

// The lock is held from the lookup through loading to the insertion, so two threads asking for the
// same new key get one image. Other callers of the cache wait while an image loads.
CNerUIImage* CNerUIResourceCache::GetCachedImage(const CNerUIImageKey& key) {
    if (key.IsEmpty())
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_images.find(key);
    if (it != m_images.end())
        return it->second;
    CNerUIImage* p = nullptr;
    // A gradient wins over a file name, and a file name over a resource id. A key with just one
    // end colour and nothing else is not empty by IsEmpty, yet describes no image; it falls
    // through to the last branch and gets null.
    if (key.m_crStart != kNerUINoColor && key.m_crMiddle != kNerUINoColor && key.m_crEnd != kNerUINoColor)
        p = new CNerUIImage(key.m_crStart, key.m_crMiddle, key.m_crEnd, key.m_bVertical);
    else if (key.m_crStart != kNerUINoColor && key.m_crEnd != kNerUINoColor)
        p = new CNerUIImage(key.m_crStart, key.m_crEnd, key.m_bVertical);
    else if (!key.m_sFileName.IsEmpty())
        p = new CNerUIImage(key.m_sFileName.GetString(), key.m_nWidth, key.m_nHeight, false);
    else if (key.m_nResId != 0)
        p = new CNerUIImage(key.m_nResId, key.m_nWidth, key.m_nHeight, false);
    else
        return nullptr;
    p->Load();
    m_images.emplace(key, p);
    return p;
}

HBRUSH CNerUIResourceCache::GetSolidBrush(COLORREF cr) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_brushes.find(cr);
    if (it != m_brushes.end())
        return it->second;
    HBRUSH h = CreateSolidBrush(cr);
    // A failed creation is returned as null but not stored, so the next request for this colour
    // tries again.
    if (h != nullptr)
        m_brushes.emplace(cr, h);
    return h;
}

HFONT CNerUIResourceCache::GetFont(const LOGFONTW& lf) {
    // The raw bytes of the structure are the map key: 92 bytes make 46 characters. Bytes after the
    // end of the face name count too, so callers should zero the structure before filling it, or
    // equal fonts get separate entries.
    std::u16string desc(reinterpret_cast<const char16_t*>(&lf), sizeof(LOGFONTW) / sizeof(char16_t));
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_fonts.find(desc);
    if (it != m_fonts.end())
        return it->second;
    HFONT h = CreateFontIndirectW(&lf);
    if (h != nullptr)
        m_fonts.emplace(desc, h);
    return h;
}

size_t CNerUIResourceCache::ImageCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_images.size();
}

CNerUIImage* GetCachedImage(CNerUIResourceCache* pCache, const CNerUIImageKey& key) {
    return pCache == nullptr ? nullptr : pCache->GetCachedImage(key);
}

CNerUIImage* GetBackgroundImage(INerUIElement* pElement, CNerUIResourceCache* pCache) {
    if (pElement == nullptr)
        return nullptr;
    // A null cache yields null here as well, so the image set on the element still serves as the
    // fallback.
    if (CNerUIImage* p = GetCachedImage(pCache, CNerUIImageKey::FromElement(pElement)))
        return p;
    auto* pBase = dynamic_cast<CNerUIElementBase*>(pElement);
    if (pBase == nullptr)
        return nullptr;
    return dynamic_cast<CNerUIImage*>(pBase->GetBackgroundImage());
}

} // namespace NER
