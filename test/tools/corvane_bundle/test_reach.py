"""The JDK modules an application reaches where jdeps cannot see it: the JVM option table, what
the class files name, how that meets a JDK's modules, and the warning's exact fix. The last
tests assemble real applications with a real JDK and start their bundles."""

import os
import shutil
import subprocess
import zipfile
from pathlib import Path
from typing import Dict, List, Optional

import pytest

from corvane_bundle.cli import main
from corvane_bundle.defaults import DEFAULT_LAUNCHER, DEFAULT_LIBZARN
from corvane_bundle.jdk import default_jdk_home
from corvane_bundle.reach import (Catalog, dependents, hint, option_modules, scan_code,
                                  unreached)
from test_classfile import CALLER, class_file, ref, utf8

AVAILABLE = {"java.base", "java.logging", "java.sql", "jdk.jfr", "java.instrument",
             "jdk.management.agent", "jdk.jdwp.agent", "jdk.incubator.vector"}


@pytest.mark.parametrize("options, needed", [
    (["-Djava.util.logging.config.file=$APPDIR/logging.properties", "-Xmx1g"],
     {"java.logging": "-Djava.util.logging.config.file=$APPDIR/logging.properties"}),
    (["-Djava.util.logging.manager=org.x.Manager", "-Djava.util.logging.config.class=C"],
     {"java.logging": "-Djava.util.logging.manager=org.x.Manager"}),
    (["-Dcom.sun.management.jmxremote.port=9010", "-javaagent:$APPDIR/agent.jar",
      "-agentlib:jdwp=transport=dt_socket,server=y", "-XX:StartFlightRecording=duration=30s"],
     {"jdk.management.agent": "-Dcom.sun.management.jmxremote.port=9010",
      "java.instrument": "-javaagent:$APPDIR/agent.jar",
      "jdk.jdwp.agent": "-agentlib:jdwp=transport=dt_socket,server=y",
      "jdk.jfr": "-XX:StartFlightRecording=duration=30s"}),
    # --add-modules in either form; the application's own modules and the sets are not the JDK's.
    (["--add-modules=jdk.incubator.vector,org.example,ALL-SYSTEM"],
     {"jdk.incubator.vector": "--add-modules=jdk.incubator.vector,org.example,ALL-SYSTEM"}),
    (["--add-modules", "java.sql"], {"java.sql": "--add-modules"}),
    # Near misses: another property, a value that only mentions the module.
    (["-Djava.util.logging.config.fileX", "-Dfoo=-javaagent:x", "--add-modules"], {}),
])
def test_jvm_options_that_need_a_module(options: List[str], needed: Dict[str, str]) -> None:
    assert option_modules(options, AVAILABLE) == needed


TOOLS = [utf8("java/util/spi/ToolProvider"), ref(7, 1), utf8("findFirst"), utf8("()V"),
         ref(12, 3, 4), ref(10, 2, 5), utf8("javac"), ref(8, 7), utf8("mytool"), ref(8, 9)]
ZIPFS = [utf8("java/nio/file/FileSystems"), ref(7, 1), utf8("newFileSystem"), utf8("()V"),
         ref(12, 3, 4), ref(10, 2, 5)]
# Strings that look like JDK names but name no class of the stand-in catalog, or no JDK package.
NOISE = [utf8("java.sql"), ref(8, 1), utf8("org.example.Main"), ref(8, 3),
         utf8("java.version"), ref(8, 5)]
CATALOG: Catalog = {
    "classes": {"java.base": ["java.lang.Object", "java.util.ServiceLoader"],
                "java.sql": ["java.sql.DriverManager"], "jdk.compiler": ["com.sun.tools.X"]},
    "provides": {"java.util.spi.ToolProvider": ["jdk.compiler", "jdk.jartool"],
                 "java.nio.file.spi.FileSystemProvider": ["java.base", "jdk.zipfs"]}}


@pytest.fixture
def code(tmp_path: Path) -> List[str]:
    """A jar with the reflecting caller, a damaged class and a resource; a directory with a
    tool lookup, a zip file system and strings that name nothing."""
    jar = tmp_path / "app.jar"
    with zipfile.ZipFile(jar, "w") as z:
        z.writestr("demo/Main.class", class_file(CALLER, 13))
        z.writestr("demo/Cut.class", class_file(CALLER, 13)[:30])
        z.writestr("demo/names.txt", "java.sql.Connection")
    classes = tmp_path / "classes" / "demo"
    classes.mkdir(parents=True)
    (classes / "Tools.class").write_bytes(class_file(TOOLS))
    (classes / "Zip.class").write_bytes(class_file(ZIPFS))
    (classes / "Noise.class").write_bytes(class_file(NOISE))
    return [str(jar), str(tmp_path / "classes")]


