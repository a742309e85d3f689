package inst;

/** An instance main that cannot be reached: the class has no usable constructor. */
public class PrivateConstructor {
    static {
        System.out.println("static initialiser ran");
    }

    private PrivateConstructor() {}

    void main() {
        System.out.println("not reached");
    }
}
