"""The corvane-bundle command: its options, and the one-line report of every outcome."""

import argparse
import errno
import os
import signal
import sys
from types import FrameType
from typing import IO, Any, Collection, Dict, List, NoReturn, Optional, Sequence, Union

from corvane_bundle.argfiles import HELP as ARGUMENT_FILE_HELP
from corvane_bundle.argfiles import expand_argument_files
from corvane_bundle.assemble import MadeThenInterrupted, build
from corvane_bundle.cache import (DEFAULT_BOUND, SIZE_VARIABLE, cache_clean, cache_info,
                                  human_size)
from corvane_bundle.checkstart import CHECK_TIMEOUT
from corvane_bundle.config import HELP as CONFIG_HELP
from corvane_bundle.config import OPTION as CONFIG_OPTION
from corvane_bundle.config import expand_config
from corvane_bundle.defaults import DEFAULT_LAUNCHER, DEFAULT_LIBZARN, read_version
from corvane_bundle.errors import PROG, BundleError, nearest, say, set_quiet, silence_stream
from corvane_bundle.macos.archive import KINDS as ARCHIVE_KINDS
from corvane_bundle.macos.documents import ASSOCIATION_SYNTAX
from corvane_bundle.macos.icns import LARGEST, SMALLEST_SOURCE
from corvane_bundle.macos.infoplist import OWNED_KEYS_HELP
from corvane_bundle.macos.notary import DEFAULT_WAIT
from corvane_bundle.macos.timestamp import APPLE_TIMESTAMP_URL, NO_TIMESTAMP
from corvane_bundle.macos.verify import verify_bundle
from corvane_bundle.replace import Interrupted
from corvane_bundle.runtime import REPRODUCIBILITY
from corvane_bundle.training import STOP_GRACE

# Options whose value is itself often an option ("--java-option -Xmx1g"); argparse would take
# such a value for an unknown option of ours.
VALUE_MAY_LOOK_LIKE_OPTION = ("--java-option", "--argument", "--app-cds-argument")


def glue_values(argv: Sequence[str],
                options: Collection[str] = VALUE_MAY_LOOK_LIKE_OPTION) -> List[str]:
    """argv with each of the options and the word after it made one word "--opt=value", so
    that argparse takes a value such as "-Xmx1g" as the option's and not as an option of its
    own. Nothing after "--" is touched."""
    result: List[str] = []
    i = 0
    while i < len(argv):
        if argv[i] == "--":
            result += argv[i:]
            break
        if argv[i] in options and i + 1 < len(argv):
            result.append(f"{argv[i]}={argv[i + 1]}")
            i += 2
            continue
        result.append(argv[i])
        i += 1
    return result


# The exit status when the bundle was made but its path could not be written where the caller
# reads it: neither 0 (the caller would go on with an empty path) nor 2 (which promises that
# nothing was left behind).
MADE_UNREPORTED = 3


class OneLineParser(argparse.ArgumentParser):
    """argparse prints the whole usage before an error; one line is easier to read in a log."""

    def error(self, message: str) -> NoReturn:
        raise BundleError(f"{message} (see --help)")

    def print_help(self, file: Optional[IO[str]] = None) -> None:
        if file is not None:
            super().print_help(file)
        else:
            _write_out_or_fail(self.format_help())


class ClassPathEntry(argparse.Action):
    """Keeps --jar and --classes in one list, in command-line order, which is class path order."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None],
                 option_string: Optional[str] = None) -> None:
        entries = getattr(namespace, self.dest) or []
        entries.append((self.const, values))
        setattr(namespace, self.dest, entries)


class Version(argparse.Action):
    """--version: the version is read only when asked for, so that a damaged installation
    fails only the one command that needs it."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="print the version and exit")

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None],
                 option_string: Optional[str] = None) -> None:
        _write_out_or_fail(f"{PROG} {read_version()}\n")
        parser.exit()


class CacheCommand(argparse.Action):
    """--cache-info and --cache-clean: commands of their own, run when met, so that they need
    none of a bundle's options; const is the function whose lines they print."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None],
                 option_string: Optional[str] = None) -> None:
        _write_out_or_fail("".join(one_line(line) + "\n" for line in self.const()))
        parser.exit()


class Verify(argparse.Action):
    """--verify BUNDLE: a command of its own, run when met. Prints one line per finding and
    exits 1 when there is any, 0 when there is none."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None],
                 option_string: Optional[str] = None) -> None:
        findings = verify_bundle(str(values))
        _write_out_or_fail("".join(one_line(f.line()) + "\n" for f in findings))
        parser.exit(1 if findings else 0)