def test_what_class_files_name(code: List[str]) -> None:
    assert scan_code(code) == {
        "names": {"java.sql.DriverManager": "app.jar!demo/Main.class",
                  "java.sql": "classes/demo/Noise.class",
                  "java.version": "classes/demo/Noise.class"},
        # ServiceLoader.load counts the JDK classes its caller names; the others count alone.
        "services": {"java.util.ServiceLoader": "app.jar!demo/Main.class",
                     "java.util.spi.ToolProvider": "classes/demo/Tools.class",
                     "java.nio.file.spi.FileSystemProvider": "classes/demo/Zip.class"},
        "tools": {"javac": "classes/demo/Tools.class"}}


@pytest.mark.parametrize("present, found", [
    ({"java.base"}, {
        "java.sql": "app.jar!demo/Main.class names java.sql.DriverManager",
        "jdk.compiler": "classes/demo/Tools.class looks up the tool javac "
                        "(java.util.spi.ToolProvider)",
        "jdk.zipfs": "classes/demo/Zip.class loads the service "
                     "java.nio.file.spi.FileSystemProvider"}),
    ({"java.base", "java.sql", "jdk.compiler", "jdk.zipfs"}, {}),
])
def test_modules_the_runtime_lacks(code: List[str], present: set, found: Dict[str, str]) -> None:
    assert {m: str(why) for m, why in unreached(scan_code(code), CATALOG, present).items()} \
        == found


def test_modules_that_require_a_module_directly_or_not() -> None:
    catalog: Catalog = {"classes": {}, "provides": {}, "requires": {
        "x.linker": ["jdk.jlink"], "x.tool": ["x.linker", "java.base"],
        "jdk.jlink": ["java.base", "jdk.jdeps"], "jdk.jdeps": ["java.base"]}}
    assert dependents(catalog, {"jdk.jlink"}) == {"jdk.jlink", "x.linker", "x.tool"}


@pytest.mark.parametrize("modules, add_modules, fix", [
    (None, None, "--add-modules java.sql,jdk.compiler"),
    (None, ("jdk.jfr",), "--add-modules jdk.jfr,java.sql,jdk.compiler"),
    (("java.base", "java.desktop"), None, "--modules java.base,java.desktop,java.sql,jdk.compiler"),
])
def test_the_warning_names_the_exact_fix(modules: Optional[tuple], add_modules: Optional[tuple],
                                         fix: str) -> None:
    found = {"java.sql": "a.jar!A.class names java.sql.DriverManager",
             "jdk.compiler": "a.jar!B.class looks up the tool javac (java.util.spi.ToolProvider)"}
    assert hint(found, modules, add_modules) == (
        "the runtime lacks JDK modules that the application may reach without jdeps seeing it: "
        "java.sql (a.jar!A.class names java.sql.DriverManager); jdk.compiler (a.jar!B.class "
        "looks up the tool javac (java.util.spi.ToolProvider)); if it uses them, assemble with "
        + fix)


# With a real JDK: applications as a new user writes them, each of which either works in the
# bundle as assembled or is warned of with the fix that makes it work.

TEMURIN_25 = "/usr/lib/jvm/temurin-25-jdk-amd64"
APPS = {
    "Reflect": 'Class<?> c = Class.forName("java.sql.DriverManager");\n'
               'System.out.println("loaded " + c.getName());',
    "Tools": 'var javac = java.util.spi.ToolProvider.findFirst("javac").orElseThrow();\n'
             'System.out.println("tool " + javac.name());',
    "Zip": 'var zip = java.nio.file.Files.createTempFile("demo", ".zip");\n'
           'java.nio.file.Files.delete(zip);\n'
           'try (var fs = java.nio.file.FileSystems.newFileSystem(zip, '
           'java.util.Map.of("create", "true"))) {\n'
           '    java.nio.file.Files.writeString(fs.getPath("a.txt"), "hi");\n}\n'
           'System.out.println("zip " + (java.nio.file.Files.size(zip) > 0));\n'
           'java.nio.file.Files.delete(zip);',
    "Log": 'System.getLogger("demo").log(System.Logger.Level.INFO, "hello");\n'
           'System.out.println("done");',
    # A TLS context that offers elliptic-curve cipher suites (most servers' certificates
    # have EC keys), and such a key.
    "Ec": 'var tls = javax.net.ssl.SSLContext.getInstance("TLSv1.3");\n'
          'tls.init(null, null, null);\n'
          'System.out.println("suites " + java.util.Arrays.asList(tls.createSSLEngine()'
          '.getEnabledCipherSuites()).contains("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"));\n'
          'var pair = java.security.KeyPairGenerator.getInstance("EC");\n'
          'pair.initialize(256);\n'
          'System.out.println("key " + pair.generateKeyPair().getPublic().getAlgorithm());',
}
LOGGING = ("handlers=java.util.logging.ConsoleHandler\n"
           "java.util.logging.SimpleFormatter.format=CONFIGURED %5$s%n\n")
