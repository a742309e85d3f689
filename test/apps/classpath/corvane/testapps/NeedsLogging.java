package corvane.testapps;

/**
 * A main class that hands a java.logging type to another: linking it makes the verifier load that
 * type, which a runtime without the module cannot, before main can be looked up.
 */
public final class NeedsLogging {
    private NeedsLogging() {
    }

    static void log(String text) {
        java.util.logging.Handler handler = new java.util.logging.StreamHandler(System.out,
                new java.util.logging.SimpleFormatter());
        handler.publish(new java.util.logging.LogRecord(java.util.logging.Level.INFO, text));
    }

    public static void main(String[] args) {
        System.out.println("main ran");
        if (args.length > 0) {
            log(args[0]);
        }
    }
}
