package demo.app;

/** A second entry point, chosen with -m demo.app/demo.app.Other. */
public class Other {
    public static void main(String[] args) {
        System.out.println("Other in " + Other.class.getModule());
        System.out.println("command=" + System.getProperty("sun.java.command"));
        System.out.println("args=" + String.join("|", args));
    }
}
