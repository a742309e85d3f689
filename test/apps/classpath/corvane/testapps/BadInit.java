package corvane.testapps;

/** A main class whose static initialiser fails before main can run. */
public final class BadInit {
    static final int VALUE = compute();

    private BadInit() {
    }

    private static int compute() {
        throw new ArithmeticException("initialiser failed");
    }

    public static void main(String[] args) {
        System.out.println("unreachable " + VALUE);
    }
}
