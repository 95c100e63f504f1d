// The usage text that "/help" prints: every command and switch in the spelling the parsers read,
// the exit codes, and what is not in this build marked as such.
#include <cstring>

#include "krcli/krcli.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// Hands out the whole text as one constant string. The pointer goes to a string literal, which
// lives as long as the program, so the caller neither frees nor changes it, and repeated calls
// cost nothing. The text holds percent signs, such as %40 %3A %2F in the notes on URLs, so it has
// to be printed as data and not passed as a printf format. KrcliUsageHead cuts its short form out
// of this same text, so a command edited here changes in both places.
const char* KrcliUsageText() {
    // A raw literal: quotes and backslashes print as they stand, a typed \n would show as two
    // characters, and a code comment put inside would appear in the help. It ends at the first
    // )USAGE", which the text may not contain. Two line ends open it. File modes are in decimal:
    // 420 is octal 644, as 6*64 + 4*8 + 4, and 493 is octal 755, as 7*64 + 5*8 + 5. The shell
    // keeps the low 8 bits of an exit code, so -16 shows as 256 - 16 = 240.
    return R"USAGE(

Usage: KRCLI  [<profile-option>...] [<run-option>...] [<global-option>...] <job-command-and-options>

Profile-Option is:
/profile=<folder-path>  -- Folder where the job list (jobs-groups-options.tic), the accounts (accounts-bookmarks.tic) and the logs are kept; default ~/.config/korvelan
/lf=<folder>            -- Folder to which global log file is written
/ll=<number>            -- Log Detail level (0 to 3, 9 = no log); given as /ll=3, the console also shows the command as read
/jobs-file=<file-path>  -- load job list from this file in TIC or TIX format
/no-load-tic            -- Do not Load Jobs, Groups, Options, before applying changes
/no-save-tic            -- Do not Save Jobs, Groups, Options, after  applying changes

Run-Option is:
/help                   -- This help message (also /?)
/version                -- display the version and exit
/trace                  -- write trace lines (as the first word)
/check-ver              -- check for a new version on the update site of the setting CheckVersionUrl now
/test-sync              -- built-in self-test: a sync with the WebDAV folder of the setting TestSyncUrl
/noprint                -- with /ll=3, do not show the job command as read on the console
/no-log-stamp           -- do not add timestamp to each log line
/progress               -- display progress messages when running a job
/list-changes           -- print list of changes detected by Analyze
/cleanup                -- cleanup old Log and Temp files when KRCLI starts
/override-locks         -- override (delete) lock files on Analyze (default: no)
/encrypt-plain=clear-password -- generate encrypted password from plain-text password, and exit
/oauth       -- Perform Browser Authentication (OAuth2), Save resulting Tokens, exit
/runner      -- Local Job Runner
/runner-service=<profile-folder> -- Local Job Runner as a systemd service (korvelan-runner@.service)
/cc-runner   -- Control Center Job Runner, allowed by the machine policy EnterpriseRunnerConfig (what /cc-runner-config prints)
/cc-runner-config <options>, /cc-runner-config-check <options> -- Control Center Runner settings

Global-Option is:
** General Tab
/sort-jobs-alpha=yes|no  - Sort Jobs by Alphabet in Job List view (window program, not in this build)
/show-sys-groups=yes|no  - Show the system job groups (window program, not in this build)
/system-tray=yes|no      - Show System Tray (window program, not in this build)
/tray-on-close=yes|no    - Go to System Tray on App Close (window program, not in this build)
/compare-prog=<file-path> - Use this program to compare two files diff style (window program, not in this build)
/warn-time-range=yes|no  - Warn about mod time being out of range
/group-log-lines=yes|no  - Group similar log lines
/log-retain-days=NNN     - Number of days for which old logs are retained
** Window Program Start (window program, not in this build)
/forcetray /forceminiwin /miniwin /min /tray - Start in the tray or the mini window
/exit /exit-ifok         - Exit after the run (only when it succeeded)
** Auto Tab
/auto-hide-mini-win=yes|no - Auto Hide Mini Window (window program, not in this build)
/months-old-gens=NNN     - Retain Generation history for this many months
/parallel-auto-jobs=NNN  - Max number of Auto-mode jobs to be run in parallel
/auto-jobs-quant=NNN     - Quant (in sec) for starting Auto jobs
/encrypted-passwords     - Save Connection Passwords Locally Encrypted
/check-new-ver=yes|no    - Check for a new version on the product web site from time to time (not in this build)
/install-new-ver=yes|no  - Install a new version found there automatically (not in this build)

** Filter Tab
/g-exclude=<rule>[|<rule>...] - Files and folders to exclude from every job (also /exclude= here)
/g-include=<rule>[|<rule>...] - Files and folders to include in every job (also /include= here)
/g-exclude-empty=yes|no  - Exclude Empty Folders option
/g-exclude-hidden=yes|no - Exclude hidden files and folders
/g-exclude-system=yes|no - Exclude system files and folders
** Connection Tab
/proxy-auto=yes|no       - Use the system's proxy configuration (network file systems, not in this build)
/proxy-host=hostname     - Use proxy server specified below (not in this build)
/proxy-port=port         - Proxy server port (not in this build)
/proxy-userid=<userid>   - Proxy server UserID for authenticated proxies (not in this build)
/proxy-passwd=<password> - Proxy Password (not in this build)
/smtp-host=hostname      - SMTP server for post-analyze/sync emails (SMTP is not in this build: mail goes through xdg-email)
/smtp-port=port          - SMTP server port (not in this build)
/smtp-secure=yes|no      - Use SSL to connect to SMTP server (not in this build)
/smtp-starttls=yes|no    - Use STARTTLS to connect to SMTP server (not in this build)
/smtp-userid=<userid>    - SMTP server UserID (not in this build)
/smtp-passwd=<password>  - SMTP server Password (not in this build)
/smtp-sender=<name-email> - Sender of the e-mails, e.g. "Jane Doe <jane@example.com>" (not in this build)

Job-Command is:
analyze /all - Analyze all jobs
analyze <job list> - Analyze listed jobs, job names are separated by space
sync /all - Analyze and Sync all jobs
sync <job list> - Analyze and Sync listed jobs, job names are separated by space
stop /all - Withdraw the run requests of all jobs
stop <job list> - Withdraw the run requests of the listed jobs
job        <job name> [<job options>] - create a job or update existing job
job-new    <job name> [<job options>] - create a job with specified options
job-tmp    <job name> [<job options>] - use a temporary job with specified options, not saved
job-update <job name> [<job options>] - change specified options in the existing job
job-delete <job name>                 - delete existing job
job-list                              - list available jobs
Example:
krcli job-new Photos /f1=/home/me/Pictures /f2=/mnt/backup/Pictures /sync

Passwords: a password switch given as "-" (/password1=-) reads the password from standard input,
one line for each such switch in the order given; every password is shown as *** in logs and echoes.
Relative folders (/f1=Pictures) are taken from the current folder.

Exit code is:
 0  done without errors or conflicts (also /version, /help, /encrypt-plain=, the runner service, and
    job, job-new, job-update, job-delete, job-list and stop that did what they were asked)
 1  an analysis was stopped (or a runner mode was stopped)
 2  an analysis failed
 3  an analysis finished with errors
 4  an analysis finished with conflicts and no errors
11  a sync was stopped
12  a sync failed (also when its analysis failed)
13  a sync finished with errors
14  a sync finished with conflicts and no errors
15  a sync was held back by the change limit (/limit-changes=): nothing was synchronised
-1  no job was run: analyze or sync found none to run, job-tmp without /analyze or /sync
-2  the runner service could not start
-3  the system facts could not be read
-6  the version check failed
-9  the profile and log options failed, or /test-sync
-15 the file systems or the job list could not be loaded
-16 the command line was refused (also no command, or analyze, sync or stop without job names)
-22, -23 the signal handlers could not be installed
-24 /encrypt-plain= could not encrypt
-25 a runner mode ended with a terminal error
A negative code reaches the shell as 256 plus the code: $? is 255 for -1, 231 for -25.
Several jobs of one command end with the worst of their codes:
failed, then stopped, held by the change limit, errors, conflicts, done.

Job-Option is:
/analyze - Analyze Job after it has been created or updated
/sync    - Analyze and Sync Job after it has been created or updated
/autoclear - Remove tree after successful Sync or Analyze with no changes in Auto mode
/override-locks=yes|no - Override (delete) lock files on Analyze of this job

** Connectoid Options:
/f1=<folder path>      /f2=<folder path>     - left/right folder to sync (a local path or a URL)
                       A URL may hold user:password@ (write @ : / in them as %40 %3A %2F): the password
                       goes sealed to the account of that user, host and port; jobs of one account
                       share its password, key file and pins, and a new one keeps what it is not given
                       Folder URLs (the user and password as above, or /userid2= and /password2=):
                         smb://<server>/<share>/<folder>            sftp://<host>[:<port>]/<path>
                         ftp://<host>/<path>, ftps://...            http(s)://<host>/<path> (WebDAV)
                         s3s://s3.amazonaws.com/<bucket>/<folder>   (user: access key id, password: secret key;
                           s3://<host>:<port>/<bucket>/<folder> for another S3 service)
                         azures://<account>.blob.core.windows.net/<container>/<folder> (password: the key;
                           azure://<account>:<key>@<host>:<port>/<container>/<folder> where the account is
                           in the path, as on an emulator or Azure Stack)
                         azurefiles://<account>.file.core.windows.net/<share>/<folder>
                         backblaze://api.backblazeb2.com/<bucket>/<folder> (user: key id)
                         krtp://<server>:33333/file:///<path>, krtps://...; a home user qhome://S0/<home>/<folder>
                         cloud drives: signed in by krcli /oauth, which prints the /u1= and /k1= to give
                       A key with "/" in it is written %2F in a URL.
