package corvane.testapps;

/** Leaves through System.exit(3); the shutdown hook shows that the JVM shut down properly. */
public final class Exit {
    private Exit() {
    }

    public static void main(String[] args) {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("shutdown hook ran")));
        System.out.println("exiting with 3");
        System.exit(3);
    }
}
