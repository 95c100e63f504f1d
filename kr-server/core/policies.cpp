/*
 * Keeps one process-wide, writable policy table that KrReadServerPolicies passes to the loader and
 * KrServerPolicyTable hands out by pointer, so callers share the same entries and not a copy.
 */
#include "kr-server/core/policies.h"

#include "portable/system/ner-log.h"

namespace NER {

namespace {

// The array travels without its length, so the kNerPolicyEnd entry must stay last and new policies
// go before it.
NerPolicy g_aServerPolicies[] = {
    {kNerPolicyText2, u"ProfilePath", u"Korvelan Profile folder path", u""},
    {kNerPolicyYesNo, u"DisableFTP", u"Disable FTP file system support", u""},
    {kNerPolicyYesNo, u"DisableSFTP", u"Disable SFTP file system support", u""},
    {kNerPolicyYesNo, u"DisableDAV", u"Disable WebDAV file system support", u""},
    {kNerPolicyYesNo, u"DisableS3", u"Disable Amazon S3 file system support", u""},
    {kNerPolicyYesNo, u"DisableWinCE", u"Disable Windows Mobile devices support", u""},
    {kNerPolicyYesNo, u"DisableKrtp", u"Disable client for KR server", u""},
    {kNerPolicyYesNo, u"DisableGoogle", u"Disable Google file system support", u""},
    {kNerPolicyEnd, u"", u"", u""},
};

} // namespace

NerPolicy* KrServerPolicyTable() {
    return g_aServerPolicies;
}

void KrReadServerPolicies() {
    CStringW sErr;
    // A failed load is only logged: the function returns nothing, so its caller cannot tell and
    // carries on.
    if (!NerPolicyLoad(true, kKrServerPoliciesKey, g_aServerPolicies, sErr))
        NerMainLog().Printf(u"Policies: %s\n", sErr);
}

} // namespace NER
