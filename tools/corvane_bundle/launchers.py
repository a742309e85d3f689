"""More launchers in one bundle (--add-launcher NAME=FILE).

The launcher reads the configuration named after its own executable, so a bundle can carry
several: each a copy of the launcher in Contents/MacOS/<NAME> with Contents/app/<NAME>.cfg,
sharing the bundle's runtime, module path and application content.

FILE describes one launcher, a line per value, in the configuration's own manner:

  # a comment
  main-class=org.example.Tool        exactly one of main-class, main-jar, main-module
  jar=lib/tool.jar                   class path entries, in order (repeatable); without any,
  classes=out/tool                     main-class uses the main launcher's class path
  java-option=-Xmx256m               JVM options (repeatable)
  argument=--quiet                   default program arguments (repeatable)

Nothing around a value is trimmed; relative paths are taken from FILE's directory. The main
launcher's JVM options and arguments are not inherited: each launcher states its own."""

import os
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from corvane_bundle.checks import (QUALIFIED_NAME, check_cfg_value, check_name, existing_file,
                                   warn_unexpanded)
from corvane_bundle.collisions import fold
from corvane_bundle.errors import BundleError
from corvane_bundle.layout import CFG_SUFFIX

MAIN_KEYS = ("main-class", "main-jar", "main-module")
# Keys that may be given once, and those that collect every value in order.
SINGLE_KEYS = MAIN_KEYS
LIST_KEYS = ("jar", "classes", "java-option", "argument")


@dataclass(frozen=True)
class LauncherSpec:
    """A launcher as its file describes it: paths absolute, values checked."""

    name: str
    file: str
    main_class: Optional[str]
    main_jar: Optional[str]
    main_module: Optional[str]
    classpath: Tuple[Tuple[str, str], ...]   # ("jar" or "dir", path), in class path order
    java_options: Tuple[str, ...]
    arguments: Tuple[str, ...]


@dataclass(frozen=True)
class Launcher:
    """A further launcher of the bundle, as its configuration names it."""

    name: str
    classpath: Tuple[str, ...]        # relative to Contents/app, in class path order
    main_class: Optional[str]
    main_jar: Optional[str]           # relative to Contents/app
    main_module: Optional[str]
    java_options: Tuple[str, ...]
    arguments: Tuple[str, ...]


def _read_lines(path: str) -> List[Tuple[int, str, str]]:
    """(line number, key, value) of every line that is not blank or a comment."""
    # Only a regular file: a device or a pipe could be read for ever.
    existing_file("launcher file", path)
    try:
        # Universal newlines: a file written with CR LF line ends reads like any other.
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError as e:
        raise BundleError(f"cannot read the launcher file {path}: {e.strerror}")
    entries = []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        key, equals, value = line.partition("=")
        key = key.strip()
        if not equals:
            raise BundleError(f"{path}:{number}: expected KEY=VALUE, found {line!r}")
        if key not in SINGLE_KEYS + LIST_KEYS:
            raise BundleError(f"{path}:{number}: unknown key {key!r} (known: "
                              f"{', '.join(SINGLE_KEYS + LIST_KEYS)})")
        entries.append((number, key, value))
    return entries


def read_launcher(option: str) -> LauncherSpec:
    """The launcher that an --add-launcher value NAME=FILE describes."""
    name, equals, file = option.partition("=")
    if not equals or not file:
        raise BundleError(f"--add-launcher needs NAME=FILE, not {option!r}")
    check_name(name, "launcher name", CFG_SUFFIX)
    path = os.path.abspath(file)
    single: Dict[str, str] = {}
    lists: Dict[str, List[str]] = {key: [] for key in LIST_KEYS}
    classpath: List[Tuple[str, str]] = []
    base = os.path.dirname(path)
    for number, key, value in _read_lines(path):
        where = f"{path}:{number}"
        check_cfg_value(f"{where}: {key}", value)
        if key in ("java-option", "argument"):
            warn_unexpanded(f"{where}: {key}", value, jvm=key == "java-option")
        if key in SINGLE_KEYS:
            if single:
                raise BundleError(f"{where}: {key} after {next(iter(single))}: a launcher has "
                                  "one main class, main jar or main module")
            single[key] = value
        else:
            lists[key].append(value)
        if key in ("jar", "classes"):
            classpath.append(("jar" if key == "jar" else "dir", os.path.join(base, value)))
    if not single:
        raise BundleError(f"{path} names none of {', '.join(MAIN_KEYS)}")
    main_class = single.get("main-class")
    if main_class is not None and not QUALIFIED_NAME.fullmatch(main_class):
        raise BundleError(f"{path}: invalid main class name {main_class!r}")
    main_jar = single.get("main-jar")
    if main_jar is not None and classpath:
        raise BundleError(f"{path}: jar and classes cannot be combined with main-jar: the JVM "
                          "takes the class path of an executable jar from its manifest's "
                          "Class-Path")
    return LauncherSpec(
        name=name, file=path, main_class=main_class,
        main_jar=os.path.join(base, main_jar) if main_jar is not None else None,
        main_module=single.get("main-module"), classpath=tuple(classpath),
        java_options=tuple(lists["java-option"]), arguments=tuple(lists["argument"]))


def check_launcher_names(main: str, specs: Sequence[LauncherSpec]) -> None:
    """Refuses a name that another launcher has, also when only its case (or Unicode form)
    differs: the Mac's file system usually ignores both, and the two would be one file."""
    seen = {fold(main): "the main launcher"}
    for spec in specs:
        other = seen.get(fold(spec.name))
        if other is not None:
            raise BundleError(f"launcher name {spec.name!r} is already used by {other}")
        seen[fold(spec.name)] = f"the launcher of {spec.file}"
