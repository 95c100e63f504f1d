/*
 * Registers the compiled-in text table under a once flag and then looks an id up; both lookups
 * register first, so a caller on whichever thread finds the table in place.
 */
#include "krfilesys-gui/browser/fs-file-view-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// A number starts a run of name and text pairs that count up from it: 8342 is "Connecting...", the
// next pair 8343, the last 8344, matching the enum.
const char16_t* const kFileViewTexts[] = {
    u"",
    u"8325",
    u"Browse_Btn_NewFolder",
    u"New Folder",
    u"",
    u"8327",
    u"Browse_NewFolder_Prompt_1",
    u"Enter a name for new folder to create in '%1'",
    u"",
    u"8332",
    u"Browse_Btn_Rename",
    u"Rename",
    u"",
    u"8342",
    u"Browse_Status_Connecting",
    u"Connecting...",
    u"Browse_Status_Listing",
    u"Listing...",
    u"Browse_Status_Expanding",
    u"Expanding...",
};

void AddFileViewTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        CLocalizedString::AddStrings(kFileViewTexts, static_cast<int>(std::size(kFileViewTexts)));
    });
}

} // namespace

CStringW KrFileViewText(KrFileViewTextId id) {
    AddFileViewTexts();
    return CLocalizedString::LookupPlain(id);
}

CStringW KrFileViewText1(KrFileViewTextId id, const CStringW& s1) {
    AddFileViewTexts();
    return CLocalizedString::LookupFormat1(id, s1);
}

} // namespace NER