LOG_OPTION = "-Djava.util.logging.config.file=$APPDIR/logging.properties"
EXPECTED_OUTPUT = {"Reflect": "loaded java.sql.DriverManager\n", "Tools": "tool javac\n",
                   "Zip": "zip true\n", "Log": "done\n", "Ec": "suites true\nkey EC\n"}


def _jdks() -> List[str]:
    """The JDK the assembler would take, and Temurin 25 where it is installed."""
    found = [h for h in (default_jdk_home(), TEMURIN_25) if h and os.path.isdir(h)]
    return list(dict.fromkeys(os.path.realpath(h) for h in found)) or ["no JDK"]


TOOLS_DIR = str(Path(main.__code__.co_filename).parents[1])
real = pytest.mark.skipif(not os.path.isdir(_jdks()[0]) or not os.path.exists(DEFAULT_LAUNCHER)
                          or not os.path.exists(DEFAULT_LIBZARN),
                          reason="needs a JDK and the built launcher and libzarn")


def _application(root: Path, name: str, javac: str) -> Path:
    src = root / "src" / "demo" / f"{name}.java"
    src.parent.mkdir(parents=True, exist_ok=True)
    body = "\n        ".join(APPS[name].splitlines())
    src.write_text(f"package demo;\npublic class {name} {{\n    public static void main("
                   f"String[] args) throws Exception {{\n        {body}\n    }}\n}}\n")
    out = root / "classes"
    subprocess.run([javac, "--release", "17", "-d", str(out), str(src)], check=True)
    jar = root / f"{name}.jar"
    with zipfile.ZipFile(jar, "w") as z:
        z.write(out / "demo" / f"{name}.class", f"demo/{name}.class")
    return jar


