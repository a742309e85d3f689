package corvane.greeter;

public final class Greeter {
    private Greeter() {
    }

    public static String greet(String who) {
        return "hello " + who + " from " + Greeter.class.getModule().getName();
    }
}