# Options that make no bundle but do something else and exit. A build has no use for the
# cache commands or --verify (a user runs them by hand), so neither the Maven plugin nor an
# options file offers them.
NOT_BUNDLE_OPTIONS = ("--help", "--version", "--cache-info", "--cache-clean", "--verify")


EPILOG = f"""\
{ARGUMENT_FILE_HELP}

Values written to the launcher configuration may use the macros $APPDIR (the bundle's
Contents/app), $BINDIR (Contents/MacOS) and $ROOTDIR (the bundle itself); the launcher
replaces them when it starts, so --java-option '-Dlog.dir=$APPDIR/logs' follows the bundle
when it is moved. Nothing else is expanded: $HOME, ${{APPDIR}} and the like reach the JVM or
the application as written, with a warning.

examples:
  {PROG} --name Hello --jar hello.jar --main-class demo.Hello --output dist
  {PROG} --name Tool --main-jar tool.jar --java-option -Xmx512m --argument --verbose --output dist
  {PROG} --name Mod --module-path mods --main-module org.example.app --output dist
  {PROG} --name Fast --classes out --main-class demo.Main --app-cds --output dist
  {PROG} --name Notes --jar notes.jar --main-class demo.Notes --icon notes.png \\
      --file-association 'extensions=note;mime-type=text/x-note;description=Note' \\
      --url-scheme notes --identifier org.example.Notes --output dist
  {PROG} @bundle.args --jar target/lib --archive tar.gz
  {PROG} --config bundle.toml --output dist
  {PROG} --name Cfg --jar app.jar --main-class demo.Main --app-content logging.properties \\
      --java-option '-Djava.util.logging.config.file=$APPDIR/logging.properties' --output dist
  {PROG} --name Suite --jar suite.jar --main-class demo.Editor \\
      --add-launcher Report=report.launcher --output dist
  {PROG} --name Hello --main-jar hello.jar \\
      --sign 'Developer ID Application: Your Name (TEAMID)' --output dist

Progress: on a terminal, the long steps (finding modules with jdeps, linking with jlink,
copying, the training run) each show a line with the seconds they take, which ends with
their whole duration; elsewhere (a log, a pipe) the command prints only warnings, notes
and errors, and each step as one line with --verbose. --quiet prints errors only.

Exit status:
  0      the bundle was created; its path is the one line on standard output (not
         printed when standard output is closed or its reader has gone, as with | head -c0)
  2      bad input or a failed step: one line on standard error, and nothing is left
         behind (a bundle that --force would replace stays as it was)
  {MADE_UNREPORTED}      the bundle was created, but its path could not be written to standard
         output (a full disk, say); standard error names it
  128+N  interrupted by signal N, also without leaving anything (unless the bundle was
         already made, which standard error then says)

Environment:
  JAVA_HOME                  the JDK that links the runtime when --jdk is not given (else
                             the JDK the system names, or that of javac or java on PATH)
  XDG_CACHE_HOME             the caches (linked runtimes, jdeps' answers) are kept in
                             $XDG_CACHE_HOME/corvane-bundle (else ~/.cache/corvane-bundle)
  {SIZE_VARIABLE}  the most the cached runtimes take together: bytes, or with K, M
                             or G for KiB, MiB, GiB (default {human_size(DEFAULT_BOUND)})
  SOURCE_DATE_EPOCH          the time of every entry of an --archive tar.gz or zip, in
                             seconds since 1970 (else 1980-01-01 00:00 UTC)
  CORVANE_DEBUG              true (exactly that) makes a bundle's launcher show each step
                             on standard error; the assembler's own starts of the bundle
                             (the check start, --app-cds training) run without it
  CORVANE_SIGN_PASSWORD      the password of the PKCS#12 file that --sign FILE.p12 names,
                             unless --sign-password-file gives it; it is never an argument
  CORVANE_NOTARY_URL         the address of the notary service that --notarize submits to,
                             in place of Apple's (a test server of one's own)
  CORVANE_NOTARY_UPLOAD_URL  the storage --notarize uploads to, in place of the Amazon S3
                             endpoint of Apple's notary service ({{bucket}} in it stands for
                             the bucket; else the bucket follows it in the path)
  CORVANE_TICKET_URL         the ticket service that stapling asks, in place of Apple's"""


