package dev.corvane.maven;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.util.ArrayList;
import java.util.List;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugin.logging.SystemStreamLog;
import org.junit.Test;

/** The command's output in the Maven log, and its one-line refusal as the build failure. */
public class ToolRunTest {
    /** Keeps what reaches the log, each line with its level. */
    private static final class RecordingLog extends SystemStreamLog {
        final List<String> lines = new ArrayList<>();

        @Override
        public void info(CharSequence content) {
            lines.add("info: " + content);
        }

        @Override
        public void warn(CharSequence content) {
            lines.add("warn: " + content);
        }

        @Override
        public void error(CharSequence content) {
            lines.add("error: " + content);
        }
    }

    private static List<String> shell(String script) {
        return List.of("sh", "-c", script);
    }

    @Test
    public void outputReachesTheLogWithItsLevel() throws Exception {
        RecordingLog log = new RecordingLog();
        new ToolRun(log).run(shell("echo /out/App.app; echo 'corvane-bundle: warning: odd jar' >&2;"
                + " echo 'corvane-bundle: copying' >&2"), new File("."));
        // Standard error is read on its own thread: only the order within a stream is fixed.
        assertEquals(List.of("info: Bundle: /out/App.app"),
                log.lines.stream().filter(l -> l.contains("Bundle")).toList());
        assertEquals(List.of("warn: odd jar", "info: corvane-bundle: copying"),
                log.lines.stream().filter(l -> !l.contains("Bundle")).toList());
    }

    @Test
    public void refusalLineIsTheFailure() {
        RecordingLog log = new RecordingLog();
        MojoFailureException e = assertThrows(MojoFailureException.class, () ->
                new ToolRun(log).run(shell("echo 'corvane-bundle: error: main jar has no "
                        + "Main-Class in its manifest: /a.jar' >&2; exit 2"), new File(".")));
        assertEquals("main jar has no Main-Class in its manifest: /a.jar", e.getMessage());
        assertEquals(List.of(), log.lines);
    }

    @Test
    public void failureWithoutALineNamesTheStatus() {
        MojoFailureException e = assertThrows(MojoFailureException.class, () ->
                new ToolRun(new RecordingLog()).run(shell("exit 143"), new File(".")));
        assertEquals("sh exited with status 143", e.getMessage());
    }

    @Test
    public void missingCommandSaysHowToNameIt() {
        MojoExecutionException e = assertThrows(MojoExecutionException.class, () ->
                new ToolRun(new RecordingLog()).run(List.of("/nonexistent/corvane-bundle"),
                        new File(".")));
        assertTrue(e.getMessage(), e.getMessage().startsWith(
                "Cannot run /nonexistent/corvane-bundle ("));
        assertTrue(e.getMessage(), e.getMessage().endsWith(
                "): install Corvane, or name the command with <executable>"));
    }
}
