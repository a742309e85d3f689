package probe;

/** A main class one of whose other methods names a type of java.sql, which the test runtime lacks. */
public class OtherSignatures {
    public static void main(String[] args) {
        System.out.println("main ran without java.sql");
    }

    static java.sql.Connection connection() {
        return null;
    }
}
