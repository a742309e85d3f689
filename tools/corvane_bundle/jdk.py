"""The JDK the runtime is made with: finding it, its version, and running its tools."""

import os
import re
import shutil
import subprocess
import sys
from typing import List, Optional, Set, Tuple

from corvane_bundle.checks import existing_dir
from corvane_bundle.errors import BundleError

JVM_LIBRARIES = ("libjvm.so", "libjvm.dylib")
# A JDK's packaged modules, which jlink links from.
JMODS = "jmods"

# How long a JDK tool that only answers a question (java --list-modules and the like) may take.
QUERY_TIMEOUT = 120.0


def jvm_library(home: str) -> Optional[str]:
    """The JVM library of a runtime image or JDK home, when it has one."""
    for name in JVM_LIBRARIES:
        path = os.path.join(home, "lib", "server", name)
        if os.path.isfile(path):
            return path
    return None


class Jdk:
    """A JDK home (or a runtime image) and the Java feature release its release file names.

    A JDK for another system (a macOS JDK on Linux) cannot run its own tools here: it is given
    the tools of a JDK of this machine, tools_home, of the same feature release, whose jlink
    links from the foreign JDK's packaged modules (module_path)."""

    def __init__(self, home: str, tools_home: Optional[str] = None) -> None:
        self.home = home
        self.feature = self._feature_version()
        bin_dir = os.path.join(tools_home or home, "bin")
        self.java = os.path.join(bin_dir, "java")
        self.jlink = os.path.join(bin_dir, "jlink")
        self.jdeps = os.path.join(bin_dir, "jdeps")
        self.jimage = os.path.join(bin_dir, "jimage")
        self.tools_home = tools_home
        self.module_path = os.path.join(home, JMODS) if tools_home is not None else None

    @property
    def foreign(self) -> bool:
        """Whether the JDK is for another system, linked from by another JDK's tools."""
        return self.tools_home is not None

    def _feature_version(self) -> int:
        release = os.path.join(self.home, "release")
        try:
            with open(release, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("JAVA_VERSION="):
                        version = line.split("=", 1)[1].strip().strip('"')
                        first = version.split(".")[0]
                        if first == "1":  # 1.8.0_x and older
                            first = version.split(".")[1]
                        digits = re.match(r"\d+", first)
                        if digits is None:
                            break
                        return int(digits.group(0))
        except (OSError, ValueError, IndexError):
            pass
        raise BundleError(f"cannot tell the Java version of {self.home} (no readable "
                          f"JAVA_VERSION in {release})")


def runtime_feature(home: str) -> int:
    """The Java feature version of a runtime image, or 0 when its release file does not say."""
    try:
        return Jdk(home).feature
    except BundleError:
        return 0


# On a Mac, /usr/bin/javac and /usr/bin/java are stubs that offer to install a JDK; the system
# names its JDK through this tool instead. None where there is no such tool.
SYSTEM_JDK_TOOL: Optional[str] = "/usr/libexec/java_home" if sys.platform == "darwin" else None


def _looks_like_jdk(home: str) -> bool:
    return os.path.isfile(os.path.join(home, "bin", "jlink"))


def system_jdk_home() -> Optional[str]:
    """The JDK the system names (SYSTEM_JDK_TOOL's answer), else the JDK of javac or java on
    PATH; None when neither is a JDK."""
    if SYSTEM_JDK_TOOL and os.access(SYSTEM_JDK_TOOL, os.X_OK):
        try:
            r = subprocess.run([SYSTEM_JDK_TOOL], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=QUERY_TIMEOUT)
            named = r.stdout.decode("utf-8", errors="replace").strip()
            if r.returncode == 0 and named and _looks_like_jdk(named):
                return named
        except (OSError, subprocess.TimeoutExpired):
            pass
    for tool in ("javac", "java"):
        found = shutil.which(tool)
        if found:
            home = os.path.dirname(os.path.dirname(os.path.realpath(found)))
            if _looks_like_jdk(home):
                return home
    return None


def default_jdk_home() -> Optional[str]:
    """JAVA_HOME when it is set, else system_jdk_home(): the one order in which the assembler
    and the tests look for a JDK."""
    return os.environ.get("JAVA_HOME") or system_jdk_home()


# Where JDKs are installed side by side, each in a folder of its own: Debian's packages and
# other vendors' (/usr/lib/jvm), and on a Mac the system-wide and per-user folders, where a
# JDK's home is <folder>/Contents/Home.
JDK_PLACES: Tuple[str, ...] = (
    ("/Library/Java/JavaVirtualMachines",
     os.path.expanduser("~/Library/Java/JavaVirtualMachines")) if sys.platform == "darwin"
    else ("/usr/lib/jvm",))


def installed_jdks() -> List[Jdk]:
    """The JDKs on this machine that the assembler can tell the release of, each once:
    JAVA_HOME's, the system's (system_jdk_home), then those in JDK_PLACES by name."""
    homes = [h for h in (os.environ.get("JAVA_HOME"), system_jdk_home()) if h]
    for place in JDK_PLACES:
        try:
            names = sorted(os.listdir(place))
        except OSError:
            continue
        for name in names:
            home = os.path.join(place, name)
            nested = os.path.join(home, "Contents", "Home")
            homes.append(nested if os.path.isdir(nested) else home)
    found: List[Jdk] = []
    seen: Set[str] = set()
    for home in homes:
        real = os.path.realpath(home)
        if real in seen or not _looks_like_jdk(real):
            continue
        seen.add(real)
        try:
            found.append(Jdk(home))
        except BundleError:
            continue  # no readable release file: not one to name
    return found


def find_jdk(option: Optional[str]) -> Jdk:
    if option:
        home = existing_dir("JDK", option)
        if not _looks_like_jdk(home):
            raise BundleError(f"not a JDK (no bin/jlink): {home}")
        return Jdk(home)
    found = default_jdk_home()
    if found is None:
        raise BundleError("no JDK found: pass --jdk, set JAVA_HOME or put a JDK's javac on PATH")
    if not _looks_like_jdk(found):
        raise BundleError(f"JAVA_HOME is not a JDK (no bin/jlink): {found} (set it to a JDK "
                          "or pass --jdk)")
    return Jdk(os.path.abspath(found))


def foreign_jdk(option: str, system: str) -> Jdk:
    """The JDK for another system (system names it) at option, with the tools of a JDK of this
    machine of the same feature release; refused in one line when it cannot be linked from."""
    home = existing_dir("JDK", option)
    nested = os.path.join(home, "Contents", "Home")
    if os.path.isdir(nested):  # a macOS JDK as its archive unpacks
        home = nested
    jvm = jvm_library(home)
    if jvm is None:
        raise BundleError(f"not a JDK (no lib/server/libjvm): {option}")
    if not jvm.endswith(".dylib"):
        # Else this machine's own JDK would be told to find itself a twin to link it with.
        raise BundleError(f"the JDK at {home} is not a {system} JDK (its JVM library is "
                          f"{os.path.relpath(jvm, home)}): give a {system} JDK with --jdk")
    target = Jdk(home)
    if not os.path.isdir(os.path.join(home, JMODS)):
        raise BundleError(f"the {system} JDK at {home} has no {JMODS} directory, which linking "
                          f"its runtime on this machine needs: give a {system} JDK build with "
                          f"{JMODS}, or --runtime with a {system} runtime image")
    own = [jdk for jdk in installed_jdks() if not os.path.samefile(jdk.home, home)]
    same = [jdk for jdk in own if jdk.feature == target.feature]
    if not same:
        found = ", ".join(f"Java {jdk.feature} at {jdk.home}" for jdk in own) or "none"
        raise BundleError(f"the {system} JDK at {home} is Java {target.feature}, and this "
                          f"machine has no JDK of that release whose jlink could link it "
                          f"(found: {found}): install a JDK {target.feature} here and set "
                          f"JAVA_HOME to it, or give a {system} JDK of an installed release")
    return Jdk(home, tools_home=same[0].home)


def output_lines(*streams: bytes) -> List[str]:
    """The non-blank lines of a process's captured output streams, stripped, in order."""
    return [line.strip() for stream in streams
            for line in stream.decode("utf-8", errors="replace").splitlines() if line.strip()]


def run_tool(what: str, cmd: List[str], timeout: float = QUERY_TIMEOUT) -> str:
    """Runs a JDK tool; returns its standard output, or raises with its first error line."""
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BundleError(f"{what} did not finish within {timeout:g} seconds and was stopped "
                          f"({cmd[0]})")
    except OSError as e:
        raise BundleError(f"cannot run {what} ({cmd[0]}): {e.strerror or e}")
    if r.returncode != 0:
        lines = output_lines(r.stderr, r.stdout)
        errors = [line for line in lines if "error" in line.lower()]
        detail = (errors or lines or ["no output"])[0]
        raise BundleError(f"{what} failed with exit status {r.returncode}: {detail}")
    return r.stdout.decode("utf-8", errors="replace")


def jdk_modules(jdk: Jdk) -> Set[str]:
    names = set()
    for line in run_tool("java --list-modules", [jdk.java, "--list-modules"]).splitlines():
        name = line.strip().split("@")[0]
        if name:
            names.add(name)
    return names


def descriptor_requires(jdk: Jdk, module_path: str, app_modules: List[str]) -> Set[str]:
    """JDK modules that the application modules' descriptors require.

    jdeps only sees references in class files; a 'requires' whose module is used through
    constants that javac inlined, or not at all, still has to resolve at start-up.
    """
    wanted = set()
    for module in app_modules:
        text = run_tool(f"java --describe-module {module}",
                        [jdk.java, "--module-path", module_path, "--describe-module", module])
        for line in text.splitlines():
            words = line.split()
            if len(words) >= 2 and words[0] == "requires" and "static" not in words[1:-1] \
                    and words[1] != "static":
                wanted.add(words[-2] if words[-1] == "mandated" else words[-1])
    return wanted


def app_module_names(jdk: Jdk, module_path: str) -> List[str]:
    text = run_tool("java --list-modules", [jdk.java, "--module-path", module_path,
                                            "--list-modules"])
    names = []
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 2 and words[1].startswith("file:"):
            names.append(words[0])
    return names
