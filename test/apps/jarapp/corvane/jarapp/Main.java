package corvane.jarapp;

import java.lang.reflect.Field;

/**
 * Main class of an executable jar whose manifest carries Class-Path (the helper jar) and
 * Add-Opens (java.base/java.lang): both must take effect as with java -jar.
 */
public final class Main {
    private Main() {
    }

    public static void main(String[] args) throws Exception {
        System.out.println(corvane.jarlib.Helper.describe());
        Field value = String.class.getDeclaredField("value");
        String opened;
        try {
            value.setAccessible(true);
            opened = "yes";
        } catch (RuntimeException e) {
            opened = "no (" + e.getClass().getSimpleName() + ")";
        }
        System.out.println("java.lang opened to the class path: " + opened);
        System.out.println("java.class.path=" + System.getProperty("java.class.path"));
        System.out.println("sun.java.command=" + System.getProperty("sun.java.command"));
        System.out.println("args=" + String.join("|", args));
    }
}
