package corvane.testapps;

/**
 * Ends main with an uncaught exception that has a cause, so that the whole report (header,
 * stack frames, "Caused by") can be compared. With the argument --custom-handler a default
 * uncaught-exception handler is installed first and must be the one that reports it. With
 * --with-worker a non-daemon thread is still at work when main fails: the process must wait for
 * it before it ends.
 */
public final class Thrower {
    private Thrower() {
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("--custom-handler")) {
            Thread.setDefaultUncaughtExceptionHandler((thread, e) ->
                    System.err.println("custom handler on " + thread.getName() + ": " + e));
        }
        if (args.length > 0 && args[0].equals("--with-worker")) {
            Thread worker = new Thread(() -> {
                try {
                    Thread.sleep(500);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                System.out.println("worker finished after main failed");
            }, "worker");
            worker.start();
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
