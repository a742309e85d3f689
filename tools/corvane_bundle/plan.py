"""The plan of a bundle: every input checked and every decision taken before the first file
is written, and the launcher configuration it leads to."""

import argparse
import os
import re
from dataclasses import dataclass
from typing import Iterable, List, Optional, Protocol, Sequence, Tuple

from corvane_bundle.checks import (QUALIFIED_NAME, check_bundle_identifier, check_cfg_value,
                                   check_name, check_package_name, check_plist_value,
                                   existing_dir, existing_file, module_list, warn_unexpanded)
from corvane_bundle.collisions import check_case_collisions
from corvane_bundle.defaults import DEFAULT_LAUNCHER, DEFAULT_LIBZARN, PARTS
from corvane_bundle.errors import PROG, BundleError, warn
from corvane_bundle.jdk import Jdk, find_jdk, foreign_jdk, jvm_library, runtime_feature
from corvane_bundle.launchers import Launcher, LauncherSpec, check_launcher_names, read_launcher
from corvane_bundle.layout import CFG_SUFFIX, MODULE_DIR, Layout
from corvane_bundle.macos import signing
from corvane_bundle.macos.binaries import is_macho_file
from corvane_bundle.macos.integration import Integration, plan_integration
from corvane_bundle.macos.signing import identity_signature
from corvane_bundle.mainclass import MainClassContents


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
    # Copied jars (relative to Contents/app) whose manifest's Class-Path becomes these URLs.
    class_path_rewrites: Tuple[Tuple[str, Tuple[str, ...]], ...]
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
    integration: Integration
    launchers: Tuple[Launcher, ...] = ()   # besides the main one
    training_directory: str = ""           # absolute, with app_cds
    training_may_fail: bool = False
    training_duration: Optional[float] = None  # the run is stopped then, as a success
    check: bool = True                     # check the class files and start the bundle once
    app_content: Tuple[str, ...] = ()      # the --app-content sources, absolute
    # The launch ignores the option variables and the per-user configuration, and the JVM
    # refuses attaching and agents: the options are those the signature seals.
    lock_options: bool = False
    # A bundle for macOS assembled on a machine that cannot run it: nothing starts it here.
    foreign: bool = False


# The launcher reads it from the bundle's own configuration only, never from a per-user copy.
LOCK_OPTIONS = "app.lock-options"


class _Contents(MainClassContents):
    """What goes to Contents/app, with the further launchers placed beside the main one."""

    def add_launcher(self, spec: LauncherSpec) -> Launcher:
        """Places what a further launcher needs beside what is placed already; a jar or
        directory that two launchers name is copied once."""
        main_classpath, self.classpath = self.classpath, []
        try:
            self.add_class_path(spec.classpath)
            main_jar = self.add_main_jar(spec.main_jar) if spec.main_jar is not None else None
            classpath = list(self.classpath)
        finally:
            self.classpath = main_classpath
        if spec.main_class is not None and not spec.classpath:
            classpath = list(main_classpath)
            if not classpath and not self.module_entries:
                raise BundleError("main-class needs the application's classes: give jar or "
                                  f"classes in {spec.file}, or --jar, --classes or "
                                  "--module-path")
        if spec.main_module is not None:
            _check_main_module(spec.main_module, self.module_entries)
        if spec.main_class is not None:
            note = self.main_class_note(spec.main_class, classpath, spec.java_options)
            if note is not None:
                warn(f"main class {spec.main_class} of launcher {spec.name} {note}")
        return Launcher(name=spec.name, classpath=tuple(classpath),
                        main_class=spec.main_class, main_jar=main_jar,
                        main_module=spec.main_module, java_options=spec.java_options,
                        arguments=spec.arguments)


def _check_main_module(value: str, module_path: Sequence[str]) -> None:
    module, _, cls = value.partition("/")
    if not QUALIFIED_NAME.fullmatch(module) or (cls and not QUALIFIED_NAME.fullmatch(cls)) \
            or value.endswith("/"):
        raise BundleError(f"invalid main module {value!r} (expected MODULE or MODULE/CLASS)")
    if not module_path:
        raise BundleError("--main-module needs --module-path with the application's modules")


