"""The plan of a bundle: every input checked and every decision taken before the first file
is written, and the launcher configuration it leads to."""

import argparse
import os
import re
import urllib.parse
import zipfile
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Protocol, Sequence, Tuple, Union

from corvane_bundle.checks import (QUALIFIED_NAME, check_bundle_identifier, check_cfg_path,
                                   check_cfg_value, check_name, check_package_name,
                                   check_plist_value, existing_dir, existing_file, image_kind,
                                   module_list, warn_unexpanded)
from corvane_bundle.collisions import check_case_collisions
from corvane_bundle.defaults import DEFAULT_LAUNCHER, DEFAULT_LIBZARN, PARTS
from corvane_bundle.errors import PROG, BundleError, warn
from corvane_bundle.integration import Integration, jvm_library, plan_integration
from corvane_bundle.jdk import Jdk, find_jdk
from corvane_bundle.launchers import Launcher, LauncherSpec, check_launcher_names, read_launcher
from corvane_bundle.layout import CFG_SUFFIX, MODULE_DIR, Layout, check_copyable, warn_dangling
from corvane_bundle.manifest import (ClassPathEntry, check_jar, class_path_entries, is_signed,
                                     jar_names, read_manifest)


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


@dataclass
class _Contents:
    """What goes to Contents/app, collected while the inputs are read."""

    layout: Layout
    copies: List[Tuple[str, str]] = field(default_factory=list)
    classpath: List[str] = field(default_factory=list)
    scan_targets: List[str] = field(default_factory=list)
    module_entries: List[str] = field(default_factory=list)
    # Real path of each jar or class directory copied so far -> its place in Contents/app.
    placed: Dict[str, str] = field(default_factory=dict)
    # Real path of each file or directory copied as part of a directory that a manifest merges
    # into a place that holds code already (Class-Path: ./) -> its place; it becomes code
    # once a manifest or the command line names it.
    merged_content: Dict[str, str] = field(default_factory=dict)
    # Place of each such directory -> the directory.
    merged_dirs: Dict[str, str] = field(default_factory=dict)
    class_path_rewrites: Dict[str, Tuple[str, ...]] = field(default_factory=dict)

    def add(self, source: str, rel: str, what: str) -> None:
        self.layout.claim(rel, what)
        self.copies.append((source, rel))

    def _add_code(self, source: str, rel: str, what: str, on_class_path: bool) -> None:
        self.add(source, rel, what)
        self.placed[os.path.realpath(source)] = rel
        self.scan_targets.append(source)
        if on_class_path:
            self.classpath.append(rel)
        if os.path.isfile(source):
            self.follow_class_path(source, rel, on_class_path)

    def _place_of(self, source: str, on_class_path: bool) -> Optional[str]:
        """Where a jar or class directory is copied already, if it is; a file that came with
        a merged directory becomes code here, its own Class-Path followed."""
        real = os.path.realpath(source)
        place = self.placed.get(real)
        if place is None and real in self.merged_content:
            place = self.placed[real] = self.merged_content.pop(real)
            self.scan_targets.append(source)
            if on_class_path:
                self.classpath.append(place)
            if os.path.isfile(source):
                self.follow_class_path(source, place, on_class_path)
        return place

    def add_class_path(self, classpath: Sequence[Tuple[str, str]]) -> None:
        for kind, value in classpath:
            if kind == "jar" and os.path.isdir(value):
                for jar in jars_in(value):
                    self._add_class_path_entry("jar", check_jar("jar", jar), jar)
            elif kind == "jar":
                self._add_class_path_entry(kind, check_jar("jar", value), value)
            else:
                self._add_class_path_entry(kind, existing_dir("class directory", value), value)

    def _add_class_path_entry(self, kind: str, src: str, value: str) -> None:
        placed = self._place_of(src, on_class_path=True)
        if placed is not None:
            # Already copied: reached through a manifest, where java finds it first, or
            # for another launcher, whose copy this one shares.
            if placed not in self.classpath:
                self.classpath.append(placed)
            return
        rel = os.path.basename(os.path.normpath(src))
        check_cfg_path("jar name" if kind == "jar" else "class directory name", rel,
                       class_path=True)
        if kind != "jar":
            warn_dangling(f"--classes {value}", value)
        self._add_code(src, rel, f"class path entry {value}", on_class_path=True)

    def add_main_jar(self, value: str) -> str:
        if self.classpath:
            raise BundleError("--jar and --classes cannot be combined with --main-jar: the "
                              "JVM takes the class path of an executable jar from its "
                              "manifest's Class-Path")
        src = check_jar("main jar", value)
        if "main-class" not in read_manifest(src):
            raise BundleError(f"main jar has no Main-Class in its manifest: {src}")
        placed = self._place_of(src, on_class_path=False)
        if placed is not None:
            return placed  # another launcher's jar, shared with it
        rel = os.path.basename(src)
        check_cfg_path("main jar name", rel, class_path=True)
        self._add_code(src, rel, "main jar", on_class_path=False)
        return rel

    def follow_class_path(self, jar: str, rel: str, on_class_path: bool) -> None:
        """Copies what the manifest of a jar copied to rel names, and what those name in
        turn, in the order java searches them.

        A copy keeps its manifest, and java follows its Class-Path from the copy's place: so
        a relative entry that stays inside Contents/app is copied to where it then leads,
        and every other one (absolute, leading out, or whose place is taken) is copied
        elsewhere and the copy's Class-Path is rewritten to name it. A bundle therefore never
        reads a file outside itself, whatever the machine holds at the paths the original
        manifests name.

        A directory is copied only from inside the jar's own folder: one elsewhere (../../x/,
        file:/etc/) may be anything on the assembling machine, and is left out with a
        warning. Where its place holds code already (./ beside the jar), what it holds is
        merged in around that code, as java sees it there."""
        urls: List[str] = []
        changed = False
        here = os.path.dirname(rel)
        for entry in class_path_entries(jar):
            problem = _unusable(entry, jar)
            if problem is not None:
                warn(f"{jar}: Class-Path entry {entry.url} {problem}; it is left out")
                changed = True
                continue
            assert entry.path is not None  # _unusable refuses the others
            natural = None
            if entry.relative:
                natural = os.path.normpath(os.path.join(
                    here, os.path.relpath(entry.path, os.path.dirname(jar))))
                if natural.startswith(".."):
                    natural = None
            what = f"Class-Path entry {entry.url} of {jar}"
            place = self._place_of(entry.path, on_class_path)
            wanted = natural
            if place is None and entry.directory:
                warn_dangling(f"{jar}: Class-Path entry {entry.url}", entry.path)
                if natural is not None:
                    wanted = self._merge(entry.path, natural, what)
                    if wanted is None:
                        place = natural
                        if on_class_path:
                            self.classpath.append(place)
            if place is None:
                place = self._reached_place(entry.path, wanted)
                self._add_code(entry.path, place, what, on_class_path)
            if place == natural:
                urls.append(entry.url)
            else:
                changed = True
                url = urllib.parse.quote(os.path.relpath(place, here or os.curdir))
                urls.append(url + "/" if entry.directory else url)
        if changed:
            if is_signed(jar):
                raise BundleError(f"{jar} is signed, and its manifest's Class-Path names files "
                                  "outside the bundle: rewriting it would break the signature")
            self.class_path_rewrites[rel] = tuple(urls)

    def _merge(self, directory: str, natural: str, what: str) -> Optional[str]:
        """Copies what a directory holds into its natural place when that place already holds
        some of it (the jar that names it, above all) and nothing else. Else copies nothing
        and returns the place in the way: natural itself when it is free, or cannot be
        merged into."""
        if natural != "." and (self.layout.used_by(natural) is None
                               or self.layout.holds(natural) or not _safe_name(natural)):
            return natural
        children = self._merged_children(directory, natural,
                                         {rel: src for src, rel in self.copies})
        if isinstance(children, str):
            return children
        for src, rel in children:
            self.add(src, rel, what)
            self.merged_content.setdefault(os.path.realpath(src), rel)
        self.placed[os.path.realpath(directory)] = natural
        self.merged_dirs[natural] = directory
        self.scan_targets.append(directory)
        return None

    def _merged_children(self, directory: str, at: str, sources: Dict[str, str]
                         ) -> Union[List[Tuple[str, str]], str]:
        """(source, place) of what a merge copies, or the place in the way."""
        found: List[Tuple[str, str]] = []
        for child in sorted(os.listdir(directory)):
            src, rel = os.path.join(directory, child), os.path.normpath(os.path.join(at, child))
            if not os.path.exists(src):
                continue  # a dangling link, named already
            if self.layout.used_by(rel) is None:
                found.append((src, rel))
            elif rel in sources and os.path.realpath(sources[rel]) == os.path.realpath(src):
                continue  # copied already, as code
            elif os.path.isdir(src) and not self.layout.holds(rel):
                below = self._merged_children(src, rel, sources)
                if isinstance(below, str):
                    return below
                found += below
            else:
                return rel
        return found

    def _reached_place(self, source: str, natural: Optional[str]) -> str:
        """Where a file reached through a Class-Path goes: its natural place when that is
        free and safe to name in the configuration, else a free name at the top."""
        if natural is not None and natural != "." and _safe_name(natural) \
                and self.layout.used_by(natural) is None:
            return natural
        base = os.path.basename(source)
        name = base if _safe_name(base) else re.sub(r"[$:]", "_", base)
        place = self.layout.free_place(name)
        wanted = natural or base
        if place != wanted:
            warn(f"{source} is copied to Contents/app/{place}, as Contents/app/{wanted} "
                 f"{'is taken' if _safe_name(wanted) else 'cannot be named in the configuration'}")
        return place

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
            warn_dangling(f"--module-path {value}", child)
            self.copies.append((child, os.path.join(MODULE_DIR, rel)))

    def add_app_content(self, values: List[str]) -> None:
        for value in values:
            if not os.path.exists(value):
                raise BundleError(f"application content not found: {value}")
            check_copyable("application content", value)
            warn_dangling(f"--app-content {value}", value)
            src = os.path.abspath(value)
            self.add(src, os.path.basename(os.path.normpath(src)),
                     f"application content {value}")

    def add_splash(self, value: str) -> str:
        src = existing_file("splash image", value)
        if image_kind(src) is None:
            raise BundleError(f"splash image is not a PNG, GIF or JPEG file: {src}")
        rel = os.path.basename(src)
        check_cfg_path("splash image name", rel)
        self.add(src, rel, "splash image")
        return rel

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

    def holder(self, cls: str, entries: Sequence[str]) -> Optional[str]:
        """The source of the first of the entries (places in Contents/app) that holds the
        class, or None."""
        entry = cls.replace(".", "/") + ".class"
        for src, rel in self.copies:
            if rel not in entries:
                continue
            if os.path.isdir(src):
                if os.path.isfile(os.path.join(src, entry)):
                    return src
            elif entry in jar_names(src):
                return src
        for rel, src in self.merged_dirs.items():
            if rel in entries and os.path.isfile(os.path.join(src, entry)):
                return src
        return None

    def main_class_note(self, cls: str, classpath: Sequence[str],
                        java_options: Sequence[str]) -> Optional[str]:
        """What to tell of a main class that the class path does not hold, or None.

        Only a hint: the class may also come from the runtime, and the check start (or java
        itself) is the judge. A class in a module on the module path is loaded by name only
        once its module is resolved, which a main class alone does not do."""
        if self.holder(cls, classpath) is not None:
            return None
        modules = [os.path.join(MODULE_DIR, rel) for rel in self.module_entries]
        in_module = self.holder(cls, modules)
        if in_module is not None:
            if any(o.startswith("--add-modules") for o in java_options):
                return None
            return (f"is not on the class path but in the module path entry {in_module}, "
                    "where java finds it only when its module is resolved: give "
                    f"--main-module <module>/{cls}, or --java-option "
                    "--add-modules=<module>")
        if modules:
            return "is in none of the class path and module path entries"
        return "is in none of the class path entries" if classpath else None


