package demo.app;

/** The module's main class, named in its descriptor. */
public class Main {
    public static void main(String[] args) {
        System.out.println("Main in " + Main.class.getModule());
        System.out.println("command=" + System.getProperty("sun.java.command"));
        System.out.println("main.class=" + System.getProperty("jdk.module.main.class"));
        System.out.println("args=" + String.join("|", args));
    }
}
