package inst;

/** An instance main without parameters, beside a static one that is private and so not eligible. */
public class NoArgs {
    private static void main(String[] args) {
        System.out.println("private static main ran");
    }

    void main() {
        System.out.println("instance main() ran");
    }
}