def _identifier(option: Optional[str], package: Optional[str], name: str) -> str:
    """The bundle identifier: as given, else made of the package name or the application name
    with what an identifier cannot hold replaced."""
    if option is not None:
        check_bundle_identifier(option)
        return option

    def cleaned(text: str) -> str:
        return re.sub(r"[^A-Za-z0-9.-]", "-", text).strip(".-")
    return (cleaned(package) if package else "") or "app." + (cleaned(name) or "bundle")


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


# What a JDK holds for developing with it: the packaged modules that jlink reads, C headers,
# manual pages, samples, documentation and the sources. No application reads them at run time.
DEVELOPMENT_PARTS = ("jmods", "include", "man", "demo", "sample", "docs",
                     os.path.join("lib", "src.zip"))


def _tree_size(path: str) -> int:
    """The bytes that copying path would write (linked files counted as their targets)."""
    if not os.path.isdir(path):
        return os.path.getsize(path)
    total = 0
    for top, _, files in os.walk(path):
        for name in files:
            try:
                total += os.stat(os.path.join(top, name)).st_size
            except OSError:
                pass  # a dangling link, which the copy leaves out
    return total


def _runtime_home(path: str) -> str:
    home = existing_dir("runtime image", path)
    nested = os.path.join(home, "Contents", "Home")
    if os.path.isdir(nested):
        home = nested
    if jvm_library(home) is None:
        raise BundleError(f"not a Java runtime image (no lib/server/libjvm): {path}")
    parts = [part for part in DEVELOPMENT_PARTS if os.path.exists(os.path.join(home, part))]
    if parts:
        size = sum(_tree_size(os.path.join(home, part)) for part in parts)
        named = parts[0] if len(parts) == 1 else f"{', '.join(parts[:-1])} and {parts[-1]}"
        warn(f"--runtime {path} holds what only development with the JDK needs: {named} "
             f"({size / 2**20:.1f} MiB), copied although no application reads it; omit "
             "--runtime to link a runtime of the modules the application needs")
    return home


def _link_choices(args: argparse.Namespace) -> List[str]:
    """The options given that shape a linked runtime, in the order --help lists them."""
    return [option for option, given in (
        ("--modules", bool(args.modules)),
        ("--add-modules", bool(args.add_modules)),
        ("--strip-debug", args.strip_debug),
        ("--include-locales", args.include_locales is not None),
        ("--strip-native-symbols", args.strip_native_symbols),
        ("--no-large-heap-archive", args.no_large_heap_archive),
        ("--no-compress-modules", args.no_compress_modules)) if given]


def _runtime_choice(runtime: Optional[str], modules: Optional[str], add_modules: Optional[str],
                    link_choices: List[str]) -> Tuple[Optional[str], Optional[Tuple[str, ...]],
                                                      Optional[Tuple[str, ...]]]:
    """The runtime image to copy, or the module lists to link one with."""
    image = None
    if runtime is not None:
        if link_choices:
            raise BundleError(f"{link_choices[0]} cannot be combined with --runtime: the image "
                              "is copied as it is")
        image = _runtime_home(runtime)
    chosen = tuple(module_list("--modules", modules)) if modules else None
    added = None
    if add_modules:
        if modules:
            raise BundleError("give either --modules or --add-modules, not both")
        added = tuple(module_list("--add-modules", add_modules))
    return image, chosen, added


def _check_archivable(contents: _Contents) -> None:
    """The JVM archives classes from jars alone: with a directory that holds anything on the
    class path it writes no archive and ends the training run with an error."""
    sources = {rel: source for source, rel in contents.copies}
    for rel in contents.classpath:
        source = sources.get(rel)
        if source is not None and os.path.isdir(source) and os.listdir(source):
            raise BundleError(
                f"--app-cds archives classes from jars alone, and the class path holds the "
                f"directory {source}: put its classes in a jar (jar --create --file app.jar "
                f"-C {source} .) and give that with --jar")


# Before JDK 20 the JVM compares the class path an application's class-data archive records
# with the one it is started with literally, so the archive of a bundle that was moved (as
# users drag applications into /Applications) is left out; from 20 on a class path that moved
# as a whole is accepted, and 25's ahead-of-time cache is found relative to itself.
MOVABLE_ARCHIVE_FEATURE = 20


def _warn_unmovable_archive(feature: int) -> None:
    if 0 < feature < MOVABLE_ARCHIVE_FEATURE:
        warn(f"--app-cds on Java {feature}: the application's class-data archive holds the "
             f"bundle's path, and Java {feature} leaves it out once the bundle is moved (as "
             "into /Applications), keeping only the runtime's archive; train the bundle where "
             "it will run, or link the runtime from JDK 25, whose ahead-of-time cache moves "
             "with the bundle")


