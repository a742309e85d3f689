package demo.plain;

/** In a module whose descriptor names no main class. */
public class Plain {
    public static void main(String[] args) {
        System.out.println("Plain");
    }
}