def jars_in(directory: str) -> List[str]:
    """The files of a directory that java's class path wildcard "DIR/*" takes (names ending in
    .jar or .JAR, not in subdirectories), in the order of their names, so that the class path
    is the same on every machine and file system."""
    names = sorted(n for n in os.listdir(directory)
                   if n.endswith((".jar", ".JAR")) and os.path.isfile(os.path.join(directory, n)))
    if not names:
        raise BundleError(f"--jar directory holds no file ending in .jar or .JAR: {directory}")
    return [os.path.join(directory, n) for n in names]


def _safe_name(rel: str) -> bool:
    try:
        check_cfg_path("", rel, class_path=True)
    except BundleError:
        return False
    return True


def _unusable(entry: ClassPathEntry, jar: str) -> Optional[str]:
    """Why java would not read a Class-Path entry of a jar, or why a bundle must not carry
    what it reads; None when it is copied."""
    if entry.path is None:
        return "is not a local file (java ignores it)"
    if not os.path.exists(entry.path):
        return "does not exist"
    # Outside as the manifest names it: the links of the jar's folder are its owner's, and
    # are followed as those of a --classes directory are.
    folder, path = os.path.dirname(os.path.abspath(jar)), os.path.abspath(entry.path)
    if entry.directory and os.path.isdir(path) and path != folder \
            and not path.startswith(folder.rstrip(os.sep) + os.sep):
        return (f"is a directory outside the jar's own folder ({entry.path}; add it with "
                "--classes if the application needs it)")
    check_copyable(f"Class-Path entry {entry.url}", entry.path)
    if entry.directory != os.path.isdir(entry.path):
        return ("ends in '/' but is a file (java ignores it)" if entry.directory else
                "is a directory without a closing '/' (java ignores it)")
    if not entry.directory and not zipfile.is_zipfile(entry.path):
        return "is not a jar (java ignores it)"
    return None


def _check_main_module(value: str, module_path: Sequence[str]) -> None:
    module, _, cls = value.partition("/")
    if not QUALIFIED_NAME.match(module) or (cls and not QUALIFIED_NAME.match(cls)) \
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
    launcher_specs = [read_launcher(value) for value in args.add_launcher]
    check_launcher_names(name, launcher_specs)
    for spec in launcher_specs:
        contents.layout.claim(spec.name + CFG_SUFFIX, f"the configuration of launcher {spec.name}")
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
    jdk = _jdk(args.jdk, runtime_image is None)
    runtime_home = runtime_image or (jdk.home if jdk is not None else None)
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
        app_content=tuple(os.path.abspath(v) for v in args.app_content))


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
