"""The bundle's Java runtime: the modules it needs, linked by jlink or copied from an image,
with the runtime launcher library beside them."""

import argparse
import os
import re
import shutil
import zipfile
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Set, Tuple

from corvane_bundle.cache import DEFAULT_BOUND, cache_key, cached_image, jdk_identity, size_bound
from corvane_bundle.errors import BundleError, Progress, note, warn
from corvane_bundle.jdk import (Jdk, app_module_names, descriptor_requires, jdk_modules,
                               jvm_library, run_tool)
from corvane_bundle.layout import MODULE_DIR, copy_image
from corvane_bundle.macos.binaries import read_binary
from corvane_bundle.memo import answer, digests, memo_key
from corvane_bundle.plan import Plan
from corvane_bundle.reach import (Reason, code_evidence, dependents, hint, jdk_catalog,
                                  option_modules, unreached)

MODULE_LIST = re.compile(r"^[\w.]+(,[\w.]+)*$")
# Generous limits: jdeps reads every class of the application, jlink writes the image and
# dumps its class-data archive; a tool that is still running then has hung.
JDEPS_TIMEOUT = 900.0
JLINK_TIMEOUT = 900.0
LOCALE_DATA_MODULE = "jdk.localedata"
# Added to every runtime linked from jdeps' list, as (module, the last feature release that
# needs it, or None). Applications reach them without naming them, so jdeps never lists them,
# and users expect them of any Java (the sizes are in --modules' help):
# - jdk.localedata: java.base holds the locale data of English only. Every other locale's
#   date, number and name formats come from it, which java.base finds as a service provider;
#   without it the application silently formats in English where java uses the user's
#   language.
# - jdk.crypto.ec: elliptic-curve keys and key agreement (the SunEC provider), which TLS to
#   most servers needs; from 22 on that provider is part of java.base and the module is empty.
# - jdk.zipfs: the zip file system of FileSystems.newFileSystem for a zip or jar file, found
#   as a provider.
# - jdk.charsets: the charsets beyond the standard ones (Shift_JIS, EUC-KR, GBK, Big5,
#   windows-125x but 1252, ...), found by name through Charset.forName; without it reading a
#   user's file in such an encoding fails with UnsupportedCharsetException.
DEFAULT_MODULES: Tuple[Tuple[str, Optional[int]], ...] = (
    (LOCALE_DATA_MODULE, None), ("jdk.crypto.ec", 21), ("jdk.zipfs", None),
    ("jdk.charsets", None))
# jdeps and jlink are JVM programs that run for seconds: the client compiler alone and the
# serial collector take a third to a quarter of the processor time of the defaults, and
# change nothing in what the tools write.
TOOL_JVM_OPTIONS = ["-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC"]


# jlink takes the modules it links from the JDK's packaged modules, its jmods directory. A JDK
# without them (JDK 24 and later may be built so) links from its own runtime image instead, and
# that cannot give jlink's own module, nor therefore a module that requires it.
LINKER_MODULE = "jdk.jlink"
NOT_LINKABLE = (f"it has no jmods directory, and a runtime linked from its own image cannot "
                f"hold {LINKER_MODULE} or a module that requires it")


def _missing_modules(jdk: Jdk, modules: Sequence[str], available: Set[str],
                     unlinkable: Set[str]) -> None:
    missing = [m for m in modules if m not in available]
    if missing:
        raise BundleError(f"the JDK at {jdk.home} has no module {', '.join(missing)}")
    refused = [m for m in modules if m in unlinkable]
    if refused:
        raise BundleError(f"the JDK at {jdk.home} cannot link {', '.join(refused)}: "
                          f"{NOT_LINKABLE}; give a JDK that has jmods with --jdk")


def unlinkable_modules(jdk: Jdk, use_memo: bool = True) -> Set[str]:
    """The JDK's modules that its jlink cannot put into a runtime."""
    if os.path.isdir(os.path.join(jdk.home, "jmods")):
        return set()
    try:
        catalog = jdk_catalog(jdk, TOOL_JVM_OPTIONS, use_memo)
    except BundleError:
        catalog = None
    return dependents(catalog, {LINKER_MODULE}) if catalog is not None else {LINKER_MODULE}


