package dev.corvane.maven;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.Charset;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import org.apache.maven.plugin.MojoExecutionException;
import org.apache.maven.plugin.MojoFailureException;
import org.apache.maven.plugin.logging.Log;

/**
 * Runs corvane-bundle with its output in the Maven log. The command reports every failure as
 * one line "corvane-bundle: error: ..." on standard error and exits with a status other than 0;
 * that line, without the command's name, becomes the build failure.
 */
final class ToolRun {
    private static final String ERROR = "corvane-bundle: error: ";
    private static final String WARNING = "corvane-bundle: warning: ";

    private final Log log;

    ToolRun(Log log) {
        this.log = log;
    }

    void run(List<String> command, File directory)
            throws MojoExecutionException, MojoFailureException {
        if (log.isDebugEnabled()) {
            log.debug("Running " + String.join(" ", command));
        }
        Process process;
        try {
            process = new ProcessBuilder(command).directory(directory)
                    .redirectInput(ProcessBuilder.Redirect.INHERIT).start();
        } catch (IOException e) {
            throw new MojoExecutionException("Cannot run " + command.get(0) + " (" + e.getMessage()
                    + "): install Corvane, or name the command with <executable>", e);
        }
        AtomicReference<String> error = new AtomicReference<>();
        // Standard error is read on a thread of its own, so that neither stream can fill up
        // and stop the command while the other is read.
        Thread errors = new Thread(() -> forEachLine(process.getErrorStream(), line -> {
            if (line.startsWith(ERROR)) {
                // Shown once, as the build failure.
                error.set(line.substring(ERROR.length()));
            } else if (line.startsWith(WARNING)) {
                log.warn(line.substring(WARNING.length()));
            } else {
                log.info(line);
            }
        }), "corvane-bundle stderr");
        errors.start();
        forEachLine(process.getInputStream(), line -> log.info("Bundle: " + line));
        int status;
        try {
            errors.join();
            status = process.waitFor();
        } catch (InterruptedException e) {
            // The command's own handling of SIGTERM leaves nothing behind.
            process.destroy();
            Thread.currentThread().interrupt();
            throw new MojoExecutionException("Interrupted while running " + command.get(0), e);
        }
        if (status != 0) {
            throw new MojoFailureException(error.get() != null ? error.get()
                    : command.get(0) + " exited with status " + status);
        }
    }

    private static void forEachLine(InputStream stream, Consumer<String> action) {
        try (BufferedReader reader = new BufferedReader(
                new InputStreamReader(stream, Charset.defaultCharset()))) {
            for (String line = reader.readLine(); line != null; line = reader.readLine()) {
                action.accept(line);
            }
        } catch (IOException e) {
            action.accept("(output lost: " + e.getMessage() + ")");
        }
    }
}
