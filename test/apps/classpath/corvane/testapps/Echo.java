package corvane.testapps;

/**
 * Reports what the application was started with, in a form that makes decoding faults
 * visible: each argument is shown as text and as its Unicode code points.
 *
 * Arguments of the form --prop=NAME print that system property instead of being echoed,
 * --log=TEXT logs TEXT through java.util.logging (so the runtime needs that module),
 * --date=TAG prints a fixed date and time formatted for the locale with that language tag
 * (which needs the runtime's locale data for anything but English), --env=NAME prints that
 * environment variable, --wait prints "waiting" and then reads standard input to its end, and
 * --exit=N ends the process with System.exit(N) after everything else was printed.
 */
public final class Echo {
    private Echo() {
    }

    public static void main(String[] args) {
        Integer exitStatus = null;
        System.out.println("argc=" + args.length);
        for (int i = 0; i < args.length; i++) {
            String arg = args[i];
            if (arg.startsWith("--prop=")) {
                String name = arg.substring("--prop=".length());
                System.out.println("prop " + name + "=" + System.getProperty(name, "<unset>"));
            } else if (arg.startsWith("--log=")) {
                log(arg.substring("--log=".length()));
            } else if (arg.startsWith("--date=")) {
                java.util.Locale locale = java.util.Locale.forLanguageTag(arg.substring("--date=".length()));
                System.out.println("date " + locale.toLanguageTag() + "="
                        + java.time.format.DateTimeFormatter.ofLocalizedDateTime(java.time.format.FormatStyle.FULL,
                                java.time.format.FormatStyle.MEDIUM).withLocale(locale)
                        .format(java.time.ZonedDateTime.of(2024, 3, 5, 10, 15, 0, 0, java.time.ZoneOffset.UTC)));
            } else if (arg.startsWith("--env=")) {
                String name = arg.substring("--env=".length());
                String value = System.getenv(name);
                System.out.println("env " + name + "=" + (value != null ? value : "<unset>"));
            } else if (arg.equals("--wait")) {
                System.out.println("waiting");
                System.out.flush();
                try {
                    while (System.in.read() >= 0) {
                        // until the other side closes it
                    }
                } catch (java.io.IOException e) {
                    System.out.println("wait failed: " + e);
                }
            } else if (arg.startsWith("--exit=")) {
                exitStatus = Integer.valueOf(arg.substring("--exit=".length()));
            } else {
                System.out.println("arg[" + i + "]=" + arg + " " + codePoints(arg));
            }
        }
        System.out.flush();
        if (exitStatus != null) {
            System.exit(exitStatus);
        }
    }

    private static void log(String text) {
        java.util.logging.Logger logger = java.util.logging.Logger.getAnonymousLogger();
        logger.setUseParentHandlers(false);
        java.util.logging.Handler toStdout = new java.util.logging.StreamHandler(System.out,
                new java.util.logging.Formatter() {
                    @Override
                    public String format(java.util.logging.LogRecord r) {
                        return "log " + r.getLevel() + ": " + r.getMessage() + System.lineSeparator();
                    }
                });
        logger.addHandler(toStdout);
        logger.info(text);
        toStdout.flush();
    }

    static String codePoints(String s) {
        StringBuilder b = new StringBuilder("[");
        s.codePoints().forEach(cp -> {
            if (b.length() > 1) {
                b.append(' ');
            }
            b.append(String.format("U+%04X", cp));
        });
        return b.append(']').toString();
    }
}
