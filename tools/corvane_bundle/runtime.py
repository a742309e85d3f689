"""The bundle's Java runtime: the modules it needs, linked by jlink or copied from an image,
with the runtime launcher library beside them."""

import argparse
import os
import re
import shutil
from dataclasses import dataclass
from typing import List, Optional, Set, Tuple

from corvane_bundle.cache import DEFAULT_BOUND, cache_key, cached_image, size_bound
from corvane_bundle.errors import BundleError, Progress, warn
from corvane_bundle.jdk import Jdk, app_module_names, descriptor_requires, jdk_modules, run_tool
from corvane_bundle.layout import MODULE_DIR, copy_image
from corvane_bundle.plan import Plan

MODULE_LIST = re.compile(r"^[\w.]+(,[\w.]+)*$")
# Generous limits: jdeps reads every class of the application, jlink writes the image and
# dumps its class-data archive; a tool that is still running then has hung.
JDEPS_TIMEOUT = 900.0
JLINK_TIMEOUT = 900.0
# Added to every runtime linked from jdeps' list; see runtime_modules.
LOCALE_DATA_MODULE = "jdk.localedata"
# jdeps and jlink are JVM programs that run for seconds: the client compiler alone and the
# serial collector take a third to a quarter of the processor time of the defaults, and
# change nothing in what the tools write.
TOOL_JVM_OPTIONS = ["-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC"]


def _missing_modules(jdk: Jdk, modules: List[str], available: Set[str]) -> None:
    missing = [m for m in modules if m not in available]
    if missing:
        raise BundleError(f"the JDK at {jdk.home} has no module {', '.join(missing)}")


def _module_deps(jdeps_output: str) -> Set[str]:
    # The list is jdeps' last line; warnings about split packages and the like come first.
    lists = [line.strip() for line in jdeps_output.splitlines()
             if MODULE_LIST.match(line.strip())]
    return set(lists[-1].split(",")) if lists else set()


def _jdeps(cmd: List[str], targets: List[str], split: bool) -> Set[str]:
    """The JDK modules that jdeps finds in the targets. A jar that jdeps cannot read stops it
    for all of them (a modular jar whose required module is not among them, as jars that a
    Class-Path names often are), so on the class path the targets are then halved until the
    jars it cannot read stand alone."""
    try:
        return _module_deps(run_tool("jdeps", cmd + targets, timeout=JDEPS_TIMEOUT))
    except BundleError as e:
        if not split:
            raise
        if len(targets) == 1:
            warn(f"the JDK modules that {targets[0]} needs are unknown ({e}); name them with "
                 "--add-modules if it fails")
            return set()
    half = len(targets) // 2
    return _jdeps(cmd, targets[:half], split) | _jdeps(cmd, targets[half:], split)


def available_modules(jdk: Jdk) -> Set[str]:
    """The JDK's modules, from the MODULES line of its release file, which the JDK's build
    writes from the same module graph that java --list-modules prints; that costs a JVM
    start, so it is only asked when the line is missing."""
    try:
        with open(os.path.join(jdk.home, "release"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("MODULES="):
                    names = set(line.split("=", 1)[1].strip().strip('"').split())
                    if "java.base" in names:
                        return names
    except (OSError, UnicodeDecodeError):
        pass
    return jdk_modules(jdk)


def runtime_modules(plan: Plan, jdk: Jdk, progress: Progress) -> List[str]:
    if plan.modules is not None:
        return sorted(set(plan.modules) | {"java.base"})
    with progress.step("finding the JDK modules the application uses (jdeps)"):
        return _found_modules(plan, jdk)


def _found_modules(plan: Plan, jdk: Jdk) -> List[str]:
    available = available_modules(jdk)
    wanted = {"java.base"}
    cmd = [jdk.jdeps, *TOOL_JVM_OPTIONS, "--print-module-deps", "--ignore-missing-deps",
           "--multi-release", str(jdk.feature)]
    targets = list(plan.scan_targets)
    module_path: Optional[str] = None
    if plan.module_entries:
        module_path = os.pathsep.join(src for src, rel in plan.copies
                                      if rel.startswith(MODULE_DIR + os.sep))
        cmd += ["--module-path", module_path]
        targets += module_path.split(os.pathsep)
    if targets:
        wanted |= _jdeps(cmd, targets, module_path is None) & available
    if module_path is not None:
        wanted |= descriptor_requires(jdk, module_path,
                                      app_module_names(jdk, module_path)) & available
    # java.base holds the locale data of English only. Every other locale's date, number and
    # name formats come from jdk.localedata, which java.base finds as a service provider: no
    # class refers to it, so jdeps never lists it, and without it the application silently
    # formats in English where java would use the user's language.
    if LOCALE_DATA_MODULE in available:
        wanted.add(LOCALE_DATA_MODULE)
    if plan.add_modules:
        _missing_modules(jdk, list(plan.add_modules), available)
        wanted |= set(plan.add_modules)
    return sorted(wanted)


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
        if not LOCALE_TAGS.match(options.include_locales):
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
    result = ["--generate-cds-archive", "--no-header-files", "--no-man-pages"]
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


def build_runtime(plan: Plan, options: LinkOptions, home: str, progress: Progress) -> None:
    if plan.runtime_image is not None:
        with progress.step(f"copying the runtime image {plan.runtime_image}"):
            copy_image(plan.runtime_image, home)
    else:
        assert plan.jdk is not None  # the plan finds a JDK whenever it copies no image
        jdk: Jdk = plan.jdk
        modules = runtime_modules(plan, jdk, progress)
        if plan.modules is not None:
            _missing_modules(jdk, modules, available_modules(jdk))

        def link(output: str) -> None:
            with progress.step(f"linking the runtime (jlink) with {','.join(modules)}"):
                _link(jdk, modules, options, output)

        if options.use_cache:
            tools, recipe = _recipe(jdk, modules, options)
            cached_image(cache_key(jdk.home, tools, recipe), link, home, progress,
                         bound=options.cache_bound)
        else:
            link(home)
    lib = os.path.join(home, "lib", "libzarn.dylib")
    if os.path.lexists(lib):
        os.unlink(lib)
    shutil.copy2(plan.libzarn, lib)
    os.chmod(lib, 0o755)
