"""Checks of single values: what in a configuration value the launcher passes on unexpanded."""

from typing import List

import pytest

from corvane_bundle.checks import unexpanded_names, warn_unexpanded


@pytest.mark.parametrize("value, found", [
    ("-Dlog=$HOME/x.log", ["$HOME is not expanded"]),
    ("$USER", ["$USER is not expanded"]),
    ("${HOME}/a:${JAVA_HOME}", ["${HOME} is not expanded", "${JAVA_HOME} is not expanded"]),
    # Braces are not the launcher's: the macro is then not replaced either.
    ("-Dd=${APPDIR}/logs", ["${APPDIR} is not expanded (write $APPDIR)"]),
    # The macros are replaced wherever they stand, even before more letters.
    ("-Dd=$APPDIR/a:$BINDIR:$ROOTDIR", []),
    ("-Dd=$APPDIR_HOME", ["$APPDIR_HOME becomes the directory of $APPDIR followed by _HOME"]),
    ("$ROOTDIRS", ["$ROOTDIRS becomes the directory of $ROOTDIR followed by S"]),
    # A '$' that starts no name, or stands inside a word, is meant literally.
    ("-Dprice=5$", []),
    ("-Dp=$5 $ $$ $.x ${}", []),
    ("-XX:CompileCommand=exclude,demo/Outer$Inner.run", []),
    ("-Dc=demo.Outer$Inner$1", []),
    ("", []),
])
def test_unexpanded_names(value: str, found: List[str]) -> None:
    assert unexpanded_names(value) == found


@pytest.mark.parametrize("jvm, reader", [(True, "the JVM"), (False, "the application")])
def test_the_warning_names_the_value_and_its_reader(capsys: pytest.CaptureFixture[str],
                                                    jvm: bool, reader: str) -> None:
    warn_unexpanded("--x", "$HOME/${APPDIR}", jvm=jvm)
    warn_unexpanded("--x", "$APPDIR/a", jvm=jvm)
    assert capsys.readouterr() == (
        "", "corvane-bundle: warning: --x '$HOME/${APPDIR}': $HOME is not expanded; ${APPDIR} "
            "is not expanded (write $APPDIR): the launcher expands only $APPDIR, $BINDIR and "
            f"$ROOTDIR, and passes everything else to {reader} as written\n")
