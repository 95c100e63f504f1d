// The job list in the registry: each job's Tix record as the value "tix" of its key under
// "Software\Nerin Systems\Korvelan\Jobs", the program options' as "ProgOptionsTix", line feeds
// turned into blanks. The groups and the file version are not kept there.
#include <memory>

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-list-internal.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/settings-forms.h"

namespace NER {

namespace {

// A record's Tix text with every line feed a blank, as a registry text.
template <class Put>
bool RecordText(Put put, CStringW& text, DWORD& eErr, CStringW& sErr) {
    CStringA bytes;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&bytes, stream);
    if (!put(*stream) || !stream->Close(eErr, sErr))
        return false;
    bytes.ReplaceChar('\n', ' ');
    text = NerUtf8ToWide(bytes);
    return true;
}

bool OpenJobs(CSafeRegKey& jobs, bool bCreate, CNerArray<CStringW>& names, DWORD& eErr, CStringW& sErr) {
    CStringW text;
    const bool opened = bCreate ? jobs.Create(HKEY_CURRENT_USER, kKrRegistryJobsKey, text)
                                : jobs.Open(HKEY_CURRENT_USER, kKrRegistryJobsKey, text);
    if (!opened) {
        eErr = 6;
        sErr = CStringW(u"Cannot open registry Jobs: ") + text;
        return false;
    }
    if (!jobs.GetSubKeyNames(names, text)) {
        eErr = 6;
        sErr = CStringW(u"Cannot read registry Jobs: ") + text;
        return false;
    }
    return true;
}

} // namespace

bool KrLoadJobListFromRegistry(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"LoadJobsGroupsOptions: Loading Jobs from Registry\n");
    CSafeRegKey jobs;
    CNerArray<CStringW> names;
    if (!OpenJobs(jobs, false, names, eErr, sErr))
        return false;
    for (size_t i = 0; i < names.GetCount(); ++i) {
        CStringW tix, ignored;
        CSafeRegKey job;
        if (!job.OpenChild(jobs, names.GetAt(i), ignored) || !job.GetString(tix, u"tix", ignored) ||
            tix.IsEmpty())
            continue;
        CStringA bytes = NerWideToUtf8(tix);
        CNerStreamPtr stream;
        NerOpenStringReadStream(&bytes, stream);
        auto pJob = std::make_unique<CSyncJobFromList>();
        if (!pJob->GetOptions().GetTix(*stream, eErr, sErr)) {
            sErr = CStringW(u"Cannot parse job ") + names.GetAt(i) + u": " + sErr;
            return false;
        }
        if (settings.AppendLoadedJob(pJob.release()) == nullptr) {
            eErr = 6;
            sErr = u"the job list holds at most 65535 jobs";
            return false;
        }
    }
    NerMainLog().Printf(u"LoadJobsGroupsOptions: Loaded %d Jobs from Registry\n", settings.GetJobCount());

    CStringW options, ignored;
    NerRegReadStringEx(options, HKEY_CURRENT_USER, kKrRegistryKey, u"ProgOptionsTix", 0, ignored);
    if (!options.IsEmpty()) {
        CStringA bytes = NerWideToUtf8(options);
        CNerStreamPtr stream;
        NerOpenStringReadStream(&bytes, stream);
        DWORD oErr = 0;
        CStringW oText;
        if (KrProgramOptionsGetTix(settings.m_ProgOptions, *stream, oErr, oText))
            NerMainLog().Printf(u"LoadJobsGroupsOptions: Loaded Program Options from Registry\n");
        else
            NerMainLog().Printf(u"LoadJobsGroupsOptions: Canot Load Program Options from Registry: %s\n",
                                CStringW(u"cannot read prog options from registry: ") + oText);
    }
    settings.MarkIndexesStale();
    return true;
}

bool KrSaveJobListToRegistry(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"SaveJobsGroupsOptionsAccounts: Saving Jobs to Registry\n");
    CSafeRegKey jobs;
    CNerArray<CStringW> names;
    // Made when missing, so that the first save of a new registry list finds its key.
    if (!OpenJobs(jobs, true, names, eErr, sErr))
        return false;
    for (size_t i = 0; i < names.GetCount(); ++i) {
        CSafeRegKey job;
        CStringW ignored;
        if (job.OpenChild(jobs, names.GetAt(i), ignored, kNerRegWriteAccess))
            job.DeleteValue(u"tix", ignored);
    }
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CJobOptions& o = settings.GetJobAt(i)->GetOptions();
        // A name that breaks the rules would reach the registry as a path of several keys and
        // never load again: the save fails instead of losing the job.
        CStringW rule;
        if (!KrCheckJobNameText(o.Name, rule)) {
            eErr = 6;
            sErr = CStringW(u"Cannot save job '") + o.Name + u"' to the registry: " + rule;
            return false;
        }
        CStringW text;
        if (!RecordText([&](CNerStream& s) { return o.PutTix(s, false, 0, eErr, sErr); }, text, eErr, sErr))
            return false;
        CSafeRegKey job;
        if (!job.Create(HKEY_CURRENT_USER, CStringW(kKrRegistryJobsKey) + u"\\" + o.Name, sErr) ||
            !job.SetString(text, u"tix", sErr)) {
            eErr = 6;
            return false;
        }
    }
    NerMainLog().Printf(u"SaveJobsGroupsOptionsAccounts: Saved %d Jobs to Registry\n",
                        settings.GetJobCount());
    CStringW options;
    if (!RecordText(
            [&](CNerStream& s) {
                return KrProgramOptionsPutTix(settings.m_ProgOptions, s, false, 0, eErr, sErr);
            },
            options, eErr, sErr))
        return false;
    if (!NerRegWriteStringEx(options, HKEY_CURRENT_USER, kKrRegistryKey, u"ProgOptionsTix", 0, sErr)) {
        eErr = 6;
        return false;
    }
    NerMainLog().Printf(u"SaveJobsGroupsOptionsAccounts: Saved Program Options to Registry\n");
    return true;
}

} // namespace NER
