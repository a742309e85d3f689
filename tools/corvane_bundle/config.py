"""Choices in a TOML file: `--config bundle.toml` stands for the options its keys name.

Each key is the long name of an option without its dashes, and says what the option would:
a string or number is the option's value, an array a repeated option (in its order), true a
flag given and false one left out (or, for an option that may be on by default such as
lock-options, turned off as by --no-lock-options). The options stand where --config stands, so
those given after it add to its repeatable ones and replace its others. Paths are taken from the current
directory, as on the command line.

    name = "Hello"
    jar = ["target/hello.jar", "target/lib"]
    main-class = "demo.Hello"
    java-option = ["-Xmx512m", "-Dgreeting=hello world"]
    app-cds = true
    output = "dist"
"""

import tomllib
from typing import Any, List, Mapping, Sequence

from corvane_bundle.argfiles import MAX_SIZE
from corvane_bundle.checks import read_bounded
from corvane_bundle.errors import BundleError, nearest

OPTION = "--config"
HELP = ("read options from a TOML file whose keys are the long option names without '--' "
        "(name = \"Hello\", java-option = [\"-Xmx1g\"], app-cds = true); options after it add "
        "to or replace its choices")


def _value(path: str, key: str, value: Any) -> str:
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise BundleError(f"{path}: {key} must be a string or a number, not "
                          f"{type(value).__name__}")
    return str(value)


def config_options(path: str, kinds: Mapping[str, str]) -> List[str]:
    """The options that the file at path stands for; kinds maps each long option that a key
    may name (without '--') to "flag", "toggle", "value" or "values" (repeatable)."""
    data = read_bounded("the configuration", path, MAX_SIZE, f"{MAX_SIZE // 1024} KiB")
    try:
        table = tomllib.loads(data.decode("utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise BundleError(f"{path} is not valid TOML: {e}")
    except RecursionError:
        # tomllib descends once per level of arrays and inline tables; no option takes more
        # than an array of strings.
        raise BundleError(f"{path} nests arrays or tables too deeply to be read")
    options: List[str] = []
    for key, value in table.items():
        kind = kinds.get(key)
        if kind is None:
            guess = nearest(key, kinds)
            raise BundleError(f"{path}: unknown key {key!r}; did you mean {guess!r}?" if guess
                              else f"{path}: unknown key {key!r} (keys are the long option "
                              "names without '--', see --help)")
        if kind in ("flag", "toggle"):
            if not isinstance(value, bool):
                raise BundleError(f"{path}: {key} must be true or false")
            # A toggle's false turns off what may be on by default; a flag's is the default.
            options += [f"--{key}"] if value else [f"--no-{key}"] if kind == "toggle" else []
        elif isinstance(value, list):
            if kind != "values":
                raise BundleError(f"{path}: {key} takes one value, not an array")
            options += [f"--{key}={_value(path, key, v)}" for v in value]
        else:
            options.append(f"--{key}={_value(path, key, value)}")
    return options


def expand_config(argv: Sequence[str], kinds: Mapping[str, str]) -> List[str]:
    """argv with each "--config FILE" or "--config=FILE" replaced by the file's options.
    Nothing after "--" is touched."""
    result: List[str] = []
    i = 0
    while i < len(argv):
        word = argv[i]
        if word == "--":
            result += argv[i:]
            break
        if word == OPTION:
            if i + 1 == len(argv):
                raise BundleError(f"argument {OPTION}: expected one argument (see --help)")
            result += config_options(argv[i + 1], kinds)
            i += 2
            continue
        if word.startswith(OPTION + "="):
            result += config_options(word[len(OPTION) + 1:], kinds)
        else:
            result.append(word)
        i += 1
    return result
