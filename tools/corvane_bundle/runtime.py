"""The bundle's Java runtime: the modules it needs, linked by jlink or copied from an image,
with the runtime launcher library beside them."""

import os
import re
import shutil
from typing import List, Optional, Set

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


def runtime_modules(plan: Plan, jdk: Jdk, progress: Progress) -> List[str]:
    if plan.modules is not None:
        return sorted(set(plan.modules) | {"java.base"})
    progress("finding the JDK modules the application uses (jdeps)")
    available = jdk_modules(jdk)
    wanted = {"java.base"}
    cmd = [jdk.jdeps, "--print-module-deps", "--ignore-missing-deps",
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
    plugins = run_tool("jlink --list-plugins", [jdk.jlink, "--list-plugins"])
    if "--generate-cds-archive" not in plugins:
        raise BundleError(f"the jlink of {jdk.home} lacks --generate-cds-archive (JDK 17 or "
                          "later has it); without the archive the bundle would start slower "
                          "than java")


def build_runtime(plan: Plan, home: str, progress: Progress) -> None:
    if plan.runtime_image is not None:
        progress(f"copying the runtime image {plan.runtime_image}")
        copy_image(plan.runtime_image, home)
    else:
        jdk = plan.jdk
        assert jdk is not None  # the plan finds a JDK whenever it copies no image
        check_jlink_cds(jdk)
        modules = runtime_modules(plan, jdk, progress)
        if plan.modules is not None:
            _missing_modules(jdk, modules, jdk_modules(jdk))
        progress(f"linking the runtime with {','.join(modules)}")
        # Debug attributes stay unless asked otherwise: without them, frames of JDK classes
        # in stack traces say "Unknown Source" where java names the file and line.
        strip = ["--strip-debug"] if plan.strip_debug else []
        run_tool("jlink", [jdk.jlink, "--add-modules", ",".join(modules), "--output", home,
                           "--generate-cds-archive", *strip, "--no-header-files",
                           "--no-man-pages"], timeout=JLINK_TIMEOUT)
    lib = os.path.join(home, "lib", "libzarn.dylib")
    if os.path.lexists(lib):
        os.unlink(lib)
    shutil.copy2(plan.libzarn, lib)
    os.chmod(lib, 0o755)