/u1=<account url>      /u2=<account url>     - left/right folder of a stored account
/k1=<account key>      /k2=<account key>     - left/right account by its key
/n1=<account name>     /n2=<account name>    - left/right account by its name
/userid1=<userid>      /userid2=<userid>     - left/right UserID (authentication)
/password1=<password>  /password2=<password> - left/right Password (authentication)
/pwd-encr1=<encrypted> /pwd-encr2=<encrypted> - left/right Password in its encrypted form (/encrypt-plain=)
/bad-certs1=yes|no     /bad-certs2=yes|no    - left/right allow bad SSL certificates (not in this build)
/useproxy1=yes|no      /useproxy2=yes|no     - left/right Use Proxy option (not in this build)
/wininet1=yes|no       /wininet2=yes|no      - left/right WinInet implementation option (not in this build)
/utf8-1=yes|no         /utf8-2=yes|no        - left/right UTF-8/ANSI file name encode (FTP, not in this build)
/temp-dest-file1=yes|no        /temp-dest-file2=yes|no - Use temporary files when copying on this side
/hostbased1=yes|no          /hostbased2=yes|no      - left/right Host Based Addressing option (S3)
/reduced-redundancy1=yes|no /reduced-redundancy2=yes|no - left/right Reduce Redundancy option (S3)
/infrequent-access1=yes|no  /infrequent-access2=yes|no - left/right Infrequent Access option (S3)
/server-encrypt1=yes|no     /server-encrypt2=yes|no - left/right Server Encrypt option (S3)
/us-gov-cloud1=yes|no       /us-gov-cloud2=yes|no   - left/right US Government cloud (S3)
/accesspolicy1=policy       /accesspolicy2=policy   - left/right Access Policy option (S3)
/show-native1=yes|no     /show-native2=yes|no  - left/right export/import native GDocs files (not in this build)
/active1=yes|no          /active2=yes|no       - left/right active/passive FTP mode
/mdtm1=yes|no            /mdtm2=yes|no         - left/right use MDTM in FTP
/mlsd1=yes|no            /mlsd2=yes|no         - left/right use MLSD in FTP
/implicit1=yes|no        /implicit2=yes|no     - left/right Implicit Mode in FTPS
/listla1=yes|no          /listla2=yes|no       - left/right List -la option (FTP)
/move-level-only1=yes|no /move-level-only2=yes|no - MOVE works at one folder level (FTP)
/tls-sess-reuse1=yes|no  /tls-sess-reuse2=yes|no  - Require TLS session reuse (FTPS)
/clear-data1=yes|no      /clear-data2=yes|no   - left/right go on with clear data when FTPS refuses to protect it
/pk1=<file-path>       /pk2=<file-path>      - left/right folder SFTP private key file (DAV: not in this build)
/hostkey1=SHA256:...   /hostkey2=SHA256:...  - left/right SFTP server's pinned host-key fingerprint
                       First contact stores the server's key and names its fingerprint; a changed key
                       is refused with both. To accept a key changed on purpose:
                       krcli job-update <job> /hostkey2=SHA256:<new> (it replaces the stored key)