def _application_options(p: argparse.ArgumentParser) -> None:
    app = p.add_argument_group("application")
    app.add_argument("--name", required=True,
                     help="application name: the bundle is <Name>.app, its executable "
                          "Contents/MacOS/<Name>, its configuration <Name>.cfg")
    app.add_argument("--jar", dest="classpath", action=ClassPathEntry, const="jar",
                     metavar="FILE|DIR",
                     help="a jar on the class path, copied to Contents/app (repeatable; order "
                          "kept); a directory stands for every file in it whose name ends in "
                          ".jar or .JAR, in the order of their names (code points), not its "
                          "subdirectories, and must hold at least one")
    app.add_argument("--classes", dest="classpath", action=ClassPathEntry, const="dir",
                     metavar="DIR",
                     help="a directory of classes on the class path, copied to "
                          "Contents/app/<basename of DIR> (repeatable; order kept)")
    main = app.add_mutually_exclusive_group(required=True)
    main.add_argument("--main-class", metavar="CLASS", help="the class whose main method starts the app")
    main.add_argument("--main-jar", metavar="FILE",
                      help="an executable jar (its manifest names Main-Class); the jars its "
                           "Class-Path names relative to it are copied along")
    main.add_argument("--main-module", metavar="MODULE[/CLASS]",
                      help="the main module, optionally with its main class")
    app.add_argument("--module-path", action="append", default=[], metavar="PATH",
                     help="a modular jar, an exploded module or a directory of them, copied to "
                          "Contents/app/mods (repeatable; ':' separates several in one value)")
    app.add_argument("--app-content", action="append", default=[], metavar="PATH",
                     help="a further file or directory copied to Contents/app/<basename of "
                          "PATH>, for the application's own use: reach it through $APPDIR "
                          "(repeatable)")
    app.add_argument("--java-option", action="append", default=[], metavar="OPTION",
                     help="one JVM option, kept as one argument even with spaces (repeatable)")
    app.add_argument("--argument", action="append", default=[], metavar="ARG",
                     help="one default program argument; arguments given to the launcher "
                          "replace all of them (repeatable)")
    app.add_argument("--package", metavar="NAME",
                     help="package name written to Contents/app/.package: a copy of <Name>.cfg in "
                          "$HOME/Library/Application Support/NAME then overrides the bundle's")
    app.add_argument("--splash", metavar="IMAGE", help="splash screen image (PNG, GIF or JPEG)")
    app.add_argument("--app-version", default="1.0", metavar="VERSION",
                     help="version written to Info.plist (CFBundleShortVersionString) and the "
                          "configuration (default 1.0); any text, e.g. 2.0-SNAPSHOT")
    app.add_argument("--build-version", metavar="N[.N[.N]]",
                     help="the version macOS compares (CFBundleVersion): one to three integers "
                          "separated by '.' (default: the integers --app-version begins with, "
                          "with a warning when that is not all of it)")
    app.add_argument("--identifier", metavar="ID",
                     help="bundle identifier for Info.plist (default: the package name, else "
                          "derived from the name)")


def _desktop_options(p: argparse.ArgumentParser) -> None:
    mac = p.add_argument_group(
        "icon, documents and links",
        "macOS hands opened documents and links to the running application, which receives "
        "them\nthrough java.awt.Desktop's setOpenFileHandler and setOpenURIHandler.")
    mac.add_argument("--icon", metavar="FILE",
                     help="the application's icon (Dock, Finder): a .icns file, or a square "
                          f"PNG of at least {SMALLEST_SOURCE} pixels (ideally {LARGEST}; "
                          "needs Pillow, Debian's python3-pil) made into one")
    mac.add_argument("--file-association", action="append", default=[], metavar="SPEC",
                     help="documents the application opens, as KEY=VALUE pairs separated by "
                          f"';': {ASSOCIATION_SYNTAX}; role defaults to Editor, description to "
                          "'<EXT> document', conforms-to to public.data,public.content; "
                          "extensions that macOS gives a type of its own (txt, html, json, "
                          "csv, pdf, png, jpg, ...) open that type, with a warning, and the "
                          "others are declared as the type <identifier>.<first extension>; "
                          "content-type names existing types instead: the system's are "
                          "opened as they are, other applications' declared as imported "
                          "(repeatable)")
    mac.add_argument("--url-scheme", action="append", default=[], metavar="NAME",
                     help="a URL scheme whose links open the application, e.g. myapp for "
                          "myapp://... (repeatable)")
    mac.add_argument("--info-plist", metavar="FILE",
                     help="a property list (XML or binary) whose keys are merged over those "
                          "written to Info.plist, such as NSMicrophoneUsageDescription, "
                          "LSUIElement or LSApplicationCategoryType; the keys the options "
                          f"decide ({OWNED_KEYS_HELP}) are kept, with a warning when the file "
                          "sets them otherwise")


