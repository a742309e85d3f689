"""The plan of a bundle: every input checked and every decision taken before the first file
is written, and the launcher configuration it leads to."""

import argparse
import os
import re
import zipfile
from dataclasses import dataclass, field
from typing import Iterable, List, Optional, Set, Tuple

from corvane_bundle.checks import (QUALIFIED_NAME, check_cfg_value, check_jar, check_name,
                                   check_package_name, existing_dir, existing_file, image_kind,
                                   module_list)
from corvane_bundle.defaults import DEFAULT_LAUNCHER, DEFAULT_LIBZARN, PARTS
from corvane_bundle.errors import PROG, BundleError, warn
from corvane_bundle.jdk import Jdk, find_jdk
from corvane_bundle.layout import MODULE_DIR, Layout
from corvane_bundle.manifest import manifest_class_path, read_manifest


@dataclass(frozen=True)
class Plan:
    """Everything checked and decided before the first file is written."""

    name: str
    # (source, path relative to Contents/app), in the order they are copied
    copies: Tuple[Tuple[str, str], ...]
    classpath: Tuple[str, ...]        # relative paths in class path order
    scan_targets: Tuple[str, ...]     # files and directories for jdeps
    module_entries: Tuple[str, ...]   # relative paths below Contents/app/mods
    main_class: Optional[str]
    main_jar: Optional[str]           # relative to Contents/app
    main_module: Optional[str]        # MODULE or MODULE/CLASS
    java_options: Tuple[str, ...]
    arguments: Tuple[str, ...]
    package: Optional[str]
    splash: Optional[str]             # relative to Contents/app
    version: str
    identifier: str
    launcher: str
    libzarn: str
    runtime_image: Optional[str]      # an image copied as it is, else one is linked
    modules: Optional[Tuple[str, ...]]
    add_modules: Optional[Tuple[str, ...]]
    app_cds: bool
    training_arguments: Optional[Tuple[str, ...]]
    training_timeout: float
    jdk: Optional[Jdk]


@dataclass
class _Contents:
    """What goes to Contents/app, collected while the inputs are read."""

    layout: Layout
    copies: List[Tuple[str, str]] = field(default_factory=list)
    classpath: List[str] = field(default_factory=list)
    scan_targets: List[str] = field(default_factory=list)
    module_entries: List[str] = field(default_factory=list)

    def add(self, source: str, rel: str, what: str) -> None:
        self.layout.claim(rel, what)
        self.copies.append((source, rel))

    def add_class_path(self, classpath: List[Tuple[str, str]]) -> None:
        for kind, value in classpath:
            if kind == "jar":
                src = check_jar("jar", value)
            else:
                src = existing_dir("class directory", value)
            rel = os.path.basename(os.path.normpath(src))
            self.add(src, rel, f"class path entry {value}")
            self.classpath.append(rel)
            self.scan_targets.append(src)

    def add_main_jar(self, value: str) -> str:
        if self.classpath:
            raise BundleError("--jar and --classes cannot be combined with --main-jar: the "
                              "JVM takes the class path of an executable jar from its "
                              "manifest's Class-Path")
        src = check_jar("main jar", value)
        if "Main-Class" not in read_manifest(src):
            raise BundleError(f"main jar has no Main-Class in its manifest: {src}")
        rel = os.path.basename(src)
        self.add(src, rel, "main jar")
        self.scan_targets.append(src)
        self.add_manifest_class_path(src, os.path.dirname(rel), set())
        return rel

    def add_manifest_class_path(self, jar: str, rel_dir: str, seen: Set[str]) -> None:
        if jar in seen:
            return
        seen.add(jar)
        for rel, source in manifest_class_path(jar):
            dest = os.path.normpath(os.path.join(rel_dir, rel))
            if dest.startswith(".."):
                continue
            if (source, dest) in self.copies:
                continue
            self.add(source, dest, f"Class-Path entry {rel} of {jar}")
            self.scan_targets.append(source)
            if os.path.isfile(source) and zipfile.is_zipfile(source):
                self.add_manifest_class_path(source, os.path.dirname(dest), seen)

    def add_module_path(self, value: str) -> None:
        src = os.path.abspath(value)
        if not os.path.exists(src):
            raise BundleError(f"module path entry not found: {value}")
        if os.path.isfile(src):
            check_jar("module path entry", src)
            children = [src]
        elif os.path.isfile(os.path.join(src, "module-info.class")):
            children = [src]  # an exploded module
        else:
            children = [os.path.join(src, c) for c in sorted(os.listdir(src))
                        if c.endswith(".jar")
                        or os.path.isfile(os.path.join(src, c, "module-info.class"))]
            if not children:
                raise BundleError("module path directory holds no jar and no exploded module: "
                                  f"{value}")
        for child in children:
            rel = os.path.basename(os.path.normpath(child))
            if rel in self.module_entries:
                raise BundleError(f"two module path entries are both named {rel}")
            self.module_entries.append(rel)
            self.copies.append((child, os.path.join(MODULE_DIR, rel)))

    def add_app_content(self, values: List[str]) -> None:
        for value in values:
            if not os.path.exists(value):
                raise BundleError(f"application content not found: {value}")
            src = os.path.abspath(value)
            self.add(src, os.path.basename(os.path.normpath(src)),
                     f"application content {value}")

    def add_splash(self, value: str) -> str:
        src = existing_file("splash image", value)
        if image_kind(src) is None:
            raise BundleError(f"splash image is not a PNG, GIF or JPEG file: {src}")
        rel = os.path.basename(src)
        check_cfg_value("splash image name", rel)
        self.add(src, rel, "splash image")
        return rel

    def has_class(self, cls: str) -> bool:
        """Whether a class path entry holds the class."""
        entry = cls.replace(".", "/") + ".class"
        for src, rel in self.copies:
            if rel not in self.classpath:
                continue
            if os.path.isdir(src):
                if os.path.isfile(os.path.join(src, entry)):
                    return True
            else:
                with zipfile.ZipFile(src) as z:
                    if entry in z.namelist():
                        return True
        return False