def _left_out(jdk: Jdk, why: Dict[str, Tuple[str, str]]) -> str:
    """The warning for modules left out as the JDK cannot link them; why holds, for each,
    what points to it and what fails without it."""
    each = "; ".join(f"{module} ({reason}; in the bundle {failure})"
                     for module, (reason, failure) in sorted(why.items()))
    return (f"the runtime leaves out what the JDK at {jdk.home} cannot link, as {NOT_LINKABLE}: "
            f"{each}; assemble with a JDK that has jmods (--jdk) if the application needs it")


def _explained(module: str, code: Dict[str, Reason], options: Dict[str, str]
               ) -> Tuple[str, str]:
    """What points to a module the application seems to need, and what fails without it."""
    if module in code:
        return str(code[module]), code[module].failure()
    if module in options:
        return (f"the JVM option {options[module]} needs it",
                "the JVM refuses that option or ignores it")
    return ("jdeps finds classes of the application that use it",
            "those classes fail with NoClassDefFoundError")


def _module_deps(jdeps_output: str) -> Set[str]:
    # The list is jdeps' last line; warnings about split packages and the like come first.
    lists = [line.strip() for line in jdeps_output.splitlines()
             if MODULE_LIST.match(line.strip())]
    return set(lists[-1].split(",")) if lists else set()


def _jdeps(cmd: List[str], targets: List[str], split: bool,
           unknown: List[Tuple[str, str]]) -> Set[str]:
    """The JDK modules that jdeps finds in the targets. A jar that jdeps cannot read stops it
    for all of them (a modular jar whose required module is not among them, as jars that a
    Class-Path names often are), so on the class path the targets are then halved until the
    jars it cannot read stand alone; those go to unknown with jdeps' complaint."""
    try:
        return _module_deps(run_tool("jdeps", cmd + targets, timeout=JDEPS_TIMEOUT))
    except BundleError as e:
        if not split:
            raise
        if len(targets) == 1:
            unknown.append((targets[0], str(e)))
            return set()
    half = len(targets) // 2
    return (_jdeps(cmd, targets[:half], split, unknown)
            | _jdeps(cmd, targets[half:], split, unknown))