def _runtime_options(p: argparse.ArgumentParser) -> None:
    rt = p.add_argument_group(
        "runtime",
        "The runtime is linked with the JDK modules jdeps finds in the application (class\n"
        "path, module path, and jars under --app-content), those its JVM options need\n"
        "(java.util.logging.* properties: java.logging; -javaagent: java.instrument;\n"
        "-agentlib:jdwp: jdk.jdwp.agent; -Dcom.sun.management.jmxremote: jdk.management.agent;\n"
        "-XX:StartFlightRecording: jdk.jfr; --add-modules), those its class files point to\n"
        "(JDK classes named in its strings, as for Class.forName, and JDK services it loads,\n"
        "as with ServiceLoader or ToolProvider; one line names them), and the modules users\n"
        "expect of any Java that nothing names (what each adds on JDK 25): jdk.localedata\n"
        "(other languages' date and number formats, 10.6 MiB), jdk.charsets (encodings\n"
        "beyond the standard ones, 1.2 MiB), jdk.zipfs (zip file systems, 0.1 MiB) and,\n"
        "before JDK 22, jdk.crypto.ec (elliptic-curve keys, which TLS to most servers needs;\n"
        "0.1 MiB on JDK 17). --modules is used as given: what the options need and the class files point\n"
        "to is then warned of, with the exact --modules to give.\n"
        "Every assembly prints one line with the JDK used and the modules linked (or the\n"
        "image copied and its modules). jdeps' answers are kept by the jars' content in\n"
        "$XDG_CACHE_HOME/corvane-bundle/jdeps (else ~/.cache/...), which is safe to delete.")
    rt.add_argument("--jdk", metavar="DIR",
                    help="JDK providing jlink and jdeps (default: $JAVA_HOME, on macOS else the "
                         "JDK /usr/libexec/java_home names, else the JDK of javac or java on "
                         "PATH). With a Mach-O --launcher and --libzarn off a Mac: a macOS JDK "
                         "with jmods, which this machine's JDK of the same release links from")
    rt.add_argument("--modules", metavar="LIST",
                    help="comma-separated JDK modules for the runtime image, used as given "
                         "instead of those found and of the default ones; modules the "
                         "application's code or JVM options point to are only warned of")
    rt.add_argument("--add-modules", metavar="LIST",
                    help="comma-separated JDK modules added to those found (for modules "
                         "reached only through reflection or services)")
    rt.add_argument("--runtime", metavar="IMAGE",
                    help="copy this existing runtime image (a jlink output or a JDK home) "
                         "instead of linking one")
    rt.add_argument("--strip-debug", action="store_true",
                    help="link the runtime without the debug attributes of the JDK's classes: "
                         "the Hello World bundle on JDK 25 becomes 81.5 MiB instead of 84 MiB "
                         "(the compressed module image holds them; more modules, more "
                         "saving), but frames of JDK "
                         "classes in stack traces then say (Unknown Source) where java names "
                         "the file and line")
    rt.add_argument("--app-cds", action="store_true",
                    help="run the application through the new bundle to train it and store "
                         "what it loaded in the bundle, which makes it start faster: on JDK 25 "
                         "and later an ahead-of-time cache; before, class-data sharing "
                         "archives, the application's own and the runtime's default archive "
                         "made anew from the classes the application loads (which also serves "
                         "a moved bundle). The run ends when the application's process exits or "
                         "--app-cds-duration is up "
                         "(what it started in its process group is then killed), sees a "
                         "HOME of its own (also as user.home, without XDG_*_HOME), and "
                         "whatever it wrote into the bundle is removed or put back, with a "
                         "warning naming it")
    rt.add_argument("--app-cds-argument", action="append", default=None, metavar="ARG",
                    help="program argument for the training run (repeatable; default: the "
                         "bundle's default arguments)")
    rt.add_argument("--app-cds-timeout", type=float, default=300.0, metavar="SECONDS",
                    help="longest time the training run may take (default 300); then the "
                         "application is asked to stop (SIGTERM) and killed "
                         f"{STOP_GRACE:g} seconds later")
    rt.add_argument("--app-cds-duration", type=float, metavar="SECONDS",
                    help="stop the training run after this long (SIGTERM, as when its user "
                         "quits) and keep what the application loaded until then, as a "
                         "success: for an application that does not end by itself, such as a "
                         "desktop application waiting for its user; shorter than "
                         "--app-cds-timeout. An application that ends earlier ends the run as "
                         "without it. On JDK 17 the training takes two such runs")
    rt.add_argument("--app-cds-directory", metavar="DIR",
                    help="working directory of the training run (default: the directory "
                         f"{PROG} is started in, so that relative --app-cds-argument values "
                         "name files as typed)")
    rt.add_argument("--app-cds-allow-failure", action="store_true",
                    help="accept a training run that fails (a non-zero exit status, a signal, "
                         "or the timeout) and store what it loaded until then, with a warning; "
                         "without it such a run fails the assembly and shows the last lines "
                         "of the application's output")