/certpin1=<sha256>     /certpin2=<sha256>    - left/right TLS server's pinned certificate fingerprint (krtps, https)
                       A certificate that does not verify is refused with its SHA-256 fingerprint;
                       compare it with the one kr-server prints at start, then pin it
/can-otp1=yes|no       /can-otp2=yes|no      - left/right Can Do OTP option (KRTP, non-persistent, not in this build)
/otp1=value            /otp2=value           - left/right OTP value received (KRTP, non-persistent, not in this build)

** General Options:
/dir=2way|ltor|rtol - Job Direction option
/deletions=yes|no - Propagate Deletions option
/create-if-not-found=yes|no - Create job sync folders if not found
/balloon-msg=none|errors|changes - Show Balloon never, on errors, on changes (window program, not in this build)
/save-prev-version=yes|no - Saved Deleted/Replaced Files (last version only) to _krdata_/_saved_
/cleanup-prev-version=yes|no - Whether to cleanup Previous File Version
/days-prev-version=<number> - Number of days for which to keep Previous File Version
/save-past-versions=yes|no - Saved Deleted/Replaced Files (multiple versions) to _krdata_/_history_
/cleanup-past-versions=yes|no - Whether to cleanup Past File Versions
/days-past-versions=<number> - Number of days for which to keep Past File Versions
/reconnect-secs=<number> - Total number of seconds for reconnect attempts
/run-parallel-threads=yes|no - Run parallel threads in Sync
/worker-threads=N - Number of threads to execute in parallel on Sync
/speed-limit=<number> - File Copy Speed Limit in KB/s (kilobytes of 1024 bytes a second, every copy of the job's together; 0: no limit)
/max-time-to-run=<minutes> - Stop a run of the runner that takes longer than this many minutes
/auto-shutdown=yes|no - Shut the computer down after a successful sync (through the local kr-server)

** Filter Options:
/exclude=<rule>[|<rule>...] - Files and folders to exclude; a rule is "name *.tmp" (a name), "/sub/folder" (a path below the job's folder), "isfolder", "size>10M" ..., several rules of one entry joined by ";"
/include=<rule>[|<rule>...] - Files and folders to include, rules as for /exclude=
/exclude-empty=yes|no - Exclude Empty Folders option
/exclude-hidden=yes|no - Exclude hidden files and folders
/exclude-system=yes|no - Exclude system files and folders

** Auto Options:
/on-file-change=analyze|sync|no - Auto Analyze/Sync on File Change in local folders
/onfilechange-delay=NNN - On File Change delay on seconds
/on-folder-connect=analyze|sync|no - Auto Analyze/Sync on Folder Connect
/on-start=analyze|sync|no - Auto Analyze/Sync on Start of Korvelan
/autostart-delay=NNN - On Start delay on seconds
/on-timer=analyze|sync|no - Auto Analyze/Sync on Timer (every N minutes)
/timer-period=<NN> - Timer period in minutes for /on-timer option
/on-logout=sync|no - Auto Sync on Logout (window program, not in this build)
/on-schedule=analyze|sync|no - Auto Sync on Schedule
/schedule-min=list-of-number-ranges (0 to 59)  - Schedule Minute
/schedule-hour=list-of-number-ranges (0 to 23) - Schedule Hour
/schedule-day=list-of-number-ranges (1 to 31)  - Schedule Day
/schedule-month=list-of-number-ranges (1 to 12) - Schedule Month
/schedule-dow=list-of-number-ranges (0=Sun to 6=Sat) - Schedule DayOfWeek
/auto-unattended=yes|no - Run auto job in the runner service (/runner-service=)
/limit-changes=<NN> - Do not Sync if percentage of changed files is more than NN (new two-way jobs: 50; 100 lifts the limit)
/autoresolve=no|left|right|newer|stopsync - Auto-Resolve Conflicts option
/rename-losing-file=yes|no - Rename losing file in the conflict, instead of deleting it
/wait-for-locks=yes|no - Wait for Locks, instead of producing error
/wait-for-locks-minutes=NNN - How long to wait for locks
/autoclear=yes|no - Auto Clear Sync Tree after Sync

** Script Options:
/pre-analyze-action=<file-path> - Pre Analyze Program
/post-analyze-action=<email>|<file-path> - Post Analyze Email or Program
/post-sync-action=<email>|<file-path> - Post Sync Email or Program

** Advanced Options:
/copy-create-time=yes|no - Copy File/Folder creation time (Linux keeps no settable creation time)
/copy-attrs=yes|no - Copy File/Folder attribute bits (rwx)
/copy-ext-attrs=yes|no - Copy Extended Attributes (user. attributes)
/copy-owner=yes|no - Copy File/Folder Owner (not needed when /copy-acl)
/copy-acl=yes|no - Copy ACL security info (owner and POSIX ACL)
/move-mode=yes|no - Delete Source after Copy, to emulate Move
/delete-empty-folders-on-move=yes|no - Delete Empty Folders in Move Mode
/copy-locked=yes|no - Copy Locked Files using volume snapshots (no snapshots on Linux)
/uber-unlocked=yes|no - Uber-Unlocked mode: allow deletion of files being read

/compare-md5=yes|no - Compare All files using MD5 checksums, in Analyze
/detect-moves=yes|no - Detect File and Folder Moves and Renames
/est-req-space=yes|no - Estimate Required Free Space
/links=ignore|copy-asis|drill-down - Sym Links processing
/fast-stop=yes|no - On a stop, end at once without saving the state file and the logs to each side
/conflict-on-diff-item-no-common-history=yes|no - Conflict when both sides made different items of one name anew

** Left/Right Side Options:
/compare-checksums1=yes|no /compare-checksums2=yes|no - Compare CheckSums when needed on left/right
/compare-ext-attrs1=yes|no /compare-ext-attrs2=yes|no - Compare Extended Attributes on left/right
/compare-attrs1=yes|no /compare-attrs2=yes|no - Compare Attributes on left/right
/compare-owner1=yes|no /compare-owner2=yes|no - Compare Owner on left/right
/compare-acl1=yes|no   /compare-acl2=yes|no   - Compare ACL on left/right
/no-krdata1=yes|no     /no-krdata2=yes|no     - No _krdata_ folder on left/right
/no-list-dir1=yes|no   /no-list-dir2=yes|no   - No ListDir (Trust State File) on left/right
/temp-dest-file1=yes|no /temp-dest-file2=yes|no - Use temp files on left/right
/encrypt-files1=yes|no  /encrypt-files2=yes|no  - Encrypt file bodies on left/right
/encrypt-paths1=yes|no  /encrypt-paths2=yes|no  - Encrypt file paths on left/right
/encrypt-password1=str  /encrypt-password2=str  - Encryption password on left/right
/fat-like1=yes|no      /fat-like2=yes|no     - left/right FAT-like file system
/compress1=yes|no      /compress2=yes|no     - left/right prefer Compressed flag
/uncompress1=yes|no    /uncompress2=yes|no   - left/right prefer Uncompressed flag
/file-perms1=<mode>    /file-perms2=<mode>   - left/right permission bits of new files, in decimal (420 = rw-r--r--)
/folder-perms1=<mode>  /folder-perms2=<mode> - left/right permission bits of new folders, in decimal (493 = rwxr-xr-x)
/copy-original-fs-names=yes|no - Do not change prohibited symbols (Mac <-> Mac)
)USAGE";
}

