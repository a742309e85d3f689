package inst;

/** An instance main beside a method that names a type of java.sql, which the test runtime lacks. */
public class OtherSignatures {
    void main() {
        System.out.println("instance main ran without java.sql");
    }

    java.sql.Connection connection() {
        return null;
    }
}