def _size_options(p: argparse.ArgumentParser) -> None:
    size = p.add_argument_group(
        "runtime size and cache",
        "Sizes are those of a Hello World bundle on JDK 25 (84 MiB by default).")
    size.add_argument("--include-locales", metavar="LIST",
                      help="keep the date, number and name formats of these locales only "
                           "(comma-separated language tags, e.g. en or en,de-*; default: "
                           "all, so that the bundle formats like java); en saves 10 MiB, and "
                           "every other locale then formats with the root locale's English "
                           "patterns")
    size.add_argument("--strip-native-symbols", action="store_true",
                      help="remove the symbol tables of the runtime's native libraries "
                           "(saves 5 MiB); crash reports (hs_err files), native profilers "
                           "and native memory tracking then show addresses instead of the "
                           "JVM's function names")
    size.add_argument("--no-large-heap-archive", action="store_true",
                      help="leave out the class-data archive used only without compressed "
                           "object pointers (heaps above 32 GB, -XX:-UseCompressedOops; "
                           "saves 15 MiB): such runs then start without class-data sharing, "
                           "slower, and fail with -Xshare:on")
    size.add_argument("--no-compress-modules", action="store_true",
                      help="store the runtime's module image uncompressed (adds 31 MiB)")
    size.add_argument("--no-cache", action="store_true",
                      help="link the runtime afresh (and ask jdeps afresh) instead of copying "
                           "it from the cache of "
                           "linked runtimes in $XDG_CACHE_HOME/corvane-bundle/runtimes (else "
                           "~/.cache/corvane-bundle/runtimes), which is safe to delete; the "
                           "cache is used only when its directories are yours and not writable "
                           "by group or others (else a warning says which is not), and keeps "
                           f"at most ${SIZE_VARIABLE} bytes of runtimes (K, M or G for KiB, "
                           f"MiB, GiB; default {human_size(DEFAULT_BOUND)}), the least recently "
                           "used removed first")
    size.add_argument("--cache-info", action=CacheCommand, const=cache_info,
                      help="print where the cache is, whether assemblies use it, each cached "
                           "runtime with its size and last use, and the size of all; then exit")
    size.add_argument("--cache-clean", action=CacheCommand, const=cache_clean,
                      help="empty the cache (every runtime and every other answer kept there) "
                           "and say how much was freed; then exit")


def _launcher_options(p: argparse.ArgumentParser) -> None:
    more = p.add_argument_group(
        "more launchers",
        "A bundle may start several applications (or one in several ways) from the same\n"
        "runtime and content: each further launcher is a copy of the launcher in\n"
        "Contents/MacOS/<NAME> with its own Contents/app/<NAME>.cfg. Info.plist still names\n"
        "the main one, which is what Finder opens.")
    more.add_argument("--add-launcher", action="append", default=[], metavar="NAME=FILE",
                      help="a further launcher NAME described by FILE, a line per value: "
                           "main-class=, main-jar= or main-module= (one of them), jar= and "
                           "classes= (class path, repeatable; without them main-class uses "
                           "the main launcher's), java-option= and argument= (repeatable); "
                           "relative paths are taken from FILE's directory (repeatable)")