# The system a bundle with Mach-O native parts is for, as messages name it.
MACOS = "macOS"


def _check_foreign(args: argparse.Namespace) -> None:
    """Refuses what a macOS bundle assembled on another system cannot have: each of these
    runs the bundle's own runtime, or a tool made for the runtime's files, on this machine."""
    if args.app_cds:
        raise BundleError(f"--app-cds cannot train a {MACOS} bundle on this machine: its "
                          f"training runs the bundle, which only a Mac can; assemble on a Mac "
                          "to train it, or omit --app-cds")
    if args.strip_native_symbols:
        raise BundleError(f"--strip-native-symbols cannot strip a {MACOS} runtime on this "
                          "machine: its strip reads ELF files only; omit it")
    if args.runtime is None and args.jdk is None:
        raise BundleError(f"the launcher and libzarn are {MACOS} (Mach-O) files, so the bundle "
                          f"is for {MACOS} and needs a {MACOS} runtime: give --runtime with a "
                          f"{MACOS} runtime image or --jdk with a {MACOS} JDK (which this "
                          "machine's JDK of the same release links from)")


def _jdk(option: Optional[str], needed: bool, foreign: bool) -> Optional[Jdk]:
    if foreign and option:
        jdk: Optional[Jdk] = foreign_jdk(option, MACOS)
    else:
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
    launcher_specs = [read_launcher(value) for value in args.add_launcher]
    check_launcher_names(name, launcher_specs)
    for spec in launcher_specs:
        contents.layout.claim(spec.name + CFG_SUFFIX, f"the configuration of launcher {spec.name}")
    contents.add_class_path(args.classpath or [])

    main_class: Optional[str] = args.main_class
    main_jar = None
    main_module: Optional[str] = args.main_module
    if main_class is not None:
        if not QUALIFIED_NAME.fullmatch(main_class):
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
    launchers = tuple(_placed_launcher(contents, spec) for spec in launcher_specs)
    contents.add_app_content(args.app_content)

    for i, option in enumerate(args.java_option):
        check_cfg_value(f"java option {i + 1}", option)
        warn_unexpanded("--java-option", option, jvm=True)
    for i, argument in enumerate(args.argument):
        check_cfg_value(f"argument {i + 1}", argument)
        warn_unexpanded("--argument", argument, jvm=False)
    package: Optional[str] = args.package
    if package is not None:
        check_package_name(package)
    splash = contents.add_splash(args.splash) if args.splash is not None else None
    version: str = args.app_version
    check_cfg_value("--app-version", version)
    check_plist_value("--app-version", version)
    identifier = _identifier(args.identifier, package, name)

    launcher, libzarn = _launcher_files(args.launcher, args.libzarn)
    # Elsewhere than on a Mac, a bundle for macOS is assembled but never started.
    foreign = not signing.is_macos() and is_macho_file(launcher) and is_macho_file(libzarn)
    if foreign:
        _check_foreign(args)
    runtime_image, modules, add_modules = _runtime_choice(args.runtime, args.modules,
                                                          args.add_modules, _link_choices(args))
    app_cds: bool = args.app_cds
    training: Optional[List[str]] = args.app_cds_argument
    if training is not None and not app_cds:
        raise BundleError("--app-cds-argument needs --app-cds")
    timeout: float = args.app_cds_timeout
    if timeout <= 0:
        raise BundleError("--app-cds-timeout must be positive")
    duration: Optional[float] = args.app_cds_duration
    if duration is not None and not duration > 0:  # NaN too
        raise BundleError("--app-cds-duration must be positive")
    if duration is not None and duration >= timeout:
        raise BundleError(f"--app-cds-duration ({duration:g} seconds) must be shorter than "
                          f"--app-cds-timeout ({timeout:g} seconds)")
    for option, given in (("--app-cds-directory", args.app_cds_directory is not None),
                          ("--app-cds-duration", duration is not None),
                          ("--app-cds-allow-failure", args.app_cds_allow_failure)):
        if given and not app_cds:
            raise BundleError(f"{option} needs --app-cds")
    # Taken now: the training run starts after the long steps, and the user means the
    # directory they started in.
    training_directory = ""
    if app_cds:
        training_directory = os.path.abspath(args.app_cds_directory or os.getcwd())
        if not os.path.isdir(training_directory):
            raise BundleError(f"--app-cds-directory is not a directory: {training_directory}")
        _check_archivable(contents)
    jdk = _jdk(args.jdk, runtime_image is None, foreign)
    runtime_home = runtime_image or (jdk.home if jdk is not None else None)
    if app_cds and runtime_home is not None:
        _warn_unmovable_archive(runtime_feature(runtime_home))
    integration = plan_integration(args, name, identifier, launcher, libzarn,
                                   jvm_library(runtime_home) if runtime_home else None)
    check_case_collisions("Contents/app", contents.copies, contents.layout.taken)
    # Given once the input is known to be sound.
    if main_class is not None:
        note = contents.main_class_note(main_class, contents.classpath, args.java_option)
        if note is not None:
            warn(f"main class {main_class} {note}")

    return Plan(
        name=name, copies=tuple(contents.copies), classpath=tuple(contents.classpath),
        scan_targets=tuple(contents.scan_targets), module_entries=tuple(contents.module_entries),
        main_class=main_class, main_jar=main_jar, main_module=main_module,
        class_path_rewrites=tuple(contents.class_path_rewrites.items()),
        java_options=tuple(args.java_option), arguments=tuple(args.argument), package=package,
        splash=splash, version=version, identifier=identifier,
        launcher=launcher, libzarn=libzarn, runtime_image=runtime_image, modules=modules,
        add_modules=add_modules, app_cds=app_cds,
        training_arguments=tuple(training) if training is not None else None,
        training_timeout=timeout, jdk=jdk, integration=integration, launchers=launchers,
        training_directory=training_directory, training_may_fail=args.app_cds_allow_failure,
        training_duration=duration,
        check=not args.no_check,
        app_content=tuple(os.path.abspath(v) for v in args.app_content),
        lock_options=(args.lock_options if args.lock_options is not None
                      else identity_signature(args.sign)),
        foreign=foreign)


