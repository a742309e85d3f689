package corvane.testapps;

/**
 * Ends main with an uncaught exception that has a cause, so that the whole report (header,
 * stack frames, "Caused by") can be compared. With the argument --custom-handler a default
 * uncaught-exception handler is installed first and must be the one that reports it.
 */
public final class Thrower {
    private Thrower() {
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("--custom-handler")) {
            Thread.setDefaultUncaughtExceptionHandler((thread, e) ->
                    System.err.println("custom handler on " + thread.getName() + ": " + e));
        }
        System.out.println("about to fail");
        System.out.flush();
        fail();
    }

    private static void fail() {
        try {
            Integer.parseInt("not a number");
        } catch (NumberFormatException e) {
            throw new IllegalStateException("deliberate failure", e);
        }
    }
}
