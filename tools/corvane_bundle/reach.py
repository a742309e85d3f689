"""JDK modules an application reaches where jdeps cannot see it: JVM options that start a
module's feature, JDK class names in its strings (Class.forName and the like), and JDK services
it loads, whose providers live in modules that nothing names.

The options are exact: the bundle's configuration holds them, and without the module the JVM
refuses to start or ignores the setting. What the class files name is a hint (a string may be
a message, or code the application never runs), followed all the same: a module too many costs
some megabytes, one too few an application that fails where java runs it."""

import os
import re
import shutil
import tempfile
import zipfile
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Optional, Sequence, Set, Tuple

from corvane_bundle.cache import jdk_identity
from corvane_bundle.classfile import ClassFileError, read_constants, read_module_info
from corvane_bundle.jdk import Jdk, run_tool
from corvane_bundle.memo import answer, digests, memo_key

# JVM options that need a module, as (option or its start, module). Each was tried on a runtime
# linked without the module: the first four kinds end the start with an error, and without
# java.logging the platform logger (System.Logger) ignores its configuration.
OPTION_MODULES: Tuple[Tuple[str, str], ...] = (
    ("-Djava.util.logging.config.file=", "java.logging"),
    ("-Djava.util.logging.config.class=", "java.logging"),
    ("-Djava.util.logging.manager=", "java.logging"),
    ("-Dcom.sun.management.jmxremote", "jdk.management.agent"),
    ("-Dcom.sun.management.config.file=", "jdk.management.agent"),
    ("-javaagent:", "java.instrument"),
    ("-agentlib:jdwp", "jdk.jdwp.agent"),
    ("-Xrunjdwp", "jdk.jdwp.agent"),
    ("-XX:StartFlightRecording", "jdk.jfr"),
)
ADD_MODULES = "--add-modules"
# --add-modules values that name no module of their own.
MODULE_SETS = ("ALL-DEFAULT", "ALL-SYSTEM", "ALL-MODULE-PATH")


def option_modules(options: Sequence[str], available: Set[str]) -> Dict[str, str]:
    """The JDK modules that JVM options need -> the first option that needs each; a module
    that --add-modules names counts when the JDK has it (others are the application's)."""
    needed: Dict[str, str] = {}
    for i, option in enumerate(options):
        names: List[str] = []
        if option.startswith(ADD_MODULES + "="):
            names = option.split("=", 1)[1].split(",")
        elif option == ADD_MODULES and i + 1 < len(options):
            names = options[i + 1].split(",")
        names += [module for start, module in OPTION_MODULES if option.startswith(start)]
        for name in names:
            if name in available and name not in MODULE_SETS:
                needed.setdefault(name, option)
    return needed


# The packages of JDK modules all start so; a string that does not cannot name a JDK class.
JDK_NAME = re.compile(r"^(?:java|javax|jdk|sun|com\.sun|org\.w3c|org\.xml|org\.ietf|netscape)"
                      r"(?:\.[A-Za-z_$][\w$]*)+$")
# Calls that load a service, as (class, method) -> the service; None where the service is the
# class the caller passes (ServiceLoader.load(X.class) puts X among the caller's constants).
SERVICE_CALLS: Dict[Tuple[str, str], Optional[str]] = {
    ("java/util/ServiceLoader", "load"): None,
    ("java/util/ServiceLoader", "loadInstalled"): None,
    ("java/util/spi/ToolProvider", "findFirst"): "java.util.spi.ToolProvider",
    ("javax/tools/ToolProvider", "getSystemJavaCompiler"): "javax.tools.JavaCompiler",
    ("javax/tools/ToolProvider", "getSystemDocumentationTool"): "javax.tools.DocumentationTool",
    ("java/nio/file/FileSystems", "newFileSystem"): "java.nio.file.spi.FileSystemProvider",
}
TOOL_PROVIDER = "java.util.spi.ToolProvider"
# Many JDK modules provide ToolProvider, so a lookup counts only by the tool it names: the
# JDK's tools by name (as `jar --help` and the like call themselves), and their modules.
TOOL_MODULES = {"javac": "jdk.compiler", "jar": "jdk.jartool", "javadoc": "jdk.javadoc",
                "javap": "jdk.jdeps", "jdeps": "jdk.jdeps", "jnativescan": "jdk.jdeps",
                "jlink": "jdk.jlink", "jmod": "jdk.jlink"}
