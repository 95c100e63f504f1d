#include "synclib/jobs/job-names.h"

#include "portable/base/ner-localize.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

namespace {

constexpr int kMaxNameLength = 100;

bool HasForbiddenCharacter(const CStringW& sName) {
    for (int i = 0; i < sName.GetLength(); ++i) {
        if (KrIsForbiddenNameChar(sName[i]))
            return true;
    }
    return false;
}

// The rules both kinds of name share, before the tests against the list: the message ids of the
// kind's three texts.
bool CheckText(const CStringW& sName, int idChars, int idDots, int idLength, CStringW& sErr) {
    KrJobsAddTexts();
    if (sName.IsEmpty() || sName.GetLength() > kMaxNameLength) {
        sErr = CLocalizedString::LookupString(idLength);
        return false;
    }
    if (HasForbiddenCharacter(sName)) {
        sErr = CLocalizedString::LookupString(idChars) + u" \"";
        return false;
    }
    if (sName == u"." || sName == u"..") {
        sErr = CLocalizedString::LookupFormat1(idDots, sName);
        return false;
    }
    return true;
}

bool IsReserved(const CStringW& sName, CStringW& sErr) {
    if (sName.CompareNoCase(kKrGroupInfoJobName) != 0)
        return false;
    sErr = u"This job name is reserved";
    return true;
}

} // namespace

bool KrIsForbiddenNameChar(char16_t c) {
    switch (c) {
    case u'/':
    case u'\\':
    case u'?':
    case u'<':
    case u'>':
    case u':':
    case u'*':
    case u'|':
    case u'"':
        return true;
    default:
        return false;
    }
}

bool KrCheckJobNameText(const CStringW& sName, CStringW& sErr) {
    return CheckText(sName, Str_BadJobName1, Str_BadJobName2, Str_BadJobName3, sErr) &&
           !IsReserved(sName, sErr);
}

bool KrCheckJobName(const CKorvelanSettings& settings, bool bIsNew, const CStringW& sName,
                    const CStringW& sOldName, CStringW& sErr) {
    if (!CheckText(sName, Str_BadJobName1, Str_BadJobName2, Str_BadJobName3, sErr))
        return false;
    if ((bIsNew || sName.CompareNoCase(sOldName) != 0) && settings.FindIndexByName(sName) >= 0) {
        sErr = CLocalizedString::LookupString(Str_JobNameExists);
        return false;
    }
    if (settings.FindGroup(sName) != nullptr) {
        sErr = CLocalizedString::LookupString(Str_GroupNameExists);
        return false;
    }
    return !IsReserved(sName, sErr);
}

bool KrCheckGroupName(const CKorvelanSettings& settings, bool bIsNew, const CStringW& sName, CStringW& sErr) {
    if (!CheckText(sName, Str_BadGroupName1, Str_BadGroupName2, Str_BadGroupName3, sErr))
        return false;
    if (settings.FindIndexByName(sName) >= 0) {
        sErr = CLocalizedString::LookupString(Str_JobNameExists);
        return false;
    }
    if (bIsNew && settings.FindGroup(sName) != nullptr) {
        sErr = CLocalizedString::LookupString(Str_GroupNameExists);
        return false;
    }
    return !IsReserved(sName, sErr);
}

} // namespace NER
