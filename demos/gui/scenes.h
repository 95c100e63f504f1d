// The demo's scenes: each runs a scripted session on the headless backend and writes its
// message log to out, one line a message.
#pragma once

#include <ostream>

namespace KrGuiDemo {

int RunWindowCore(std::ostream& out);

} // namespace KrGuiDemo