# What a class file must hold for its constant pool to be worth reading: a dotted JDK name
# (the pool writes class references with slashes, so only strings have dots) or the class of a
# service call. Most classes hold neither and are passed over at the speed of a byte search.
WORTH_READING = re.compile(
    rb"(?:java|javax|jdk|sun|com\.sun|org\.w3c|org\.xml|org\.ietf|netscape)\.[A-Za-z_$]"
    rb"|java/util/ServiceLoader|ToolProvider|java/nio/file/FileSystems")
# A class file larger than this is no class javac writes; it is skipped unread.
MAX_CLASS_SIZE = 16 << 20

Evidence = Dict[str, Dict[str, str]]  # "names", "services", "tools" -> name -> where


def _class_files(path: str) -> Iterator[Tuple[str, bytes]]:
    """(where, bytes) of each class file of a jar or directory, within the size bound."""
    label = os.path.basename(os.path.normpath(path))
    if os.path.isdir(path):
        for top, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(top, name)
                if name.endswith(".class") and os.path.isfile(full) \
                        and os.path.getsize(full) <= MAX_CLASS_SIZE:
                    with open(full, "rb") as f:
                        yield os.path.join(label, os.path.relpath(full, path)), f.read()
        return
    try:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.filename.endswith(".class") and info.file_size <= MAX_CLASS_SIZE:
                    data = z.read(info)  # zipfile stops at the size the directory states
                    yield f"{label}!{info.filename}", data
    except (zipfile.BadZipFile, OSError, RuntimeError, NotImplementedError, EOFError):
        return  # jdeps and java report an unreadable jar; here it only names nothing


def scan_code(paths: Sequence[str]) -> Evidence:
    """What the class files of the jars and directories name that may reach a JDK module:
    JDK class names among their strings, services their calls load, tools they look up."""
    evidence: Evidence = {"names": {}, "services": {}, "tools": {}}
    for path in paths:
        for where, data in _class_files(path):
            if not WORTH_READING.search(data):
                continue
            try:
                constants = read_constants(data)
            except ClassFileError:
                continue
            for text in constants.strings:
                if JDK_NAME.match(text):
                    evidence["names"].setdefault(text, where)
            for call in constants.methods & SERVICE_CALLS.keys():
                service = SERVICE_CALLS[call]
                services = [service] if service else [
                    c.replace("/", ".") for c in constants.classes
                    if JDK_NAME.match(c.replace("/", "."))]
                for name in services:
                    evidence["services"].setdefault(name, where)
                if service == TOOL_PROVIDER:
                    for tool in constants.strings & TOOL_MODULES.keys():
                        evidence["tools"].setdefault(tool, where)
    return evidence


def _is_evidence(kept: Any) -> bool:
    return isinstance(kept, dict) and all(isinstance(kept.get(k), dict)
                                          for k in ("names", "services", "tools"))


def code_evidence(paths: Sequence[str], use_memo: bool = True) -> Evidence:
    """scan_code, answered from the memo when the same contents were scanned before."""
    key = memo_key("class names", {"paths": digests(paths)})
    evidence: Evidence = answer(key, _is_evidence, lambda: scan_code(paths), use_memo)
    return evidence


# "classes": module -> its classes; "provides": service -> the modules that provide it;
# "requires": module -> the modules it requires when it is resolved.
Catalog = Dict[str, Dict[str, List[str]]]


def _read_catalog(jdk: Jdk, tool_options: List[str]) -> Catalog:
    image = os.path.join(jdk.home, "lib", "modules")
    jimage = jdk.jimage
    classes: Dict[str, List[str]] = {}
    module = None
    for line in run_tool("jimage list", [jimage, *tool_options, "list", image]).splitlines():
        if line.startswith("Module: "):
            module = line.split(":", 1)[1].strip()
            classes[module] = []
        elif module and line.startswith(" ") and line.strip().endswith(".class"):
            name = line.strip()[:-len(".class")]
            if name != "module-info":
                classes[module].append(name.replace("/", "."))
    provides: Dict[str, List[str]] = {}
    requires: Dict[str, List[str]] = {}
    scratch = tempfile.mkdtemp(prefix="corvane-bundle-modules-")
    try:
        run_tool("jimage extract", [jimage, *tool_options, "extract", "--dir", scratch,
                                    "--include", r"regex:.*/module-info\.class", image])
        for name in sorted(os.listdir(scratch)):
            try:
                with open(os.path.join(scratch, name, "module-info.class"), "rb") as f:
                    info = read_module_info(f.read())
            except (OSError, ClassFileError):
                continue
            for service in info.provides:
                provides.setdefault(service, []).append(info.name)
            requires[info.name] = info.requires
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return {"classes": classes, "provides": provides, "requires": requires}


