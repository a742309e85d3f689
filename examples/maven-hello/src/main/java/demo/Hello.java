package demo;

import org.apache.commons.lang3.StringUtils;

/** Prints the greeting its bundle's JVM options set and each argument, through a dependency. */
public final class Hello {
    private Hello() {
    }

    public static void main(String[] args) {
        System.out.println(System.getProperty("greeting", "no greeting"));
        for (String arg : args) {
            System.out.println("[" + StringUtils.capitalize(arg) + "]");
        }
    }
}
