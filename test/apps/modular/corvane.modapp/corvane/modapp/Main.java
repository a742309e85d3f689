package corvane.modapp;

/** The main class named by the module descriptor. */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) {
        Report.print(Main.class, args);
    }
}
