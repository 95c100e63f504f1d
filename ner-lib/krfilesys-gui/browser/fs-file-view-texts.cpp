#include "krfilesys-gui/browser/fs-file-view-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

const char16_t* const kFileViewTexts[] = {
    u"",
    u"8342",
    u"Browse_Status_Connecting",
    u"Connecting...",
    u"Browse_Status_Listing",
    u"Listing...",
    u"Browse_Status_Expanding",
    u"Expanding...",
};

} // namespace

CStringW KrFileViewText(KrFileViewTextId id) {
    static std::once_flag once;
    std::call_once(once, [] {
        CLocalizedString::AddStrings(kFileViewTexts, static_cast<int>(std::size(kFileViewTexts)));
    });
    return CLocalizedString::LookupPlain(id);
}

} // namespace NER
