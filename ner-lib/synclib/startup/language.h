// The language start-up of the window programs: which language file to use (the one the user
// chose before, else one that matches the user's locale, else English), remembering the choice
// in the user hive, loading it over the built-in English tables, and the language-dependent
// pieces other code asks for: the message boxes' button captions and texts, the display name of
// a language file and the address of a page of the product web site in the current language.
//
// Language files ("*.pls") lie in the language folder: the program's folder, or its parent's
// "pls" folder when the program lies in a folder named x64 or x86. The list of files always
// starts with "en-english.pls", present or not.
//
// The built-in tables hold the English text of every string id the window programs use; they are
// registered once per process (later calls do nothing).
//
// Threads: start-up calls these on its thread before other threads look texts up; afterwards the
// getters only read.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "platform/types.h"

namespace NER {

// The registry key (HKEY_CURRENT_USER) and value of the chosen language file.
constexpr const char16_t* kKrLanguageKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kKrLanguageValue = u"LocalizationFile";
constexpr const char16_t* kKrEnglishFile = u"en-english.pls";

// The string ids of the message boxes' texts.
enum KrMsgBoxTextId : int {
    Btn_Ok = 8305,
    Btn_Cancel = 8306,
    Btn_Yes = 227,
    Btn_No = 228,
    Btn_Abort = 229,
    Btn_Retry = 230,
    Btn_Ignore = 231,
    Btn_Close = 233,
    Btn_Help = 234,
    Btn_Continue = 235,
    Chk_DoNotAsk = 656,
    Str_MsgBoxTimeout = 657,
};

// The program's title: "KorvelanZov" in the portable profile, "Korvelan" otherwise; the caption
// of every box.
CStringW KrGetProductName();
// The process runs from a portable profile (its product name and icons differ).
bool KrIsPortableEdition();

// Chooses and loads the language: sRequested (empty: the LocalizationFile setting, else the
// locale's match, which is then written back), then the built-in tables and the file over them.
// With bDebug the loader also logs what the file translates badly or not at all. False with the
// loader's (or the registry's) error; the built-in English texts then stay.
bool KrLoadLanguage(const CStringW& sRequested, bool bDebug, DWORD& eErr, CStringW& sErr);
// "en-english.pls" and then every "*.pls" of the folder in listing order; false when the folder
// cannot be listed (the list then holds English alone).
bool KrListLanguageFiles(const CStringW& sFolder, CNerArray<CStringW>& list, DWORD& eErr, CStringW& sErr);
// The first listed file whose first two letters are the code's (any case); "en-english.pls" when
// none is. Fills the program-wide list from the language folder when it is still empty.
CStringW KrLanguageFileForLocale(const CStringW& sCode);
// LocalizationFile (empty when absent); always true.
bool KrReadLanguageSetting(CStringW& sName);
// Makes the name current and writes LocalizationFile; false when the write fails. The name must
// not be empty.
bool KrSetLanguage(const CStringW& sFile, CStringW& sErr);
// Refills the boxes' button captions, closing text and check-box text from the string table.
void KrLocalizeMsgBoxTexts();
// What KrLocalizeMsgBoxTexts filled, which the message boxes read: the captions indexed by the
// box's result code (0 to 11; empty until the first fill), the string id behind each index
// (0 for index 0), the closing text with "%1" in place, and the check box's text.
CNerArray<CStringW>& KrMsgBoxCaptions();
int KrMsgBoxCaptionStringId(int nIndex);
CStringW& KrMsgBoxTimeoutText();
CStringW& KrMsgBoxDontAskText();
// The name the program options show for a language file: its header's language name, else the
// file name without its two-letter prefix and extension, first letter in upper case.
CStringW KrGetLanguageDisplayName(const CStringW& sFile);
// "https://" + the web site host + "/" + the language prefix ("fr/", ...; none for English and
// for languages without pages of their own) + the page. The page must not begin with "/".
CStringW KrGetLocalizedWebPage(const CStringW& sPage);

// The product web site's host, a setting of the installation: KrWebSiteHostValue under
// HKEY_LOCAL_MACHINE's program key when present, else kKrDefaultWebSiteHost.
constexpr const char16_t* kKrDefaultWebSiteHost = u"www.korvelan.com";
constexpr const char16_t* kKrWebSiteHostValue = u"WebSiteHost";
CStringW KrGetWebSiteHost();

// The language folder of the program file (see above), and the program-wide list of files.
CStringW KrGetLanguageFolder();
CNerArray<CStringW>& KrLanguageFiles();
// Overrides the program file's folder (tests; empty: the real one).
void KrSetLanguageProgramFolderForTesting(const CStringW& sFolder);
// The two-letter code of the user's default locale ("de" for de_DE.UTF-8; "en" for C).
CStringW KrUserLocaleCode();

// Registers the window programs' built-in string tables (once per process).
void KrRegisterBuiltInStrings();
// One table: identifier and English text pairs as CLocalizedString::AddStrings takes them.
struct KrStringTable {
    const char16_t* const* m_pPairs;
    int m_nPointers;
};
constexpr int kKrBuiltInTableCount = 3;
KrStringTable KrBuiltInTable(int nIndex);
// The three tables: the main window program's; a job's views and option dialogs'; the set-up
// wizards' and connection settings'.
KrStringTable KrBuiltInTableMain();
KrStringTable KrBuiltInTableViews();
KrStringTable KrBuiltInTableSetup();

} // namespace NER

using NER::Btn_Abort;
using NER::Btn_Cancel;
using NER::Btn_Close;
using NER::Btn_Continue;
using NER::Btn_Help;
using NER::Btn_Ignore;
using NER::Btn_No;
using NER::Btn_Ok;
using NER::Btn_Retry;
using NER::Btn_Yes;
using NER::Chk_DoNotAsk;
using NER::kKrBuiltInTableCount;
using NER::kKrDefaultWebSiteHost;
using NER::kKrEnglishFile;
using NER::kKrLanguageKey;
using NER::kKrLanguageValue;
using NER::kKrWebSiteHostValue;
using NER::KrBuiltInTable;
using NER::KrGetLanguageDisplayName;
using NER::KrGetLanguageFolder;
using NER::KrGetLocalizedWebPage;
using NER::KrGetProductName;
using NER::KrGetWebSiteHost;
using NER::KrIsPortableEdition;
using NER::KrLanguageFileForLocale;
using NER::KrLanguageFiles;
using NER::KrListLanguageFiles;
using NER::KrLoadLanguage;
using NER::KrLocalizeMsgBoxTexts;
using NER::KrMsgBoxCaptions;
using NER::KrMsgBoxCaptionStringId;
using NER::KrMsgBoxDontAskText;
using NER::KrMsgBoxTextId;
using NER::KrMsgBoxTimeoutText;
using NER::KrReadLanguageSetting;
using NER::KrRegisterBuiltInStrings;
using NER::KrSetLanguage;
using NER::KrSetLanguageProgramFolderForTesting;
using NER::KrStringTable;
using NER::KrUserLocaleCode;
using NER::Str_MsgBoxTimeout;
