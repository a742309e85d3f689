package corvane.testapps;

/**
 * Returns from main while a non-daemon thread still has work to do: the process must wait
 * for it and then exit with status 0.
 */
public final class Linger {
    private Linger() {
    }

    public static void main(String[] args) {
        Thread worker = new Thread(() -> {
            try {
                Thread.sleep(700);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            System.out.println("worker finished after main returned");
        }, "worker");
        worker.setDaemon(false);
        worker.start();
        System.out.println("main returning");
    }
}
