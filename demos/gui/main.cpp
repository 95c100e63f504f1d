// kr-gui-demo: runs one scene of the window layer (--scene NAME) or lists them (--list), and
// prints what the scene logged; with --out FILE the log also goes to that file, with --png FILE
// the scene's snapshot (scenes that paint). --backend names the backend the scenes that show
// windows run on, as the window programs would choose it.
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "demos/gui/scenes.h"
#include "platform-x11/choice/backend-choice.h"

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
    {"dialogs", &KrGuiDemo::RunDialogs},
    {"frame", &KrGuiDemo::RunFrame},
    {"desktop", &KrGuiDemo::RunDesktop},
    {"runpad", &KrGuiDemo::RunRunpad},
    {"lists", &KrGuiDemo::RunLists},
};

int Usage() {
    std::cerr << "usage: kr-gui-demo --list | --backend | --scene NAME [--out FILE] [--png FILE]\n";
    return 2;
}

std::unique_ptr<NER::gui::INerGuiBackend> g_display;

} // namespace

NER::gui::INerGuiBackend* KrGuiDemo::DisplayBackend(std::ostream& err) {
    if (!g_display) {
        std::string error;
        g_display = NER::gui::NerGuiOpenBackend(error);
        if (!g_display)
            err << "kr-gui-demo: " << error << "\n";
    }
    return g_display.get();
}

int main(int argc, char** argv) {
    std::string scene, outFile, pngFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Scene& s : kScenes)
                std::cout << s.name << "\n";
            return 0;
        }
        if (std::strcmp(argv[i], "--backend") == 0) {
            NER::gui::INerGuiBackend* b = KrGuiDemo::DisplayBackend(std::cerr);
            if (b == nullptr)
                return 1;
            std::cout << b->GetName() << "\n";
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
