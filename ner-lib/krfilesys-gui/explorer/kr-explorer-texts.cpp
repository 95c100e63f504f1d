#include "krfilesys-gui/explorer/kr-explorer-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

const char16_t* const kExplorerTexts[] = {
    u"",
    u"8305",
    u"Btn_Ok",
    u"OK",
    u"Btn_Cancel",
    u"Cancel",
    u"",
    u"8336",
    u"Browse_Str_DelBmk_Confirm",
    u"Do you really want to delete Folder Bookmark\n%1?",
    u"",
    u"8338",
    u"Browse_Str_DelBmk_Used",
    u"This Folder Bookmark is used by Jobs: %1\nDelete these Jobs or change URLs that they refer to.",
    u"",
    u"8499",
    u"Title_Connect",
    u"Connection",
    u"Title_Proxy",
    u"Proxy Settings",
    u"Str_UseProxy_No",
    u"Do not use Proxy server",
    u"Str_UseProxy_Auto",
    u"Use the system's proxy settings for remote connections",
    u"",
    u"8506",
    u"Str_UseProxy_Manual",
    u"Use this Proxy server for remote connections",
    u"",
    u"8508",
    u"Str_ProxyHost",
    u"Proxy Server",
    u"",
    u"8510",
    u"Str_ProxyPort",
    u"Port",
    u"",
    u"8512",
    u"Str_ProxyUserID",
    u"Proxy UserID",
    u"Str_ProxyPasswd",
    u"Password",
};

} // namespace

void KrExplorerAddTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        CLocalizedString::AddStrings(kExplorerTexts, static_cast<int>(std::size(kExplorerTexts)));
    });
}

} // namespace NER
