package dep;

/** Lives in its own jar, reached through the application jar's Class-Path. */
public class Greeting {
    public static String text() {
        return "hello from dep.jar";
    }
}
