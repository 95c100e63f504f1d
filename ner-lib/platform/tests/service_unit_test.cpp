// What the systemd back end writes and reads: unit names, command-line words, unit file
// contents for odd names and arguments, and the states read from systemctl's output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/errors.h"
#include "platform/service.h"

namespace {

// Splits at newlines and drops them. What follows the last newline counts as a line too, so "a\n"
// gives "a" and "", and an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // pos may equal the size, which yields the empty last part. After a part that ran to the end
    // of the text pos is size + 1, and the loop stops.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The value of the one line that starts with key + "=", or "<none>" / "<many>".
std::string Key(const std::string& text, const std::string& key) {
    std::string found = "<none>";
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            found = found == "<none>" ? line.substr(key.size() + 1) : "<many>";
    }
    return found;
}

} // namespace

// A name either becomes a single file name, escaped byte by byte, or is refused with
// ERROR_INVALID_NAME and an empty unit name.
TEST(ServiceUnitName, EscapesWhatIsNotSafeAndRefusesWhatCannotBeAName) {
    struct Case {
        std::string service;
        bool ok;
        std::string unit;
    };
    // Made before the table: g++ 12 at -O3 takes a sum of temporaries inside it for a copy past
    // the table's end.
    const std::string longest(247, 'x'), longestUnit = longest + ".service";
    // An escape is \x and two lowercase hex digits for one byte, so a two-byte UTF-8 letter gives
    // two escapes. A dot or dash is escaped only in front: "--user" keeps its second dash. An "@"
    // stays only when it is the single one and has text on both sides, the shape of a template
    // instance. The limit is 255 bytes with the suffix, counted after escaping: 247 + 8 fits, 248
    // + 8 does not.
    const Case cases[] = {
        {"KorvelanServer", true, "KorvelanServer.service"},
        {"kr-runner_2:x.y", true, "kr-runner_2:x.y.service"},
        {"Kr Server", true, "Kr\\x20Server.service"},
        {".hidden", true, "\\x2ehidden.service"},
        {"-H", true, "\\x2dH.service"},
        {"--user", true, "\\x2d-user.service"},
        {"tmpl@inst", true, "tmpl@inst.service"},
        {"@inst", true, "\\x40inst.service"},
        {"tmpl@", true, "tmpl\\x40.service"},
        {"a@b@c", true, "a\\x40b\\x40c.service"},
        {"semi;colon$", true, "semi\\x3bcolon\\x24.service"},
        {"\xc3\x9c", true, "\\xc3\\x9c.service"},
        {"", false, ""},
        {"a/b", false, ""},
        {"a\\b", false, ""},
        {"line\nExecStart=/bin/sh", false, ""},
        {longest, true, longestUnit},
        {std::string(248, 'x'), false, ""},
        {std::string(62, ' '), false, ""}, // 62 escapes of 4 bytes make 256 with ".service"
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that the refusals below show that the function clears it.
        std::string unit = "untouched";
        NerScError err;
        bool ok = NerSystemdUnitName(c.service, unit, err);
        EXPECT_EQ(c.ok, ok) << c.service;
        if (c.ok) {
            EXPECT_EQ(c.unit, unit);
        } else {
            EXPECT_EQ(ERROR_INVALID_NAME, err.code) << c.service;
            EXPECT_TRUE(unit.empty());
        }
    }
}

