// The explorer's numbered texts with their English defaults (the language file may replace
// them): the buttons, the bookmark list's questions and the options dialog's page.
//
// Threads: KrExplorerAddTexts registers once, from any thread.
#pragma once

namespace NER {

enum KrExplorerTextId {
    kKrTextBtnOk = 8305,
    kKrTextBtnCancel = 8306,
    kKrTextDeleteBookmarkConfirm = 8336,
    kKrTextDeleteBookmarkUsed = 8338,
    kKrTextTitleConnect = 8499,
    kKrTextTitleProxy = 8500,
    kKrTextUseProxyNo = 8501,
    kKrTextUseProxyAuto = 8502,
    kKrTextUseProxyManual = 8506,
    kKrTextProxyHost = 8508,
    kKrTextProxyPort = 8510,
    kKrTextProxyUserId = 8512,
    kKrTextProxyPasswd = 8513,
};

void KrExplorerAddTexts();

} // namespace NER

using NER::KrExplorerAddTexts;
