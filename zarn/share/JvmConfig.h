// The runtime's lib/jvm.cfg: the VMs it offers, which `java -help` lists.
#pragma once

#include <string>
#include <vector>

namespace zarn {

/// A VM that the help text offers: "-name" selects it, or is a synonym of another.
struct VmChoice {
    std::string option;  ///< "-zero"
    std::string vm;      ///< "zero"; for a synonym, the VM it stands for
    bool synonym = false;

    bool operator==(const VmChoice& other) const {
        return option == other.option && vm == other.vm && synonym == other.synonym;
    }
};

/// The choices of a jvm.cfg text besides its first entry, the VM that runs: KNOWN entries, and ALIASED_TO
/// entries as synonyms. Comments, blank lines and the other kinds (IGNORE, WARN, ERROR) give none.
std::vector<VmChoice> helpVmChoices(const std::string& cfgText);

}  // namespace zarn