def _check_main_module(value: str, module_path: List[str]) -> None:
    module, _, cls = value.partition("/")
    if not QUALIFIED_NAME.match(module) or (cls and not QUALIFIED_NAME.match(cls)) \
            or value.endswith("/"):
        raise BundleError(f"invalid main module {value!r} (expected MODULE or MODULE/CLASS)")
    if not module_path:
        raise BundleError("--main-module needs --module-path with the application's modules")


def _identifier(option: Optional[str], package: Optional[str], name: str) -> str:
    return option or package or \
        "app." + (re.sub(r"[^A-Za-z0-9.-]", "-", name).strip(".-") or "bundle")


def _launcher_files(launcher: str, libzarn: str) -> Tuple[str, str]:
    for what, option, path, default in (
            ("launcher", "launcher", launcher, DEFAULT_LAUNCHER),
            ("runtime launcher library", "libzarn", libzarn, DEFAULT_LIBZARN)):
        if path == default and not os.path.exists(path):
            raise BundleError(f"{what} not found: {path} ({PARTS.remedy}, or pass "
                              f"--{option})")
    launcher = existing_file("launcher", launcher)
    if not os.access(launcher, os.X_OK):
        raise BundleError(f"launcher is not executable: {launcher}")
    return launcher, existing_file("runtime launcher library", libzarn)


def _runtime_home(path: str) -> str:
    home = existing_dir("runtime image", path)
    nested = os.path.join(home, "Contents", "Home")
    if os.path.isdir(nested):
        home = nested
    for lib in ("libjvm.so", "libjvm.dylib"):
        if os.path.isfile(os.path.join(home, "lib", "server", lib)):
            return home
    raise BundleError(f"not a Java runtime image (no lib/server/libjvm): {path}")


def _runtime_choice(runtime: Optional[str], modules: Optional[str], add_modules: Optional[str]
                    ) -> Tuple[Optional[str], Optional[Tuple[str, ...]],
                               Optional[Tuple[str, ...]]]:
    """The runtime image to copy, or the module lists to link one with."""
    image = None
    if runtime is not None:
        if modules or add_modules:
            raise BundleError("--modules and --add-modules cannot be combined with "
                              "--runtime: the image is copied as it is")
        image = _runtime_home(runtime)
    chosen = tuple(module_list("--modules", modules)) if modules else None
    added = None
    if add_modules:
        if modules:
            raise BundleError("give either --modules or --add-modules, not both")
        added = tuple(module_list("--add-modules", add_modules))
    return image, chosen, added


def _jdk(option: Optional[str], needed: bool) -> Optional[Jdk]:
    jdk = find_jdk(option) if needed or option else None
    if jdk is not None and jdk.feature < 17:
        raise BundleError(f"the JDK at {jdk.home} is Java {jdk.feature}; Java 17 or later is "
                          "needed")
    return jdk


