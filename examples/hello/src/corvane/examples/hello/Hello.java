package corvane.examples.hello;

/**
 * The demo application: shows that it runs inside a bundle and what it was started with.
 * The launcher always passes the bundle's executable as the system property corvane.app-path.
 */
public final class Hello {
    private Hello() {
    }

    public static void main(String[] args) {
        System.out.println("Hello from a Corvane bundle, running on Java " + Runtime.version());
        System.out.println("corvane.app-path = " + System.getProperty("corvane.app-path", "<not set>"));
        System.out.println("arguments (" + args.length + "):");
        for (String arg : args) {
            System.out.println("  " + arg);
        }
    }
}
