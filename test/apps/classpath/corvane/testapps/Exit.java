package corvane.testapps;

/**
 * Leaves through System.exit(3); the shutdown hook shows that the JVM shut down properly. With
 * the argument --from-thread another thread calls System.exit while main waits for it.
 */
public final class Exit {
    private Exit() {
    }

    public static void main(String[] args) throws InterruptedException {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("shutdown hook ran")));
        Runnable exit = () -> {
            System.out.println("exiting with 3 from " + Thread.currentThread().getName());
            System.exit(3);
        };
        if (args.length > 0 && args[0].equals("--from-thread")) {
            Thread exiter = new Thread(exit, "exiter");
            exiter.start();
            exiter.join();
            System.out.println("not reached: main after the exit");
        } else {
            exit.run();
        }
    }
}