def _placed_launcher(contents: _Contents, spec: LauncherSpec) -> Launcher:
    try:
        return contents.add_launcher(spec)
    except BundleError as e:
        raise BundleError(f"launcher {spec.name}: {e}")


class Launch(Protocol):
    """What one launcher's configuration says about the application it starts."""

    @property
    def classpath(self) -> Tuple[str, ...]: ...
    @property
    def main_class(self) -> Optional[str]: ...
    @property
    def main_jar(self) -> Optional[str]: ...
    @property
    def main_module(self) -> Optional[str]: ...
    @property
    def java_options(self) -> Tuple[str, ...]: ...
    @property
    def arguments(self) -> Tuple[str, ...]: ...


def cfg_text(plan: Plan, extra_java_options: Iterable[str] = (),
             launcher: Optional[Launcher] = None, splash: bool = True) -> str:
    """The launcher configuration of the bundle's main launcher, or of another of its
    launchers; extra_java_options come before the user's. splash=False leaves the splash
    screen out."""
    launch: Launch = plan
    if launcher is not None:
        launch = launcher
    lines = [f"; Launcher configuration written by {PROG}. $APPDIR is this bundle's "
             "Contents/app.", "", "[Application]", f"app.version={plan.version}"]
    if plan.lock_options:
        lines.append(f"{LOCK_OPTIONS}=true")
    lines += [f"app.classpath=$APPDIR/{rel}" for rel in launch.classpath]
    if plan.module_entries:
        lines.append(f"app.modulepath=$APPDIR/{MODULE_DIR}")
    if launch.main_class is not None:
        lines.append(f"app.mainclass={launch.main_class}")
    if launch.main_jar is not None:
        lines.append(f"app.mainjar=$APPDIR/{launch.main_jar}")
    if launch.main_module is not None:
        lines.append(f"app.mainmodule={launch.main_module}")
    # The splash screen belongs to the main launcher: the application it announces.
    if launcher is None and plan.splash is not None and splash:
        lines.append(f"app.splash=$APPDIR/{plan.splash}")
    options = list(extra_java_options) + list(launch.java_options)
    if options:
        lines += ["", "[JavaOptions]"] + [f"java-options={o}" for o in options]
    if launch.arguments:
        lines += ["", "[ArgOptions]"] + [f"arguments={a}" for a in launch.arguments]
    return "\n".join(lines) + "\n"
