// The entry: the usage, and a clear refusal of what this build cannot run yet.
#include "kr-server/core/entry.h"

#include <cstdio>

#include "portable/system/ner-textconv.h"

namespace NER {

const char* KrServerUsageText() {
    return R"USAGE(
Usage: kr-server [/profile=<folder>] [<option>...]

/help, --help, /?, -help      -- this help message
/v, -v, /ver, -ver            -- display the version (not in this build)
/console                      -- run the server in this console (not in this build)
/service[=userid:groupid]     -- run the server as the system's service (not in this build)
/profile=<folder>             -- the server's profile folder (first argument only); default $KR_SERVER_PROFILE
/resources=<folder>           -- the folder of the certificates and web pages (not in this build)
/set-admin=, /set-user=, /del-user=  -- manage the server's accounts (not in this build)
/trace                        -- write trace lines to the console (not in this build)
/webui-nas                    -- the web UI's set-up mode (not in this build)

This build of kr-server holds the server's library only; it prints this text and ends.
)USAGE";
}

int KrServerWMain(const NerCmdLineArgs& args) {
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        const CStringW& arg = args.m_args[i];
        if (arg == u"/help" || arg == u"--help" || arg == u"/?" || arg == u"-help") {
            std::fputs(KrServerUsageText(), stdout);
            return 0;
        }
    }
    const CStringA first = args.m_args.GetCount() > 0 ? NerWideToUtf8(args.m_args[0]) : CStringA("(none)");
    std::fprintf(stderr,
                 "kr-server: cannot run with the arguments given (first: %s): this build serves nothing yet; "
                 "\"kr-server /help\" prints the usage.\n",
                 first.GetString());
    return 1;
}

} // namespace NER
