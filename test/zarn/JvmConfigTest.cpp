// The VMs that the help offers, read from a runtime's lib/jvm.cfg.
#include <gtest/gtest.h>

#include "JvmConfig.h"

namespace zarn {
namespace {

TEST(JvmConfig, TheHelpOffersTheVmsBesidesTheOneInUse) {
    const struct {
        const char* label;
        std::string cfg;
        std::vector<VmChoice> choices;
    } cases[] = {
        // A linked runtime's file: the one VM in use, and an ignored name.
        {"linked runtime", "-server KNOWN\n-client IGNORE\n", {}},
        {"more VMs",
         "# comment\n\n-server KNOWN\n-client IGNORE\n-zero KNOWN\n  -dcevm\tKNOWN \n",
         {{"-zero", "zero", false}, {"-dcevm", "dcevm", false}}},
        {"synonyms and other kinds",
         "-server KNOWN\r\n-client ALIASED_TO -server\r\n-old WARN\n-bad ERROR\n-broken ALIASED_TO\nplain KNOWN\n",
         {{"-client", "server", true}}},
        {"a first entry that is not KNOWN still is the one in use",
         "-client IGNORE\n-server KNOWN\n",
         {{"-server", "server", false}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.choices, helpVmChoices(c.cfg));
    }
}

}  // namespace
}  // namespace zarn