def _signing_options(p: argparse.ArgumentParser) -> None:
    sign = p.add_argument_group(
        "signing",
        "On a Mac every bundle is signed: ad hoc unless --sign names an identity, so that\n"
        "Apple silicon runs it; every Mach-O file inside first, then the bundle, and the\n"
        "result is verified (codesign --verify --deep --strict). Elsewhere a bundle is left\n"
        "unsigned unless --sign - signs it ad hoc, without Apple's tools: every Mach-O file\n"
        "(also inside jars), the seal of all other files, then the launcher; the result is\n"
        "verified as by --verify.")
    sign.add_argument("--sign", metavar="IDENTITY|FILE.p12",
                      help="sign for distribution with this identity from the keychain (e.g. "
                           "'Developer ID Application: Name (TEAMID)'; macOS only) or with the "
                           "certificate chain and key of a PKCS#12 file (.p12 or .pfx; any "
                           "system, without Apple's tools): hardened runtime and a secure "
                           "timestamp, as notarization requires, and needs --identifier and "
                           "seals the options unless --no-lock-options; - signs ad hoc on any "
                           "system")
    sign.add_argument("--sign-password-file", metavar="FILE",
                      help="read the password of --sign FILE.p12 from the first line of FILE "
                           "(else from $CORVANE_SIGN_PASSWORD; never give it as an argument)")
    sign.add_argument("--timestamp-url", metavar="URL",
                      help="the RFC 3161 time-stamping authority that dates the signatures "
                           f"(default: Apple's, {APPLE_TIMESTAMP_URL}); {NO_TIMESTAMP} signs "
                           "without a timestamp, which notarization refuses")
    sign.add_argument("--verify", action=Verify, metavar="BUNDLE",
                      help="verify the signed bundle BUNDLE on any system and exit: every "
                           "Mach-O file's signature (also inside jars) and the seal; prints "
                           "one line per file that is unsigned, changed after signing, or that "
                           "notarization would reject (no hardened runtime or secure "
                           "timestamp, get-task-allow, a deployment target below 10.9, a link "
                           "leading out of the bundle); exit status 0 when there is none, 1 "
                           "when there is any")
    sign.add_argument("--lock-options", action=argparse.BooleanOptionalAction, default=None,
                      help="seal the bundle's options (on by default when --sign names an "
                           "identity): its launch ignores JDK_JAVA_OPTIONS, JAVA_TOOL_OPTIONS, "
                           "_JAVA_OPTIONS, CLASSPATH and the per-user configuration, and the "
                           "JVM refuses to be attached to or to load agents while running, so "
                           "that no other process of the user runs code with the signed "
                           "application's privacy grants (camera, microphone, files); the "
                           "setting is written to each launcher's configuration, which the "
                           "signature seals; --no-lock-options leaves a signed bundle open to "
                           "them")
    sign.add_argument("--entitlements", metavar="FILE",
                      help="entitlements of the launchers instead of the default, which allows "
                           "the JVM's just-in-time compiler, executable memory for native "
                           "libraries, and libraries signed by others (the reasons are in "
                           "corvane_bundle/macos/entitlements.plist)")


def _notary_options(p: argparse.ArgumentParser) -> None:
    notary = p.add_argument_group(
        "notarization",
        "--notarize sends the signed bundle, zipped, to Apple's notary service through its\n"
        "REST API with an App Store Connect API key (Users and Access, Integrations, Team\n"
        "Keys; any system), waits for the verdict, prints the issues of its log when it\n"
        "rejects the bundle, and staples the ticket into the bundle (Contents/CodeResources),\n"
        "so that Gatekeeper accepts it offline. A rejected or unfinished notarization fails\n"
        "the assembly.")
    notary.add_argument("--notarize", action="store_true",
                        help="notarize the signed bundle (needs --sign with an identity and "
                             "the three --notary-key options)")
    notary.add_argument("--notary-key", metavar="FILE.p8",
                        help="the App Store Connect API key's private key file")
    notary.add_argument("--notary-key-id", metavar="ID", help="the API key's identifier")
    notary.add_argument("--notary-issuer", metavar="UUID",
                        help="the issuer identifier of the team's API keys")
    notary.add_argument("--notary-timeout", type=float, default=DEFAULT_WAIT, metavar="SECONDS",
                        help=f"the longest wait for the verdict (default {DEFAULT_WAIT:g}); "
                             f"the service then goes on, and its result shows in App Store "
                             f"Connect")


