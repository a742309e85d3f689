// A differential fuzz of argument files: random files, each given to `java` and to the runtime library (through
// the driver that plays the launcher), must bring the application the same arguments, output and exit status.
// The file starts with the options and the main class, so that all it splits after them reaches the
// application as its arguments.
//
// Usage: zarn_argfiles_differential RUNTIME [SEED [FILES]]
//   RUNTIME  a test runtime image: its bin/java is the reference, its lib/libzarn.dylib the library under test
//   SEED     picks the files (default 1); the same seed gives the same files on every machine
//   FILES    how many files (default 12); each costs one start of each side
// Prints one line and exits 0 when every file split alike. On a difference it cuts the file down to the pieces
// that still show it, prints that file escaped, both outputs and how to run it again, and exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// Every side's JVM without the shared performance-data file, whose locking by other JVMs on the machine would
// print a warning on one side only.
constexpr const char* kPrefix = "-XX:-UsePerfData -cp classes probe.Probe args\n";
constexpr int kJobs = 4;

// splitmix64: small, and the same sequence wherever it runs, unlike the standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state;
};

// What the files are made of: text, every kind of white space, quotes, escapes, continued lines, comments,
// NUL and bytes beyond ASCII; the characters that matter to the split come often.
constexpr std::string_view kAtoms[] = {"a",
                                       "b",
                                       "x",
                                       "-D",
                                       "=",
                                       "@",
                                       " ",
                                       "  ",
                                       "\t",
                                       "\n",
                                       "\r",
                                       "\r\n",
                                       "\f",
                                       "\v",
                                       "#",
                                       "#",
                                       "'",
                                       "'",
                                       "\"",
                                       "\"",
                                       "\\",
                                       "\\",
                                       "\\\n",
                                       "\\\r\n",
                                       "\\n",
                                       "\\t",
                                       "\\'",
                                       "\\\"",
                                       "\\\\",
                                       "\\\n  ",
                                       std::string_view("\0", 1),
                                       "\xC3\xA9",
                                       "\xFF",
                                       "\n#c\n",
                                       "''",
                                       "\"\""};

using Pieces = std::vector<std::string>;

Pieces randomPieces(Random& random) {
    Pieces pieces(8 + random.below(40));
    for (auto& piece : pieces) {
        const std::size_t atoms = 1 + random.below(8);
        for (std::size_t i = 0; i < atoms; ++i) {
            piece += kAtoms[random.below(std::size(kAtoms))];
        }
    }
    return pieces;
}

std::string join(const Pieces& pieces) {
    std::string text = kPrefix;
    for (const auto& piece : pieces) {
        text += piece;
    }
    return text;
}

struct Outcome {
    std::string text;
    bool operator!=(const Outcome& other) const { return text != other.text; }
};

class Differential {
public:
    explicit Differential(std::string runtime) : runtime(std::move(runtime)) {}

    // Both sides' results for one file, as one text each.
    std::pair<Outcome, Outcome> run(const std::string& content) {
        testsupport::TempDir dir("zarn-argfiles-diff");
        testsupport::writeFile(dir / "args", content);
        const std::vector<std::string> args = {"@" + (dir / "args")};
        auto theirs = std::async(std::launch::async, [&] { return start(runtime + "/bin/java", args); });
        const Outcome ours = start(ZARN_TEST_DRIVER, args);
        return {theirs.get(), ours};
    }

    bool differs(const Pieces& pieces) {
        const auto [theirs, ours] = run(join(pieces));
        return theirs != ours;
    }

private:
    Outcome start(const std::string& program, const std::vector<std::string>& args) const {
        ProcessOptions options;
        options.env = {{"LC_ALL", "C.UTF-8"},
                       {"ZARN_DRIVER_LIBRARY", runtime + "/lib/libzarn.dylib"},
                       {"ASAN_OPTIONS",
                        "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                        "allow_user_segv_handler=1"},
                       {"CORVANE_DEBUG", std::nullopt},
                       {"ZARN_DRIVER_TRACE", std::nullopt},
                       {"JDK_JAVA_OPTIONS", std::nullopt},
                       {"JAVA_TOOL_OPTIONS", std::nullopt},
                       {"_JAVA_OPTIONS", std::nullopt},
                       {"CLASSPATH", std::nullopt}};
        options.cwd = ZARN_TEST_APPS;
        options.timeout = std::chrono::seconds(60);
        const ProcessResult result = testsupport::runProcess(program, args, options);
        return Outcome{"status " + std::to_string(result.exitCode) + " signal " + std::to_string(result.termSignal) +
                       (result.timedOut ? " (timed out)" : "") + "\n--- standard output\n" + result.out +
                       "--- standard error\n" + result.err};
    }

    std::string runtime;
};

std::string escaped(const std::string& text) {
    std::string result;
    for (const unsigned char c : text) {
        if (c == '\\' || c == '"') {
            result += '\\';
            result += static_cast<char>(c);
        } else if (c == '\n') {
            result += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x\"\"", c);
            result += hex;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// Drops pieces one at a time while the difference stays, so that the report shows what it needs.
Pieces reduce(Differential& differential, Pieces pieces) {
    for (std::size_t i = 0; i < pieces.size();) {
        Pieces fewer = pieces;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
        if (differential.differs(fewer)) {
            pieces = std::move(fewer);
        } else {
            ++i;
        }
    }
    return pieces;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s RUNTIME [SEED [FILES]]\n", argv[0]);
        return 2;
    }
    const std::string runtime = argv[1];
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::size_t files = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 12;

    Random random(seed);
    std::vector<Pieces> all(files);
    for (auto& pieces : all) {
        pieces = randomPieces(random);
    }
    Differential differential(runtime);
    for (std::size_t first = 0; first < files; first += kJobs) {
        std::vector<std::future<bool>> differs;
        for (std::size_t i = first; i < files && i < first + kJobs; ++i) {
            differs.push_back(std::async(std::launch::async, [&, i] { return differential.differs(all[i]); }));
        }
        for (std::size_t i = 0; i < differs.size(); ++i) {
            if (!differs[i].get()) {
                continue;
            }
            const Pieces reduced = reduce(differential, all[first + i]);
            const std::string content = join(reduced);
            const auto [theirs, ours] = differential.run(content);
            // The outputs may hold a NUL: written whole, not as C strings.
            std::string report = "argument file " + std::to_string(first + i) + " of seed " + std::to_string(seed);
            report += " splits differently under java and libzarn on " + runtime + ".\nCut down to its content \"";
            report += escaped(content) + "\"\n=== java\n" + theirs.text + "\n=== libzarn\n" + ours.text;
            report += "\nAgain: " + std::string(argv[0]) + " " + runtime + " " + std::to_string(seed) + " ";
            report += std::to_string(files) + "\n";
            std::fwrite(report.data(), 1, report.size(), stdout);
            return 1;
        }
    }
    std::printf("argument files: %zu random files of seed %llu split alike by java and libzarn on %s\n", files,
                static_cast<unsigned long long>(seed), runtime.c_str());
    return 0;
}