@pytest.fixture(scope="module")
def shared_cache(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """One cache for the assemblies with a real JDK, which link few distinct runtimes."""
    return tmp_path_factory.mktemp("shared-cache")


def _assemble(root: Path, jdk: str, name: str, *extra: str) -> List[str]:
    """Assembles the application into root/out; returns the lines it printed after the
    runtime's."""
    jar = _application(root, name, os.path.join(jdk, "bin", "javac"))
    return _assembled(jdk, "--name", name, "--jar", str(jar), "--main-class", f"demo.{name}",
                      "--output", str(root / "out"), *extra)


def _assembled(jdk: str, *argv: str) -> List[str]:
    """Assembles with the python3 a user would run (in a process of its own, as the command
    runs) and jdk; returns the lines it printed besides the one of the runtime, which names
    jdk."""
    result = subprocess.run([shutil.which("python3") or "python3", "-c",
                             "import sys; from corvane_bundle.cli import main; "
                             "sys.exit(main(sys.argv[1:]))", *argv, "--jdk", jdk, "--force"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": TOOLS_DIR})
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    runtime = [line for line in lines if line.startswith("corvane-bundle: runtime: JDK ")]
    assert len(runtime) == 1 and f"({jdk})" in runtime[0]
    return [line for line in lines if line not in runtime]


def _run(root: Path, name: str) -> str:
    exe = root / "out" / f"{name}.app" / "Contents" / "MacOS" / name
    done = subprocess.run([str(exe)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=120)
    return done.stdout


# Elliptic-curve keys on every JDK: on 17 to 21 they come from a module of their own.
@real
@pytest.mark.parametrize("jdk, name, fix, reason", [
    (_jdks()[0], "Reflect", "java.sql",
     "Reflect.jar!demo/Reflect.class names java.sql.DriverManager"),
    (_jdks()[0], "Tools", "jdk.compiler",
     "Tools.jar!demo/Tools.class looks up the tool javac (java.util.spi.ToolProvider)"),
    (_jdks()[0], "Zip", None, None),
] + [(jdk, "Ec", None, None) for jdk in _jdks()])
def test_a_new_users_application_works_or_is_warned_of_with_the_fix(
        tmp_path: Path, shared_cache: Path, monkeypatch: pytest.MonkeyPatch, jdk: str,
        name: str, fix: Optional[str], reason: Optional[str]) -> None:
    monkeypatch.setenv("XDG_CACHE_HOME", str(shared_cache))
    added = [] if fix is None else [
        "corvane-bundle: added JDK modules that jdeps does not see but the application's class "
        f"files point to: {fix} ({reason}) (--modules gives the list exactly)"]
    assert (_assemble(tmp_path, jdk, name), _run(tmp_path, name)) == (added,
                                                                      EXPECTED_OUTPUT[name])
    if fix is None:
        return
    # A list the user gives is kept as it is, with a warning that names the module to add.
    assert _assemble(tmp_path, jdk, name, "--modules", "java.base") == [
        "corvane-bundle: warning: the runtime lacks JDK modules that the application may reach "
        f"without jdeps seeing it: {fix} ({reason}); if it uses them, assemble with "
        f"--modules java.base,{fix}"]
    assert EXPECTED_OUTPUT[name] not in _run(tmp_path, name)
    assert _assemble(tmp_path, jdk, name, "--modules", f"java.base,{fix}") == []
    assert _run(tmp_path, name) == EXPECTED_OUTPUT[name]


@real
def test_a_logging_property_links_the_logging_module(tmp_path: Path, shared_cache: Path,
                                                     monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("XDG_CACHE_HOME", str(shared_cache))
    (tmp_path / "logging.properties").write_text(LOGGING)
    assert _assemble(tmp_path, _jdks()[0], "Log", "--app-content",
                     str(tmp_path / "logging.properties"), "--java-option", LOG_OPTION) == []
    assert _run(tmp_path, "Log") == "CONFIGURED hello\ndone\n"


# An application of two jars whose second looks up the tool jlink, as Ant's jlink task does.
LINKING_APP = {
    "app.jar": ("demo/Main", 'System.out.println("main");\n'
                             'if (args.length > 0) demo.tools.Link.run();'),
    "tools.jar": ("demo/tools/Link", 'System.out.println("jlink found: " + '
                                     'java.util.spi.ToolProvider.findFirst("jlink").isPresent());'),
}


def _linking_app(root: Path, javac: str) -> List[str]:
    """The jars of LINKING_APP, compiled in root."""
    src = root / "src"
    for jar, (name, body) in LINKING_APP.items():
        package, _, simple = name.rpartition("/")
        method = "main(String[] args)" if jar == "app.jar" else "run()"
        (src / package).mkdir(parents=True, exist_ok=True)
        (src / f"{name}.java").write_text(
            f"package {package.replace('/', '.')};\npublic class {simple} {{\n"
            f"    public static void {method} {{\n        {body}\n    }}\n}}\n")
    out = root / "classes"
    subprocess.run([javac, "--release", "17", "-d", str(out),
                    *[str(src / f"{name}.java") for name, _ in LINKING_APP.values()]], check=True)
    jars = []
    for jar, (name, _) in LINKING_APP.items():
        with zipfile.ZipFile(root / jar, "w") as z:
            z.write(out / f"{name}.class", f"{name}.class")
        jars += ["--jar", str(root / jar)]
    return jars


@real
@pytest.mark.parametrize("jdk", _jdks())
def test_a_tool_the_jdk_cannot_link_is_left_out_with_a_warning(
        tmp_path: Path, shared_cache: Path, monkeypatch: pytest.MonkeyPatch, jdk: str) -> None:
    # A JDK without jmods (Temurin 25) cannot link jdk.jlink: the application then assembles
    # and runs without it. One with jmods (Debian's 17) links it.
    monkeypatch.setenv("XDG_CACHE_HOME", str(shared_cache))
    jars = _linking_app(tmp_path, os.path.join(jdk, "bin", "javac"))

    def assembled(*extra: str) -> List[str]:
        return _assembled(jdk, "--name", "Linker", *jars, "--main-class", "demo.Main",
                          "--output", str(tmp_path / "out"), *extra)

    why = "tools.jar!demo/tools/Link.class looks up the tool jlink (java.util.spi.ToolProvider)"
    linkable = os.path.isdir(os.path.join(jdk, "jmods"))
    left_out = [
        f"corvane-bundle: warning: the runtime leaves out what the JDK at {jdk} cannot link, as "
        "it has no jmods directory, and a runtime linked from its own image cannot hold "
        f"jdk.jlink or a module that requires it: jdk.jlink ({why}; in the bundle that lookup "
        "finds no tool jlink); assemble with a JDK that has jmods (--jdk) if the application "
        "needs it"]
    assert assembled() == ([
        "corvane-bundle: added JDK modules that jdeps does not see but the application's class "
        f"files point to: jdk.jlink ({why}) (--modules gives the list exactly)"] if linkable
        else left_out)
    exe = tmp_path / "out" / "Linker.app" / "Contents" / "MacOS" / "Linker"
    ran = subprocess.run([str(exe), "link"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=120)
    assert (ran.stdout, ran.returncode) == (f"main\njlink found: {str(linkable).lower()}\n", 0)
    if not linkable:
        # A list of the user's own is not told to add what cannot be linked.
        assert assembled("--modules", "java.base") == left_out
