package probe;

/** A main class whose static initialiser fails. */
public class BadInit {
    static {
        if (Boolean.parseBoolean("true")) {
            throw new IllegalStateException("static initialiser failed");
        }
    }

    public static void main(String[] args) {
        System.out.println("not reached");
    }
}