def _output_options(p: argparse.ArgumentParser) -> None:
    out = p.add_argument_group("launcher and output")
    out.add_argument("--launcher", default=DEFAULT_LAUNCHER, metavar="FILE",
                     help=f"launcher executable (default: {DEFAULT_LAUNCHER})")
    out.add_argument("--libzarn", default=DEFAULT_LIBZARN, metavar="FILE",
                     help=f"runtime launcher library (default: {DEFAULT_LIBZARN})")
    out.add_argument("--output", required=True, metavar="DIR",
                     help="directory that receives <Name>.app (created when missing)")
    out.add_argument("--force", action="store_true", help="replace an existing <Name>.app")
    out.add_argument("--no-check", action="store_true",
                     help="hand the bundle over unchecked. By default a class file that "
                          "needs a newer Java than the bundle's runtime is refused (in the code "
                          "that holds a main class, and on the module path) or warned about "
                          "(in other jars), naming the release it needs, and then each "
                          "launcher of the bundle is started once as a user starts it, with java's --dry-run: "
                          "the JVM is created with the bundle's options and the main class or "
                          "module is loaded and its main method found, but not called (in an "
                          "empty HOME, without JDK_JAVA_OPTIONS and the like, for at most "
                          f"{CHECK_TIMEOUT:g} seconds; about 0.15 seconds per launcher). A start "
                          "that fails is refused with the JVM's own message. A bundle for macOS "
                          "assembled off a Mac is not started: its main classes and the syntax "
                          "of its JVM options are checked instead")
    talk = out.add_mutually_exclusive_group()
    talk.add_argument("--verbose", action="store_true", help="report each step on standard error")
    talk.add_argument("--quiet", action="store_true",
                      help="print nothing on standard error but errors: no progress, notes "
                           "or warnings (the bundle's path still goes to standard output)")


def _archive_options(p: argparse.ArgumentParser) -> None:
    archive = p.add_argument_group("archive")
    archive.add_argument(
        "--archive", choices=ARCHIVE_KINDS, metavar="KIND",
        help="also write the finished bundle as <output>/<Name>.app.tar.gz or .app.zip, the "
             "same bytes for the same bundle: entries sorted, dated SOURCE_DATE_EPOCH if set "
             "(else 1980-01-01 00:00 UTC), owner root without names, the bundle's modes "
             "(0755 directories and executables, 0644 files, whatever the umask), symbolic "
             "links as links; or, on macOS only, as the disk image <output>/<Name>.dmg made by "
             "hdiutil (not reproducible); --force replaces an existing one. "
             f"{REPRODUCIBILITY}")


def parser() -> argparse.ArgumentParser:
    """The command's options, for parsing and for the manual page."""
    p = OneLineParser(
        prog=PROG,
        # A prefix that names one option today may name two tomorrow, and a script or options
        # file written with it would then fail or, worse, mean something else.
        allow_abbrev=False,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Assemble an application bundle <output>/<Name>.app that starts a Java\n"
                    "application through the Corvane launcher and a jlink runtime of its own.\n\n"
                    "The bundle runs on the kind of system it is assembled on only: its\n"
                    "launcher, runtime launcher library and Java runtime are that system's\n"
                    "(a Mac bundle for Apple silicon is assembled on Apple silicon). Bundles\n"
                    "for another system cannot be assembled yet.\n\n"
                    "Arguments may also come from files: @FILE, described below.",
        epilog=EPILOG)
    p.add_argument("--version", action=Version)
    # Replaced by the file's options before parsing; here for --help.
    p.add_argument(CONFIG_OPTION, metavar="FILE", help=CONFIG_HELP)
    _application_options(p)
    _desktop_options(p)
    _runtime_options(p)
    _size_options(p)
    _launcher_options(p)
    _signing_options(p)
    _notary_options(p)
    _output_options(p)
    _archive_options(p)
    return p


def option_kinds(p: argparse.ArgumentParser) -> Dict[str, str]:
    """Each long option that chooses something about the bundle (without '--') -> "flag",
    "toggle" (--NAME, or --no-NAME to turn off what is on by default; listed under NAME
    alone), "value" or "values" (repeatable)."""
    kinds: Dict[str, str] = {}
    for action in p._actions:
        for option in action.option_strings:
            if option.startswith("--") and option not in NOT_BUNDLE_OPTIONS + (CONFIG_OPTION,):
                if isinstance(action, argparse.BooleanOptionalAction):
                    if option == action.option_strings[0]:
                        kinds[option[2:]] = "toggle"
                    continue
                kinds[option[2:]] = (
                    "flag" if action.nargs == 0 else
                    "values" if isinstance(action, (argparse._AppendAction, ClassPathEntry))
                    else "value")
    return kinds


