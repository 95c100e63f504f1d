#include "windows/system/NerCrashReporter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "portable/system/ner-crash.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "windows/system/NerCrashUpload.h"
#include "windows/system/NerDiagZip.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// How long the question waits for an answer before it counts as no.
constexpr int kConsentWaitMs = 10 * 60 * 1000;
constexpr DWORD kCrashTextMaxBytes = 64 * 1024 * 1024;

// The controlling terminal, when the process has one.
class CrashTerminal {
public:
    CrashTerminal() : m_fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~CrashTerminal() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CrashTerminal(const CrashTerminal&) = delete;
    CrashTerminal& operator=(const CrashTerminal&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    void Write(const CStringW& text) {
        CStringA bytes = NerWideToUtf8(text);
        bytes.Replace("\n", "\r\n");
        const char* p = bytes.GetString();
        size_t left = static_cast<size_t>(bytes.GetLength());
        while (m_fd >= 0 && left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // One line typed on the terminal; empty at the time limit or the end of input.
    CStringA ReadLine(int timeoutMs) {
        CStringA line;
        const int64_t until = static_cast<int64_t>(std::time(nullptr)) + timeoutMs / 1000;
        while (m_fd >= 0) {
            const int64_t left = until - static_cast<int64_t>(std::time(nullptr));
            if (left <= 0)
                return CStringA();
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left * 1000)) <= 0)
                continue;
            char c = 0;
            if (::read(m_fd, &c, 1) != 1)
                return CStringA();
            if (c == '\n' || c == '\r')
                return line;
            if (line.GetLength() < 64)
                line += c;
        }
        return line;
    }

private:
    int m_fd;
};

// Messages go to the terminal when there is one, else to the log.
void Show(CrashTerminal& tty, const CStringW& text) {
    const CStringW& product = NerGetCrashReportSettings().sProductName;
    if (tty.IsOpen())
        tty.Write(product + u": " + text + u"\n");
    else
        NerSevereMessageBox(nullptr, text, product, 0);
}

// A crash the terminal's user may answer yes to.
bool AskConsent(CrashTerminal& tty, const CStringW& question) {
    tty.Write(question);
    return NerIsConsentYes(tty.ReadLine(kConsentWaitMs));
}

void OfferSupportPage(CrashTerminal& tty, bool bUploaded) {
    const NerCrashReportSettings& settings = NerGetCrashReportSettings();
    if (!tty.IsOpen() || settings.sSupportPageA.IsEmpty())
        return;
    CStringW page(settings.sSupportPageA.GetString());
    if (bUploaded) {
        page += u"?describe_coredump";
        if (!AskConsent(tty,
                        u"Open the support page " + page + u" in the browser to create a ticket? [y/N] "))
            return;
    }
    CStringW sErr;
    if (!NerShellOpenWithDialog(page, u"open", sErr))
        Show(tty, u"Cannot show web page: " + sErr);
}

void Upload(CrashTerminal& tty, const CStringW& zip) {
    const NerCrashReportSettings& settings = NerGetCrashReportSettings();
    if (settings.sUploadHost.IsEmpty()) {
        NerMainLog().Printf(
            u"Crash report not sent: no upload host is set; the diagnostic file stays at %s\n", zip);
        Show(tty, u"The diagnostic file stays at " + zip);
        return;
    }
    if (!tty.IsOpen()) {
        NerMainLog().Printf(
            u"Crash report not sent: no one could be asked; the diagnostic file stays at %s\n", zip);
        return;
    }
    if (!AskConsent(tty, NerCrashConsentQuestion(zip, settings.sUploadHost))) {
        NerMainLog().Printf(u"Crash report not sent: declined; the diagnostic file stays at %s\n", zip);
        tty.Write(u"Not sent. The diagnostic file stays at " + zip + u"\n");
        return;
    }
    tty.Write(u"Sending Crash Report:\n" + zip + u"\n");
    CStringA response;
    DWORD eErr = 0;
    CStringW sErr;
    if (KrUploadDiagnosticZip(NerWideToUtf8(settings.sUploadHost), settings.sUploadPathA, zip, response, eErr,
                              sErr)) {
        NerMainLog().Printf(u"Crash report sent: %s\n", zip);
        tty.Write(u"The crash report was sent.\n");
        OfferSupportPage(tty, true);
        return;
    }
    NerMainLog().Printf(u"Crash report not sent: %s; the diagnostic file stays at %s\n", sErr, zip);
    Show(tty, sErr + u"\nFailed to send the crash report. Please send us report by e-mail to " +
                  CStringW(settings.sSupportEmailA.GetString()));
    OfferSupportPage(tty, false);
}

} // namespace

