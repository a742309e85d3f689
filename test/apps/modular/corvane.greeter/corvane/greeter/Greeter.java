package corvane.greeter;

public final class Greeter {
    private Greeter() {
    }

    public static String greet(String who) {
        return "hello " + who + " from " + Greeter.class.getModule().getName()
                + ", logging " + (loggingAvailable() ? "available" : "missing");
    }

    /** Loads the logging API by name, the way plug-in code does. */
    private static boolean loggingAvailable() {
        try {
            Class.forName("java.util.logging.Logger");
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }
}
