// The fake logind as a program: "kr_fake_logind <folder>" starts a private bus in the folder,
// prints "ADDRESS=<bus address>" and then every event line of the fake, and takes commands on
// standard input, one a line: "sleep", "wake", "shutdown". It ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/tests/fake_logind.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kr_fake_logind <folder>\n");
        return 2;
    }
    fakelogind::PrivateBus bus;
    fakelogind::FakeLogind logind;
    std::string err;
    std::mutex out;
    auto print = [&out](const std::string& line) {
        std::lock_guard<std::mutex> hold(out);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (!bus.Start(argv[1], err) || !logind.Start(bus.Address(), err, print)) {
        std::fprintf(stderr, "kr_fake_logind: %s\n", err.c_str());
        return 1;
    }
    print("ADDRESS=" + bus.Address());
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "sleep")
            logind.EmitSleep(true);
        else if (command == "wake")
            logind.EmitSleep(false);
        else if (command == "shutdown")
            logind.EmitShutdown(true);
        else if (!command.empty())
            print("UNKNOWN " + command);
    }
    logind.Stop();
    return 0;
}
