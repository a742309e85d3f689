/*
 * Reads jvm.cfg text line by line and returns the VMs after the first valid entry, which is the
 * one in use.
 */
#include "JvmConfig.h"

#include <sstream>

namespace zarn {

std::vector<VmChoice> helpVmChoices(const std::string& cfgText) {
    std::vector<VmChoice> choices;
    std::istringstream lines(cfgText);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string option;
        std::string kind;
        // The first word must be "-" followed by a name; "-server KNOWN" gives option "-server"
        // and vm "server".
        if (!(words >> option) || option[0] == '#' || option.size() < 2 || option[0] != '-') {
            continue;
        }
        // A line with no kind still takes the first slot but gives no choice.
        words >> kind;
        // The first entry is the VM in use; the help offers the others.
        if (first) {
            first = false;
            continue;
        }
        if (kind == "KNOWN") {
            choices.push_back(VmChoice{option, option.substr(1), false});
        } else if (kind == "ALIASED_TO") {
            std::string target;
            if (words >> target && target.size() > 1 && target[0] == '-') {
                // "-client ALIASED_TO -server" gives {"-client", "server", synonym}.
                choices.push_back(VmChoice{option, target.substr(1), true});
            }
        }
    }
    return choices;
}

}  // namespace zarn
