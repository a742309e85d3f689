"""The check of a bundle that this machine cannot start (one for macOS assembled elsewhere), in
place of its check start: what that start would refuse, found by reading the bundle.

Each launcher's main class must be in the code it starts with (its class path and what the
jars' Class-Path reach, the main jar, the module path), and each JVM option must be one the
JVM could take. The class-file versions are compared with the runtime's release before, as
for any bundle. What only a start tells (an option the JVM does not know, a class that fails
to load or link, a module graph that does not resolve) is left to the first start on a Mac.
"""

import os
import re
import zipfile
from typing import List, Optional, Set

from corvane_bundle.classfile import ClassFileError, read_module_info
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.layout import MODULE_DIR
from corvane_bundle.manifest import ZIP_ERRORS, class_path_entries, jar_names, read_manifest
from corvane_bundle.plan import Launch, Plan
from corvane_bundle.runtime import release_values

# Packages only the Java platform may define: a main class there comes from the runtime,
# whose classes cannot be listed without running its own tools.
PLATFORM_PACKAGES = ("java.", "javax.", "jdk.", "sun.", "com.sun.")
MODULE_INFO = "module-info.class"
# What HotSpot takes after -XX: a flag switched on or off, or set to a value.
XX_OPTION = re.compile(r"^-XX:([+-][A-Za-z][A-Za-z0-9_]*|[A-Za-z][A-Za-z0-9_]*=.*)$")
# The size options and the syntax of their value: digits, then at most one unit.
SIZE_OPTIONS = ("-Xmx", "-Xms", "-Xmn", "-Xss")
SIZE = re.compile(r"^[0-9]+[kKmMgGtT]?$")


def option_problem(option: str) -> Optional[str]:
    """Why the JVM could not take the option, as the end of a sentence, or None."""
    if not option.startswith("-"):
        # The launcher puts the options before the main class: the JVM would refuse this one,
        # and java would take it for the class to start.
        return "does not start with '-'"
    if option.startswith("-XX:") and not XX_OPTION.match(option):
        return "is not -XX:+NAME, -XX:-NAME or -XX:NAME=VALUE"
    if option.startswith("-D") and (len(option) == 2 or option[2] == "="):
        return "names no property"
    for prefix in SIZE_OPTIONS:
        if option.startswith(prefix) and not SIZE.match(option[len(prefix):]):
            return f"does not give {prefix} a size (such as {prefix}512m)"
    return None


def _closure(app_dir: str, entries: List[str]) -> List[str]:
    """The class path entries (absolute) with the jars their manifests' Class-Path reach, each
    once, in the order java searches them."""
    seen: Set[str] = set()
    order: List[str] = []
    pending = [os.path.join(app_dir, rel) for rel in entries]
    while pending:
        path = os.path.normpath(pending.pop(0))
        if path in seen or not os.path.exists(path):
            continue
        seen.add(path)
        order.append(path)
        if os.path.isfile(path):
            pending += [e.path for e in class_path_entries(path) if e.path is not None]
    return order


def _holds(entry: str, class_file: str) -> bool:
    if os.path.isdir(entry):
        return os.path.isfile(os.path.join(entry, class_file))
    return class_file in jar_names(entry)


def _module_entries(app_dir: str) -> List[str]:
    root = os.path.join(app_dir, MODULE_DIR)
    return ([os.path.join(root, name) for name in sorted(os.listdir(root))]
            if os.path.isdir(root) else [])


def _module_name(entry: str) -> Optional[str]:
    """The name a module path entry declares (its descriptor, else its manifest's
    Automatic-Module-Name), or None when java would make one of its file name."""
    try:
        if os.path.isdir(entry):
            info = os.path.join(entry, MODULE_INFO)
            if os.path.isfile(info):
                with open(info, "rb") as f:
                    return read_module_info(f.read()).name
            return None
        with zipfile.ZipFile(entry) as z:
            if MODULE_INFO in z.namelist():
                return read_module_info(z.read(MODULE_INFO)).name
        return read_manifest(entry).get("automatic-module-name", "").strip() or None
    except (ClassFileError, *ZIP_ERRORS):
        return None  # the JVM judges a damaged descriptor as it starts


def _module_problem(value: str, app_dir: str, runtime_modules: Set[str]) -> Optional[str]:
    """Why the main module (MODULE or MODULE/CLASS) would not be found, or None."""
    module, _, main_class = value.partition("/")
    if module in runtime_modules:
        return None
    entries = _module_entries(app_dir)
    named = {}
    for entry in entries:
        name = _module_name(entry)
        if name is not None:
            named[name] = entry
    if module not in named:
        # A jar without a name of its own is named by java after its file, by rules that are
        # not repeated here: with one, a missing module is not claimed.
        if len(named) < len(entries):
            return None
        return f"its main module {module} is in none of the module path entries"
    if main_class and not _holds(named[module], main_class.replace(".", "/") + ".class"):
        return f"its main class {main_class} is not in module {module}"
    return None


def _main_problem(launch: Launch, app_dir: str, runtime_modules: Set[str]) -> Optional[str]:
    """Why the launcher's main class or module would not be found, or None."""
    if launch.main_module is not None:
        return _module_problem(launch.main_module, app_dir, runtime_modules)
    main_class = launch.main_class
    entries = list(launch.classpath)
    if launch.main_jar is not None:
        jar = os.path.join(app_dir, launch.main_jar)
        main_class = read_manifest(jar).get("main-class", "").strip() or None
        if main_class is None:
            return f"its main jar {launch.main_jar} names no Main-Class in its manifest"
        entries = [launch.main_jar]
    assert main_class is not None
    class_file = main_class.replace(".", "/") + ".class"
    if any(_holds(entry, class_file)
           for entry in _closure(app_dir, entries) + _module_entries(app_dir)):
        return None
    if main_class.startswith(PLATFORM_PACKAGES):
        return None  # the runtime's to hold
    return (f"its main class {main_class} is in none of its class path and module path "
            "entries")


def static_check(plan: Plan, bundle: str, system: str, release: int,
                 progress: Progress) -> str:
    """Checks every launcher of the assembled bundle; raises with the first problem. Returns
    the note that says what was checked in place of a start (release: the runtime's Java
    release the class versions were compared with, 0 when it is unknown)."""
    app_dir = os.path.join(bundle, "Contents", "app")
    runtime = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
    runtime_modules = set(release_values(runtime).get("MODULES", "").split())
    progress("checking the launchers' main classes and JVM options")
    launches: List[Launch] = [plan, *plan.launchers]
    for launch, name in zip(launches, [plan.name] + [la.name for la in plan.launchers]):
        for option in launch.java_options:
            problem = option_problem(option)
            if problem is not None:
                raise BundleError(f"JVM option {option!r} of launcher {name} {problem}")
        problem = _main_problem(launch, app_dir, runtime_modules)
        if problem is not None:
            raise BundleError(f"launcher {name} cannot start: {problem}")
    versions = f"the class versions against Java {release}, " if release else ""
    return (f"the bundle is for {system} and is not started here: checked instead are the "
            f"launchers' main classes, {versions}and the JVM options' syntax; start it once "
            f"on a Mac for the rest")