TEST(ServiceCommandLine, SplitsAsWindowsProgramsSeeTheirArguments) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // In the program word a backslash is an ordinary character and the next quote ends the quoted
    // part, so "/odd\path\" keeps its last backslash. In later words backslashes matter only right
    // before a quote: \" is a literal quote, and \\" is one backslash followed by a quote that
    // opens or closes. A doubled quote inside quotes gives one quote. An empty pair of quotes
    // gives an empty word, while an empty line gives no words.
    const Case cases[] = {
        {"/opt/kr/kr-server -service", {"/opt/kr/kr-server", "-service"}},
        {"  \"/opt/kr dir/kr-server\"  a   b ", {"/opt/kr dir/kr-server", "a", "b"}},
        {"/p \"a b\" c", {"/p", "a b", "c"}},
        {"/p a\\\"b", {"/p", "a\"b"}},
        {"/p a\\\\\"b c\"", {"/p", "a\\b c"}},
        {"/p a\\b\\\\c", {"/p", "a\\b\\\\c"}},
        {"/p \"say \"\"hi\"\"\"", {"/p", "say \"hi\""}},
        {"/p \"\"", {"/p", ""}},
        {"\"/odd\\path\\\" x", {"/odd\\path\\", "x"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.words, NerSplitProgramArguments<char>(c.line, true)) << c.line;
}

// The cases go both ways: a config is rendered as unit text, the directives systemd acts on are
// compared, and the same text is then parsed back into a second config.
TEST(ServiceUnitText, OddNamesAndArgumentsStayInsideTheirValues) {
    struct Case {
        const char* what;
        NerScServiceConfig config;
        std::string exec;
        std::string environment;
        std::string description;
        std::string user;
    };
    // Leaving out the account gives an empty one, which expects no User line, just as LocalSystem
    // does.
    auto config = [](std::string name, std::string display, std::string cmd, std::string account = {}) {
        NerScServiceConfig c;
        c.name = std::move(name);
        c.displayName = std::move(display);
        c.commandLine = std::move(cmd);
        c.account = std::move(account);
        c.startType = SERVICE_AUTO_START;
        return c;
    };
    // A percent sign is doubled in all three values against specifier expansion, and a dollar sign
    // in ExecStart against variable expansion. A word that is just ";" would separate two
    // commands, so it is written as \; without quotes, while "a;b" needs only its quotes. A
    // newline becomes the text \x0a in an argument but a space in the description, which also
    // loses a trailing backslash. An empty display name falls back to the service name. The stray
    // byte ff is escaped, the valid pair c3 a9 is kept.
    const Case cases[] = {
        {"plain", config("KrServer", "Korvelan Server", "/opt/kr/kr-server -service"),
         "\"/opt/kr/kr-server\" \"-service\"", "\"KR_SERVICE_NAME=KrServer\"", "Korvelan Server", "<none>"},
        {"specifiers, variables and a lone separator",
         config("Kr 100%", "100% sure", "/opt/kr/kr-server %h $HOME ${X} ; a;b"),
         "\"/opt/kr/kr-server\" \"%%h\" \"$$HOME\" \"$${X}\" \\; \"a;b\"", "\"KR_SERVICE_NAME=Kr 100%%\"",
         "100%% sure", "<none>"},
        {"quotes and backslashes", config("Kr\"q", "Name\\", "\"/opt/kr dir/x\" \"a\\\"b\" c\\d"),
         "\"/opt/kr dir/x\" \"a\\\"b\" \"c\\\\d\"", "\"KR_SERVICE_NAME=Kr\\\"q\"", "Name", "<none>"},
        {"lines that try to add directives",
         config("Kr Tab", "Evil\nExecStartPre=/bin/false", "/opt/kr/x \"a\nExecStartPre=/bin/false\""),
         "\"/opt/kr/x\" \"a\\x0aExecStartPre=/bin/false\"", "\"KR_SERVICE_NAME=Kr Tab\"",
         "Evil ExecStartPre=/bin/false", "<none>"},
        {"bytes that are not UTF-8", config("Kr", "", "/opt/kr/x \xff\xc3\xa9"),
         "\"/opt/kr/x\" \"\\xff\xc3\xa9\"", "\"KR_SERVICE_NAME=Kr\"", "Kr", "<none>"},
        {"a local account", config("Kr", "K", "/opt/kr/x", ".\\root"), "\"/opt/kr/x\"",
         "\"KR_SERVICE_NAME=Kr\"", "K", "root"},
        {"a bare account", config("Kr", "K", "/opt/kr/x", "root"), "\"/opt/kr/x\"", "\"KR_SERVICE_NAME=Kr\"",
         "K", "root"},
        {"the system's account", config("Kr", "K", "/opt/kr/x", "LocalSystem"), "\"/opt/kr/x\"",
         "\"KR_SERVICE_NAME=Kr\"", "K", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        NerScError err;
        ASSERT_TRUE(NerSystemdUnitText(c.config, NerSystemdScope::System, text, err)) << err.detail;
        EXPECT_EQ(c.exec, Key(text, "ExecStart"));
        EXPECT_EQ(c.environment, Key(text, "Environment"));
        EXPECT_EQ(c.description, Key(text, "Description"));
        EXPECT_EQ(c.user, Key(text, "User"));
        EXPECT_EQ("notify", Key(text, "Type"));
        EXPECT_EQ("multi-user.target", Key(text, "WantedBy"));
        // One case carries this directive behind a newline in both the display name and an
        // argument. Finding none shows that neither began a line of its own.
        EXPECT_EQ("<none>", Key(text, "ExecStartPre"));
        // No line ends in a backslash, which would join the next line to it.
        for (const std::string& line : Lines(text))
            EXPECT_TRUE(line.empty() || line.back() != '\\') << line;
        // Our own keys give every field back as it was.
        NerScServiceConfig back;
        ASSERT_TRUE(NerSystemdParseUnitText(text, back));
        EXPECT_EQ(c.config.name, back.name);
        // Description cannot be the source here, since it has lost newlines and a trailing
        // backslash; the exact display name has to be kept elsewhere in the text.
        EXPECT_EQ(c.config.displayName, back.displayName);
        EXPECT_EQ(c.config.commandLine, back.commandLine);
        // User=root no longer tells "root" from ".\root", and LocalSystem leaves no User line at
        // all, yet the account must come back as it was spelled.
        EXPECT_EQ(c.config.account, back.account);
        EXPECT_EQ(c.config.startType, back.startType);
    }
}

TEST(ServiceUnitText, RefusesWhatCannotRunAsWritten) {
    struct Case {
        const char* what;
        std::string cmd;
        std::string account;
        NerSystemdScope scope;
        DWORD code;
    };
    // A domain account counts as unsupported, not as invalid. The well-formed user that does not
    // exist gets the same code as the malformed one, so the outcome depends on the accounts of the
    // machine that runs the test. Root is accepted in system scope but refused for a user service.
    const Case cases[] = {
        {"a relative program", "kr-server -service", "", NerSystemdScope::System, ERROR_INVALID_PARAMETER},
        {"no program", "   ", "", NerSystemdScope::System, ERROR_INVALID_PARAMETER},
        {"a domain account", "/opt/kr/x", "CORP\\user1", NerSystemdScope::System, ERROR_NOT_SUPPORTED},
        {"a name no user can have", "/opt/kr/x", "us er;rm", NerSystemdScope::System,
         ERROR_INVALID_SERVICE_ACCOUNT},
        {"a user that does not exist", "/opt/kr/x", ".\\kr-no-such-user-4711", NerSystemdScope::System,
         ERROR_INVALID_SERVICE_ACCOUNT},
        {"an account for a user service", "/opt/kr/x", "root", NerSystemdScope::User, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        NerScServiceConfig config;
        config.name = "Kr";
        config.commandLine = c.cmd;
        config.account = c.account;
        std::string text = "untouched";
        NerScError err;
        EXPECT_FALSE(NerSystemdUnitText(config, c.scope, text, err)) << c.what;
        EXPECT_EQ(c.code, err.code) << c.what;
        // The code alone does not tell the causes apart: a relative program and a missing one
        // share ERROR_INVALID_PARAMETER. Hence a detail text is required with every refusal here.
        EXPECT_FALSE(err.detail.empty()) << c.what;
        EXPECT_TRUE(text.empty()) << c.what;
    }
}

TEST(ServiceUnitText, UserScopeIsWantedByTheUsersSession) {
    NerScServiceConfig config;
    config.name = "Kr";
    config.commandLine = "/opt/kr/x";
    std::string text;
    NerScError err;
    ASSERT_TRUE(NerSystemdUnitText(config, NerSystemdScope::User, text, err));
    // A user's systemd instance has no multi-user.target, so a unit wanted by it would not start
    // with the session.
    EXPECT_EQ("default.target", Key(text, "WantedBy"));
}

TEST(ServiceUnitText, AFileWithoutOurKeysIsNotOurs) {
    NerScServiceConfig config;
    // A valid unit with a program and a description is still not enough; a unit somebody else
    // wrote must not be taken for one of these services.
    EXPECT_FALSE(NerSystemdParseUnitText("[Unit]\nDescription=x\n[Service]\nExecStart=/bin/true\n", config));
    // Our key outside its section does not count either.
    EXPECT_FALSE(NerSystemdParseUnitText("[Service]\nX-Korvelan-Service=Kr\n", config));
}

TEST(ServiceShow, StatesOfSystemdBecomeServiceStates) {
    struct Case {
        std::string show;
        bool loaded;
        DWORD state;
        DWORD accepted;
        DWORD win32;
        DWORD specific;
        DWORD pid;
    };
    // Running and pending states accept controls, stopped ones accept none. A nonzero exit status
    // or StatusErrno goes into the specific code beside 1066, even when systemd reports success;
    // with StatusErrno=7 and ExecMainStatus=0 the result is 7. A signal's number is not passed on:
    // status 9 gives 1067 and a specific code of 0. A missing LoadState counts as loaded, and a
    // missing MainPID as 0.
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=321\n", true, SERVICE_RUNNING, 5, 0,
         0, 321},
        {"ActiveState=activating\nSubState=start\nMainPID=9\n", true, SERVICE_START_PENDING, 5, 0, 0, 9},
        {"ActiveState=activating\nSubState=auto-restart\nMainPID=0\n", true, SERVICE_START_PENDING, 5, 0, 0,
         0},
        {"ActiveState=deactivating\nSubState=stop-sigterm\nMainPID=9\n", true, SERVICE_STOP_PENDING, 5, 0, 0,
         9},
        {"ActiveState=inactive\nSubState=dead\nMainPID=0\nResult=success\n", true, SERVICE_STOPPED, 0, 0, 0,
         0},
        {"ActiveState=failed\nResult=exit-code\nExecMainStatus=12\n", true, SERVICE_STOPPED, 0, 1066, 12, 0},
        {"ActiveState=inactive\nResult=success\nStatusErrno=12\n", true, SERVICE_STOPPED, 0, 1066, 12, 0},
        {"ActiveState=failed\nResult=protocol\nStatusErrno=7\nExecMainStatus=0\n", true, SERVICE_STOPPED, 0,
         1066, 7, 0},
        {"ActiveState=failed\nResult=signal\nExecMainStatus=9\n", true, SERVICE_STOPPED, 0, 1067, 0, 0},
        {"ActiveState=failed\nResult=timeout\n", true, SERVICE_STOPPED, 0, 1053, 0, 0},
        {"LoadState=not-found\nActiveState=inactive\n", false, SERVICE_STOPPED, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NerScStatus status;
        // A value no case expects, so the rows with 0 prove that the field is written and not
        // merely left alone.
        status.win32ExitCode = 99;
        EXPECT_EQ(c.loaded, NerSystemdStatusFromShow(c.show, status)) << c.show;
        // For a unit that is not loaded only the return value counts; the other columns of that
        // row are not compared.
        if (!c.loaded)
            continue;
        EXPECT_EQ(c.state, status.currentState) << c.show;
        EXPECT_EQ(c.accepted, status.controlsAccepted) << c.show;
        EXPECT_EQ(c.win32, status.win32ExitCode) << c.show;
        EXPECT_EQ(c.specific, status.serviceSpecificExitCode) << c.show;
        EXPECT_EQ(c.pid, status.processId) << c.show;
    }
}

TEST(ServiceErrors, ServiceNumbersHaveSentences) {
    for (DWORD code : {ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_EXISTS, ERROR_SERVICE_NOT_ACTIVE,
                       ERROR_SERVICE_SPECIFIC_ERROR, ERROR_SERVICE_ALREADY_RUNNING}) {
        std::string text = NerSystemErrorText(code);
        EXPECT_EQ(std::string::npos, text.find("Unknown")) << text;
        // The closing parenthesis is part of the search, so a longer number that begins with the
        // same digits would not match.
        EXPECT_NE(std::string::npos, text.find("(error " + std::to_string(code) + ")")) << text;
    }
}