def release_values(home: str) -> Dict[str, str]:
    """The KEY="value" lines of a runtime's release file; empty when it cannot be read."""
    values = {}
    try:
        with open(os.path.join(home, "release"), encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    values[key] = value.strip('"')
    except (OSError, UnicodeDecodeError):
        pass
    return values


def available_modules(jdk: Jdk) -> Set[str]:
    """The JDK's modules, from the MODULES line of its release file, which the JDK's build
    writes from the same module graph that java --list-modules prints; that costs a JVM
    start, so it is only asked when the line is missing."""
    if jdk.module_path is not None:
        # What jlink links from; the tools' own JDK would answer for its own modules.
        suffix = ".jmod"
        return {name[:-len(suffix)] for name in os.listdir(jdk.module_path)
                if name.endswith(suffix)}
    names = set(release_values(jdk.home).get("MODULES", "").split())
    return names if "java.base" in names else jdk_modules(jdk)


def content_jars(plan: Plan) -> List[str]:
    """The jars shipped under --app-content, in name order. An application that loads them
    with a class loader of its own (as a build tool's launcher does) needs their modules as
    much as those of the class path."""
    jars: List[str] = []
    for source in plan.app_content:
        if os.path.isfile(source):
            found = [source]
        else:
            found = [os.path.join(top, name) for top, _, files in os.walk(source)
                     for name in files]
        jars += sorted(p for p in found if p.endswith((".jar", ".JAR")) and os.path.isfile(p)
                       and zipfile.is_zipfile(p))
    return jars


def _module_path_entries(plan: Plan) -> List[str]:
    return [src for src, rel in plan.copies if rel.startswith(MODULE_DIR + os.sep)]


def _ask_jdeps(jdk: Jdk, options: List[str], class_path: List[str], content: List[str],
               module_jars: List[str]) -> Dict[str, List[Any]]:
    """jdeps' answer for the application: the modules, and the targets it could not read as
    [index among class_path + content, jdeps' complaint]."""
    cmd = [jdk.jdeps, *options]
    targets = class_path + content
    found: Set[str] = set()
    unreadable: List[Tuple[str, str]] = []
    if module_jars:
        module_path = os.pathsep.join(module_jars)
        found = _jdeps(cmd + ["--module-path", module_path], class_path + module_jars, False,
                       unreadable)
        # Apart, so that a content jar jdeps cannot read is a warning, as on the class path.
        if content:
            found |= _jdeps(cmd, content, True, unreadable)
        found |= descriptor_requires(jdk, module_path, app_module_names(jdk, module_path))
    elif targets:
        found = _jdeps(cmd, targets, True, unreadable)
    return {"modules": sorted(found),
            "unknown": [[targets.index(target), error] for target, error in unreadable]}


def _found_modules(plan: Plan, jdk: Jdk, progress: Progress, use_memo: bool) -> Set[str]:
    """The JDK modules that jdeps finds in the application and that its module descriptors
    require, asked once for the same contents and JDK and then recalled from the memo."""
    options = [*TOOL_JVM_OPTIONS, "--print-module-deps", "--ignore-missing-deps",
               "--multi-release", str(jdk.feature)]
    content = content_jars(plan)
    targets = list(plan.scan_targets) + content
    module_jars = _module_path_entries(plan)
    key = memo_key("jdeps", {"jdk": jdk_identity(jdk.home), "options": options,
                             "targets": digests(targets), "module_path": digests(module_jars)})

    def ask() -> Dict[str, List[Any]]:
        with progress.step("finding the JDK modules the application uses (jdeps)"):
            return _ask_jdeps(jdk, options, list(plan.scan_targets), content, module_jars)

    def valid(kept: Any) -> bool:
        return (isinstance(kept, dict) and isinstance(kept.get("modules"), list)
                and isinstance(kept.get("unknown"), list)
                and all(isinstance(u, list) and len(u) == 2 and isinstance(u[0], int)
                        and 0 <= u[0] < len(targets) for u in kept["unknown"]))

    found_now = answer(key, valid, ask, use_memo)
    for index, error in found_now["unknown"]:
        warn(f"the JDK modules that {targets[int(index)]} needs are unknown ({error}); name "
             "them with --add-modules if it fails")
    return set(map(str, found_now["modules"]))


def _java_options(plan: Plan) -> List[str]:
    options = list(plan.java_options)
    for launcher in plan.launchers:
        options += launcher.java_options
    return options


def default_modules(feature: int) -> List[str]:
    """The modules added to every runtime linked from jdeps' list on a JDK of that release."""
    return [module for module, last in DEFAULT_MODULES if last is None or feature <= last]


def runtime_modules(plan: Plan, jdk: Jdk, progress: Progress, use_memo: bool = True) -> List[str]:
    if plan.modules is not None:
        return sorted(set(plan.modules) | {"java.base"})
    available = available_modules(jdk)
    unlinkable = unlinkable_modules(jdk, use_memo) & available
    wanted = {"java.base"} | (_found_modules(plan, jdk, progress, use_memo) & available)
    options = option_modules(_java_options(plan), available)
    wanted |= set(options)
    wanted |= set(default_modules(jdk.feature)) & available
    if plan.add_modules:
        _missing_modules(jdk, plan.add_modules, available, unlinkable)
        wanted |= set(plan.add_modules)
    # Added rather than only warned of; reach.py says why.
    code = {m: why for m, why in _code_findings(plan, jdk, wanted, use_memo).items()
            if m in available}
    wanted |= set(code)
    # What the application's files point to never fails the link: a module the JDK cannot
    # give is left out, and the application meets its absence only where it uses it.
    left = {m: _explained(m, code, options) for m in wanted & unlinkable}
    if left:
        warn(_left_out(jdk, left))
        wanted -= set(left)
    added = {m: why for m, why in code.items() if m in wanted}
    if added:
        note("added JDK modules that jdeps does not see but the application's class files "
             f"point to: {'; '.join(f'{m} ({why})' for m, why in added.items())} "
             "(--modules gives the list exactly)")
    return sorted(wanted)


def _summary(plan: Plan, home: str, linked: List[str]) -> Tuple[str, List[str]]:
    """The line that says which runtime the bundle got and the modules it holds (those its
    release file lists, else those it was linked with), and those modules."""
    release = release_values(home)
    modules = sorted(release.get("MODULES", "").split()) or linked
    version = release.get("JAVA_VERSION")
    if plan.runtime_image is not None:
        source = f"image {plan.runtime_image}" + (f" (Java {version})" if version else "")
    else:
        assert plan.jdk is not None
        version = release_values(plan.jdk.home).get("JAVA_VERSION", str(plan.jdk.feature))
        source = f"JDK {version} ({plan.jdk.home})"
        if plan.jdk.tools_home is not None:
            source += f" linked by the jlink of {plan.jdk.tools_home}"
    held = (f"{len(modules)} module{'s' if len(modules) > 1 else ''}: {', '.join(modules)}"
            if modules
            else "modules unknown (its release file does not list them)")
    return f"runtime: {source}, {held}", modules


def _code_findings(plan: Plan, jdk: Jdk, present: Set[str], use_memo: bool) -> Dict[str, Reason]:
    """The JDK modules missing from present that the application's class files point to (a
    class name given to Class.forName and the like, a service it loads) -> why."""
    evidence = code_evidence(list(plan.scan_targets) + _module_path_entries(plan)
                             + content_jars(plan), use_memo)
    if not any(evidence.values()):
        return {}
    try:
        catalog = jdk_catalog(jdk, TOOL_JVM_OPTIONS, use_memo)
    except BundleError as e:
        warn(f"cannot tell which JDK modules the application's class files name ({e})")
        return {}
    return unreached(evidence, catalog, present) if catalog is not None else {}


def _warn_unreached(plan: Plan, jdk: Jdk, present: List[str], use_memo: bool) -> None:
    """Warns of the JDK modules that the application's code points to and the runtime lacks,
    and of those its JVM options need where the user's --modules left them out. Modules the
    JDK cannot link are named apart: no option adds them (and a runtime linked from jdeps'
    list was warned of them already)."""
    found: Dict[str, str] = {}
    options: Dict[str, str] = {}
    if plan.modules is not None:
        options = option_modules(_java_options(plan), available_modules(jdk))
        found = {m: f"the JVM option {o}" for m, o in options.items() if m not in present}
    code = _code_findings(plan, jdk, set(present), use_memo)
    for module, why in code.items():
        found.setdefault(module, str(why))
    unlinkable = unlinkable_modules(jdk, use_memo) if found else set()
    if plan.modules is not None and unlinkable & set(found):
        warn(_left_out(jdk, {m: _explained(m, code, options) for m in unlinkable & set(found)}))
    found = {m: why for m, why in found.items() if m not in unlinkable}
    if found:
        warn(hint(dict(sorted(found.items())), plan.modules, plan.add_modules))


def check_jlink_cds(jdk: Jdk) -> None:
    plugins = run_tool("jlink --list-plugins", [jdk.jlink, *TOOL_JVM_OPTIONS, "--list-plugins"])
    if "--generate-cds-archive" not in plugins:
        raise BundleError(f"the jlink of {jdk.home} lacks --generate-cds-archive (JDK 17 or "
                          "later has it); without the archive the bundle would start slower "
                          "than java")


@dataclass(frozen=True)
class LinkOptions:
    """How a linked runtime is made, beyond its modules: each choice trades behaviour or
    speed for size, and the defaults trade nothing a user of java would notice."""

    include_locales: Optional[str] = None  # jlink's language tags; None keeps every locale
    compress: bool = True
    strip_native_symbols: bool = False
    large_heap_archive: bool = True
    use_cache: bool = True
    strip_debug: bool = False
    cache_bound: int = DEFAULT_BOUND  # bytes the cached runtimes may take together


LOCALE_TAGS = re.compile(r"^[A-Za-z0-9*-]+(,[A-Za-z0-9*-]+)*$")
# The default archive for runs without compressed object pointers (a heap above 32 GB, or
# -XX:-UseCompressedOops); other runs never open it.
LARGE_HEAP_ARCHIVES = ("classes_nocoops.jsa",)
# The default class-data archives that jlink has the new runtime's JVM dump. JDK 17's JVM
# writes them differently each time (its own threads' work during the dump shows in them, and
# no option orders it); later ones, such as 25, write the same bytes for the same runtime. The
# JDK's own archives cannot stand in: they hold the size of the JDK's module image, and a
# runtime of other modules refuses them.
DUMPED_ARCHIVES = ("classes.jsa",) + LARGE_HEAP_ARCHIVES
REPRODUCIBILITY = (
    "A runtime linked afresh on JDK 17 (with --no-cache, or anew for the cache) differs from "
    "an earlier one only in " + " and ".join(f"lib/server/{n}" for n in DUMPED_ARCHIVES)
    + ", which JDK 17's JVM dumps differently each time; JDK 25's does not")


def link_options(args: argparse.Namespace, plan: Plan) -> LinkOptions:
    """The link options of the command line, refused where they cannot apply (the plan has
    already refused them beside --runtime)."""
    options = LinkOptions(include_locales=args.include_locales,
                          compress=not args.no_compress_modules,
                          strip_native_symbols=args.strip_native_symbols,
                          large_heap_archive=not args.no_large_heap_archive,
                          use_cache=not args.no_cache,
                          strip_debug=args.strip_debug,
                          # Read now, so that a mistyped bound is refused before any work.
                          cache_bound=size_bound() if not args.no_cache else DEFAULT_BOUND)
    if options.include_locales is not None:
        if not LOCALE_TAGS.fullmatch(options.include_locales):
            raise BundleError(f"invalid --include-locales {options.include_locales!r} "
                              "(expected comma-separated language tags such as en,de-CH)")
        if plan.modules is not None and LOCALE_DATA_MODULE not in plan.modules:
            raise BundleError(f"--include-locales needs {LOCALE_DATA_MODULE} among --modules")
    if options.strip_native_symbols and shutil.which("strip") is None:
        raise BundleError("--strip-native-symbols needs the strip command (Debian: apt-get "
                          "install binutils)")
    return options


def jlink_options(jdk: Jdk, options: LinkOptions) -> List[str]:
    """jlink's options for the runtime, without the modules and the output."""
    result = ["--no-header-files", "--no-man-pages"]
    if jdk.module_path is not None:
        result = ["--module-path", jdk.module_path] + result
    else:
        # The archive is dumped by the new runtime's own JVM, which cannot run on a machine
        # of another system: a runtime linked for one has none, and its JVM then starts
        # without class-data sharing.
        result = ["--generate-cds-archive"] + result
    if options.compress:
        # Deflate on the module image. JDK 21 renamed the levels; 2 is the zip level before.
        result.append("--compress=zip-6" if jdk.feature >= 21 else "--compress=2")
    if options.include_locales is not None:
        result.append(f"--include-locales={options.include_locales}")
    if options.strip_debug:
        # Only when asked: without the debug attributes, frames of JDK classes in stack traces
        # say "Unknown Source" where java names the file and line.
        result.append("--strip-debug")
    return result


def _native_libraries(home: str) -> List[str]:
    found = []
    for top, dirs, files in os.walk(os.path.join(home, "lib")):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            if name.endswith(".so") and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
    return found


def _after_link(home: str, options: LinkOptions) -> None:
    """The size choices that jlink cannot make itself, applied to a fresh image."""
    if not options.large_heap_archive:
        for name in LARGE_HEAP_ARCHIVES:
            path = os.path.join(home, "lib", "server", name)
            if os.path.lexists(path):
                os.unlink(path)
    if options.strip_native_symbols:
        strip = shutil.which("strip")
        assert strip is not None  # link_options checked
        for lib in _native_libraries(home):
            run_tool("strip", [strip, "--strip-unneeded", lib])


def _link(jdk: Jdk, modules: List[str], options: LinkOptions, home: str) -> None:
    if not jdk.foreign:
        check_jlink_cds(jdk)
    run_tool("jlink", [jdk.jlink, *TOOL_JVM_OPTIONS, "--add-modules", ",".join(modules),
                       "--output", home] + jlink_options(jdk, options), timeout=JLINK_TIMEOUT)
    _after_link(home, options)


def _recipe(jdk: Jdk, modules: List[str], options: LinkOptions) -> Tuple[List[str], List[str]]:
    """The programs that make the image and everything they are told, for the cache key."""
    tools = [jdk.jlink]
    recipe = ["--add-modules", ",".join(modules)] + jlink_options(jdk, options)
    if not options.large_heap_archive:
        recipe += [f"remove lib/server/{name}" for name in LARGE_HEAP_ARCHIVES]
    if options.strip_native_symbols:
        strip = shutil.which("strip")
        assert strip is not None
        tools.append(strip)
        recipe.append("strip --strip-unneeded lib/**/*.so")
    return tools, recipe


def _check_linked(jdk: Jdk, home: str) -> None:
    """A runtime linked from another system's packaged modules holds the JVM library of
    those modules, not the JDK's own that the plan checked against the launcher: jmods of
    another system or processor in the JDK's folder would give a bundle that never starts."""
    linked = jvm_library(home)
    own = jvm_library(jdk.home)
    assert own is not None  # the plan took the JDK for its JVM library
    expected = read_binary("the JDK's JVM library", own)
    found = (read_binary("the linked JVM library", linked) if linked is not None else None)
    if found is None or found.architectures != expected.architectures:
        got = (f"{os.path.relpath(linked, home)} is {found.description}"
               if linked is not None and found is not None else "it has no lib/server/libjvm")
        raise BundleError(f"the runtime linked from {jdk.module_path} is not for the JDK's "
                          f"system: {got}, where the JDK's own {own} is "
                          f"{expected.description}; give a JDK whose jmods are its own")


def build_runtime(plan: Plan, options: LinkOptions, home: str, progress: Progress) -> None:
    modules: List[str] = []
    if plan.runtime_image is not None:
        with progress.step(f"copying the runtime image {plan.runtime_image}"):
            copy_image(plan.runtime_image, home)
    else:
        assert plan.jdk is not None  # the plan finds a JDK whenever it copies no image
        jdk: Jdk = plan.jdk
        modules = runtime_modules(plan, jdk, progress, options.use_cache)
        if plan.modules is not None:
            _missing_modules(jdk, modules, available_modules(jdk),
                             unlinkable_modules(jdk, options.use_cache))

        def link(output: str) -> None:
            with progress.step(f"linking the runtime (jlink) with {','.join(modules)}"):
                _link(jdk, modules, options, output)

        if options.use_cache:
            tools, recipe = _recipe(jdk, modules, options)
            cached_image(cache_key(jdk.home, tools, recipe), link, home, progress,
                         bound=options.cache_bound)
        else:
            link(home)
    if plan.jdk is not None and plan.jdk.foreign and plan.runtime_image is None:
        _check_linked(plan.jdk, home)
    summary, present = _summary(plan, home, modules)
    note(summary)
    if plan.jdk is not None and present:
        _warn_unreached(plan, plan.jdk, present, options.use_cache)
    lib = os.path.join(home, "lib", "libzarn.dylib")
    if os.path.lexists(lib):
        os.unlink(lib)
    shutil.copy2(plan.libzarn, lib)
    os.chmod(lib, 0o755)