def build_plan(args: argparse.Namespace) -> Plan:
    """Checks the parsed command line, in the order its errors are reported, into a Plan."""
    name: str = args.name
    check_name(name)
    contents = _Contents(Layout(name))
    contents.add_class_path(args.classpath or [])

    main_class: Optional[str] = args.main_class
    main_jar = None
    main_module: Optional[str] = args.main_module
    if main_class is not None:
        if not QUALIFIED_NAME.match(main_class):
            raise BundleError(f"invalid main class name {main_class!r}")
    elif args.main_jar is not None:
        main_jar = contents.add_main_jar(args.main_jar)
    else:
        assert main_module is not None  # argparse requires one of the three
        _check_main_module(main_module, args.module_path)

    for value in args.module_path:
        for part in value.split(os.pathsep):
            if part:
                contents.add_module_path(part)
    if main_class is not None and not contents.classpath and not contents.module_entries:
        raise BundleError("--main-class needs the application's classes: give --jar, "
                          "--classes or --module-path")
    contents.add_app_content(args.app_content)

    for i, option in enumerate(args.java_option):
        check_cfg_value(f"java option {i + 1}", option)
    for i, argument in enumerate(args.argument):
        check_cfg_value(f"argument {i + 1}", argument)
    package: Optional[str] = args.package
    if package is not None:
        check_package_name(package)
    splash = contents.add_splash(args.splash) if args.splash is not None else None
    version: str = args.app_version
    check_cfg_value("--app-version", version)

    launcher, libzarn = _launcher_files(args.launcher, args.libzarn)
    runtime_image, modules, add_modules = _runtime_choice(args.runtime, args.modules,
                                                          args.add_modules)
    app_cds: bool = args.app_cds
    training: Optional[List[str]] = args.app_cds_argument
    if training is not None and not app_cds:
        raise BundleError("--app-cds-argument needs --app-cds")
    timeout: float = args.app_cds_timeout
    if timeout <= 0:
        raise BundleError("--app-cds-timeout must be positive")
    jdk = _jdk(args.jdk, runtime_image is None)
    # Only a hint, given once the input is known to be sound: the class may also come from
    # the module path or the runtime, and java itself is the judge at start-up.
    if main_class is not None and contents.classpath and not contents.has_class(main_class):
        warn(f"main class {main_class} is in none of the class path entries")

    return Plan(
        name=name, copies=tuple(contents.copies), classpath=tuple(contents.classpath),
        scan_targets=tuple(contents.scan_targets), module_entries=tuple(contents.module_entries),
        main_class=main_class, main_jar=main_jar, main_module=main_module,
        java_options=tuple(args.java_option), arguments=tuple(args.argument), package=package,
        splash=splash, version=version, identifier=_identifier(args.identifier, package, name),
        launcher=launcher, libzarn=libzarn, runtime_image=runtime_image, modules=modules,
        add_modules=add_modules, app_cds=app_cds,
        training_arguments=tuple(training) if training is not None else None,
        training_timeout=timeout, jdk=jdk)


def cfg_text(plan: Plan, extra_java_options: Iterable[str] = ()) -> str:
    """The launcher configuration of the bundle; extra_java_options come before the user's."""
    lines = [f"; Launcher configuration written by {PROG}. $APPDIR is this bundle's "
             "Contents/app.", "", "[Application]", f"app.version={plan.version}"]
    lines += [f"app.classpath=$APPDIR/{rel}" for rel in plan.classpath]
    if plan.module_entries:
        lines.append(f"app.modulepath=$APPDIR/{MODULE_DIR}")
    if plan.main_class is not None:
        lines.append(f"app.mainclass={plan.main_class}")
    if plan.main_jar is not None:
        lines.append(f"app.mainjar=$APPDIR/{plan.main_jar}")
    if plan.main_module is not None:
        lines.append(f"app.mainmodule={plan.main_module}")
    if plan.splash is not None:
        lines.append(f"app.splash=$APPDIR/{plan.splash}")
    options = list(extra_java_options) + list(plan.java_options)
    if options:
        lines += ["", "[JavaOptions]"] + [f"java-options={o}" for o in options]
    if plan.arguments:
        lines += ["", "[ArgOptions]"] + [f"arguments={a}" for a in plan.arguments]
    return "\n".join(lines) + "\n"