// Builds the short form by cutting two pieces out of the full text: from "Usage:" up to
// "Profile-Option is:", and from "Job-Command is:" up to "Passwords:". Left out between them are
// the profile, run and global options, and after them the notes on passwords, the exit codes and
// the job options. What is added inside one of the two pieces shows up here by itself; what is
// added outside them shows in the full help alone. The headings thus serve as cutting marks as
// well as titles, and rewording one means changing its search below too.
CStringW KrcliUsageHead() {
    // The usage line and the commands with their example, then where the rest is.
    const char* text = KrcliUsageText();
    // strstr returns the first match and heeds case, so a mark has to be the earliest place with
    // its spelling. Here that is offset 2, behind the two line ends that open the text; searching
    // for it instead of adding 2 keeps the cut right if the opening lines change. The four
    // searches run over the same literal, which is what makes the differences of their results
    // plain byte counts.
    const char* usage = std::strstr(text, "Usage:");
    // End of the first piece, not itself included. The capital letters matter: the usage line
    // contains "<profile-option>", and a search for that word without regard to case would stop
    // inside the line, right after "[<". A section put between the usage line and this heading
    // would become part of the short form.
    const char* profile = std::strstr(text, "Profile-Option is:");
    // Start of the second piece, heading included, so that the commands keep their title. The
    // usage line has "<job-command-and-options>" in small letters, which this does not match. The
    // heading has to stay below "Profile-Option is:", or the two pieces would overlap and print
    // the same lines twice.
    const char* commands = std::strstr(text, "Job-Command is:");
    // End of the second piece. The colon keeps this mark from matching too early: the global
    // options above already say "Save Connection Passwords Locally Encrypted", without a colon.
    // Were "Passwords:" to appear above the commands, strstr would find that place first and the
    // length taken below would come out negative. The example line for job-new stands before this
    // mark and so belongs to the short form.
    const char* passwords = std::strstr(text, "Passwords:");
    // One line end in front sets the usage line off from earlier output; the two that open the
    // full text lie ahead of "Usage:" and are not copied. The string is collected in bytes, the
    // unit in which the marks and lengths are counted.
    CStringA head("\n");
    // Append with a length copies just that many bytes and needs no terminating null at the end of
    // the piece, where the literal simply runs on. The blank line before "Profile-Option is:"
    // comes along, and it is what separates the usage line from the commands in the result. Both
    // marks must have been found, for a null from strstr gives no usable distance.
    head.Append(usage, static_cast<int>(profile - usage));
    // This lands straight behind the blank line copied above, so no separator is added. Taken over
    // are the heading, the commands from analyze to job-list, the example, and the line ends in
    // front of "Passwords:".
    head.Append(commands, static_cast<int>(passwords - commands));
    // The second piece ends in two line ends, that of the example line and that of the blank line
    // below it. Both go, so that the spacing before the closing hint is set by the next line
    // alone, however many blank lines the text has there. TrimRight stops at the first other
    // character from the end, so the blank line after the usage line stays.
    head.TrimRight('\n');
    // The two leading line ends finish the example line and make exactly one blank line, whatever
    // was trimmed. This is an ordinary literal, so quotes and line ends need their backslashes
    // here, unlike in the raw text above. The last line end lets later output start on a line of
    // its own.
    head += "\n\nType \"krcli /help\" for every option, switch and exit code.\n";
    // Widening comes last because the searches and lengths above count bytes. The marks are plain
    // ASCII, and in UTF-8 an ASCII byte is never part of a longer character, so a cut at a mark
    // cannot split one even if the text gains accented letters. For this the text has to stay
    // UTF-8. The caller gets a string of its own that does not point into the literal.
    return NerUtf8ToWide(head);
}

} // namespace NER