def check_options(p: argparse.ArgumentParser, words: Sequence[str]) -> None:
    """Refuses the first long option that p does not know, naming the nearest it does. Done
    before parsing: argparse reports a missing required option first, and the missing one is
    often the misspelt one ("--ouput")."""
    known = {o for action in p._actions for o in action.option_strings if o.startswith("--")}
    for word in words:
        if word == "--":
            return
        name = word.split("=", 1)[0]
        if name.startswith("--") and name != "--" and name not in known:
            guess = nearest(name, known, strip="--")
            raise BundleError(f"unknown option {name}; did you mean {guess}?" if guess else
                              f"unknown option {name} (see --help)")


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    p = parser()
    # Glued first, so that the value of --argument and the like is never read as a file.
    words = expand_config(glue_values(expand_argument_files(glue_values(argv))), option_kinds(p))
    check_options(p, words)
    return p.parse_args(words)


def one_line(text: str) -> str:
    """text with line ends, other control characters and undecodable bytes written as
    escapes, so that it is one printable line whatever file names it quotes."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def _report(message: str) -> None:
    say(one_line(message))  # never raises: a closed standard error loses it, the status tells


def _claim_standard_streams() -> None:
    """Opens /dev/null on each standard descriptor the command was started without (as by
    `>&-`), so that no file it opens later gets that number, and no child process writes its
    output into such a file."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            try:
                # The lowest free number, which is fd: those below it are open by now.
                os.open(os.devnull, os.O_RDWR)
            except OSError:
                pass


def _write_out(text: str) -> Optional[OSError]:
    """Writes text on standard output and flushes it. Returns the failure, unless standard
    output is closed or its reader has gone (a broken pipe): then no one is there to miss the
    text."""
    stream = sys.stdout
    if stream is None:  # closed when the command started
        return None
    try:
        stream.write(text)
        stream.flush()
    except ValueError:  # the file object was closed
        return None
    except OSError as e:
        silence_stream(1)
        return None if e.errno == errno.EPIPE else e
    return None


def _write_out_or_fail(text: str) -> None:
    failed = _write_out(text)
    if failed is not None:
        raise BundleError(f"cannot write to standard output: {failed.strerror or failed}")


def _signal_number(interruption: BaseException) -> int:
    return interruption.signum if isinstance(interruption, Interrupted) else signal.SIGINT


def main(argv: Sequence[str]) -> int:
    """Runs the command; returns its exit status after one line on standard output (the
    bundle's path) or on standard error (what went wrong)."""
    _claim_standard_streams()
    try:
        return _run(argv)
    finally:
        set_quiet(False)


def _run(argv: Sequence[str]) -> int:
    def stop(signum: int, _frame: Optional[FrameType]) -> NoReturn:
        raise Interrupted(signum)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        # A signal that the command was started ignoring stays ignored: nohup, or whoever
        # started it, chose that the assembly outlive the terminal.
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, stop)
    try:
        try:
            args = parse_args(argv)
        except SystemExit as e:  # --help or --version, once printed
            _write_out_or_fail("")
            return e.code if isinstance(e.code, int) else 0
        set_quiet(args.quiet)
        target = build(args)
    except BundleError as e:
        for line in e.details:
            _report(line)
        _report(f"error: {e}")
        return 2
    except OSError as e:
        where = f" ({e.filename})" if e.filename else ""
        _report(f"error: {e.strerror or e}{where}")
        return 2
    except KeyboardInterrupt:
        _report("interrupted; nothing was changed")
        return 128 + signal.SIGINT
    except Interrupted as e:
        _report("interrupted; nothing was changed")
        return 128 + e.signum
    except MadeThenInterrupted as e:
        _report(f"interrupted; the bundle was made: {e.target}")
        return 128 + _signal_number(e.cause)
    except Exception as e:  # the last resort: a fault of the assembler itself
        _report(f"error: unexpected {type(e).__name__}: {e}")
        return 2
    try:
        failed = _write_out(one_line(target) + "\n")
    except (KeyboardInterrupt, Interrupted) as e:
        _report(f"interrupted; the bundle was made: {target}")
        return 128 + _signal_number(e)
    if failed is not None:
        _report(f"error: cannot write the bundle's path to standard output "
                f"({failed.strerror or failed}); the bundle was made: {target}")
        return MADE_UNREPORTED
    return 0
