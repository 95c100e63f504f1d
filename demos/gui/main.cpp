// kr-gui-demo: runs one scene of the window layer (--scene NAME) or lists them (--list), and
// prints what the scene logged; with --out FILE the log also goes to that file, with --png FILE
// the scene's snapshot (scenes that paint).
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "demos/gui/scenes.h"

namespace {

struct Scene {
    const char* name;
    int (*run)(std::ostream&, const std::string& png);
};

int WindowCore(std::ostream& out, const std::string&) {
    return KrGuiDemo::RunWindowCore(out);
}

const Scene kScenes[] = {
    {"window-core", &WindowCore},
    {"drawing", &KrGuiDemo::RunDrawing},
};

int Usage() {
    std::cerr << "usage: kr-gui-demo --list | --scene NAME [--out FILE] [--png FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string scene, outFile, pngFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Scene& s : kScenes)
                std::cout << s.name << "\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc)
            scene = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outFile = argv[++i];
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            pngFile = argv[++i];
        else
            return Usage();
    }
    for (const Scene& s : kScenes) {
        if (scene != s.name)
            continue;
        std::ostringstream log;
        int rc = s.run(log, pngFile);
        std::cout << log.str();
        if (!outFile.empty()) {
            std::ofstream f(outFile);
            f << log.str();
            if (!f) {
                std::cerr << "kr-gui-demo: cannot write " << outFile << "\n";
                return 1;
            }
        }
        return rc;
    }
    std::cerr << "kr-gui-demo: no scene \"" << scene << "\"; --list shows them\n";
    return 2;
}