CStringW NerCrashMessage(const CStringA& sCrashText) {
    if (sCrashText.StartsWith("Crash: ")) {
        const int end = sCrashText.Find("\n");
        return NerUtf8ToWide(end < 0 ? sCrashText.Mid(7) : sCrashText.Mid(7, end - 7));
    }
    return NerGetCrashReportSettings().sProductName +
           u" has crashed just now and we are sorry for that.\nClick OK to assemble Crash Report.\nYou will "
           u"be "
           u"given option to submit it to Nerin Systems.\nSubmitting Crash Reports helps us in fixing these "
           u"crashes.";
}

CStringW NerCrashZipPath(const CStringW& sTempFolder, int64_t now) {
    struct tm t {};
    NerTimeToTmUtc(now, &t);
    CStringW path;
    path.Format(u"%s/kr_crash_%d.%02d.%02d_%02d.%02d.%02d.zip", sTempFolder, t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return path;
}

CStringW NerCrashConsentQuestion(const CStringW& sZipPath, const CStringW& sHost) {
    return u"A diagnostic file was made to help fix the crash:\n  " + sZipPath +
           u"\nIt holds the program's recent log files, which name files, folders and servers of your jobs; "
           u"the "
           u"list of running processes and loaded modules; facts about this computer (system, disks, "
           u"memory); "
           u"and the crash text (signal, stack and memory map of the program).\nSend it to " +
           sHost + u"? [y/N] ";
}

bool NerIsConsentYes(const CStringA& sAnswer) {
    CStringA answer = sAnswer;
    answer.Trim();
    return answer.CompareNoCase("y") == 0 || answer.CompareNoCase("yes") == 0;
}

void KrExceptionHandler(const CStringW& sCrashTextPath) {
    CrashTerminal tty;
    CStringA text;
    DWORD eErr = 0;
    CStringW sErr;
    bool bHaveText = false;
    if (sCrashTextPath.IsEmpty())
        sErr = u"no crash text file could be opened when the program started";
    else if (NerReadFileToStringA(sCrashTextPath, kCrashTextMaxBytes, text, eErr, sErr))
        bHaveText = !text.IsEmpty();
    if (!bHaveText && sErr.IsEmpty())
        sErr = u"the crash text is empty";
    const CStringW message = NerCrashMessage(text);
    NerMainLog().Printf(u"\n\n===CRASH=== msg=%s\n", message);

    CStringW dumpPath = sCrashTextPath;
    if (!bHaveText) {
        NerMainLog().Printf(u"!!! KrExceptionHandler: cannot dump: %s\n", sErr);
        CStringW errPath;
        DWORD e2 = 0;
        CStringW s2;
        if (!NerCreateTempFile(u"KRD", errPath, e2, s2)) {
            Show(tty, u"Crash Processing: cannot get file for crash: " + s2);
            return;
        }
        CStringA errText;
        errText = sErr.GetString();
        NerWriteFileFromStringA(errPath, errText, e2, s2);
        dumpPath = errPath;
    }
    Show(tty, message);

    CStringW temp;
    if (!NerGetTempFolder(temp, eErr, sErr) || temp.IsEmpty()) {
        Show(tty, u"Crash Processing: cannot get temp folder: " + sErr);
        return;
    }
    const CStringW zip = NerCrashZipPath(temp, static_cast<int64_t>(std::time(nullptr)));
    NerMainLog().Printf(u"\n\n===CRASH=== zip_name=%s\nminidump_path=%s\n", zip, dumpPath);
    if (!NerCreateDiagnosticZip(nullptr, zip, dumpPath, bHaveText ? u"minidump.txt" : u"minidump.err",
                                sErr)) {
        Show(tty, u"Cannot create ZIP dump file: " + sErr);
        return;
    }
    Upload(tty, zip);
}

bool NerCrashReporterMain(int argc, char** argv, int& exitCode) {
    if (argc != 3 || std::strcmp(argv[1], kNerCrashReporterOption) != 0) {
        NerEnableCrashReporter();
        return false;
    }
    NerMarkCrashReporterProcess();
    // The crashing thread's signal is still blocked: execve keeps the mask.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    KrExceptionHandler(NerPathFromNative(argv[2]));
    exitCode = 0;
    return true;
}

} // namespace NER