def jdk_catalog(jdk: Jdk, tool_options: List[str], use_memo: bool = True) -> Optional[Catalog]:
    """Each module's classes and the services each module provides, read from the JDK's
    module image by its jimage tool and kept in the memo per JDK; None when the JDK has no
    jimage (raises BundleError when it fails)."""
    if not os.path.isfile(jdk.jimage):
        return None
    key = memo_key("jdk modules", jdk_identity(jdk.home))
    catalog: Catalog = answer(key, _is_catalog, lambda: _read_catalog(jdk, tool_options),
                              use_memo)
    return catalog


def _is_catalog(kept: Any) -> bool:
    return isinstance(kept, dict) and all(isinstance(kept.get(k), dict)
                                          for k in ("classes", "provides", "requires"))


@dataclass(frozen=True)
class Reason:
    """Why the application seems to reach a module: where, and what it does there."""

    where: str  # the class file
    kind: str   # "names" a class, loads a "services", looks up one of the "tools"
    name: str   # the class, the service or the tool
    service: str = ""  # of a tool, the service it is looked up through

    def __str__(self) -> str:
        if self.kind == "tools":
            return f"{self.where} looks up the tool {self.name} ({self.service})"
        if self.kind == "services":
            return f"{self.where} loads the service {self.name}"
        return f"{self.where} names {self.name}"

    def failure(self) -> str:
        """What the application meets where the module is missing."""
        if self.kind == "tools":
            return f"that lookup finds no tool {self.name}"
        if self.kind == "services":
            return f"loading {self.name} finds none of the module's providers"
        return f"loading {self.name} fails with ClassNotFoundException"


def unreached(evidence: Evidence, catalog: Catalog, present: Set[str]) -> Dict[str, Reason]:
    """The JDK modules missing from present that the evidence points to -> why."""
    owner = {name: module for module, names in catalog["classes"].items() for name in names}
    found: Dict[str, Reason] = {}
    for name, where in sorted(evidence["names"].items()):
        module = owner.get(name)
        if module is not None and module not in present:
            found.setdefault(module, Reason(where, "names", name))
    for service, where in sorted(evidence["services"].items()):
        providers = [m for m in catalog["provides"].get(service, []) if m not in present]
        if service == TOOL_PROVIDER:
            for tool, at in sorted(evidence["tools"].items()):
                if TOOL_MODULES[tool] in providers:
                    found.setdefault(TOOL_MODULES[tool], Reason(at, "tools", tool, service))
            continue
        for module in providers:
            found.setdefault(module, Reason(where, "services", service))
    return dict(sorted(found.items()))


def dependents(catalog: Catalog, modules: Set[str]) -> Set[str]:
    """modules and every module of the catalog that requires one of them, directly or not."""
    found = set(modules)
    grown = True
    while grown:
        more = {m for m, required in catalog.get("requires", {}).items()
                if m not in found and found.intersection(required)}
        found |= more
        grown = bool(more)
    return found


def hint(found: Dict[str, str], modules: Optional[Sequence[str]],
         add_modules: Optional[Sequence[str]]) -> str:
    """The warning for modules the runtime lacks, with the exact option that adds them: the
    user's --modules or --add-modules list with them added, else a new --add-modules."""
    why = "; ".join(f"{module} ({reason})" for module, reason in found.items())
    if modules is not None:
        fix = f"--modules {','.join(list(modules) + list(found))}"
    else:
        fix = f"--add-modules {','.join(list(add_modules or ()) + list(found))}"
    return (f"the runtime lacks JDK modules that the application may reach without jdeps "
            f"seeing it: {why}; if it uses them, assemble with {fix}")
