package corvane.modapp;

/** A second entry point, reached only when named after the module ("-m module/class"). */
public final class Other {
    private Other() {
    }

    public static void main(String[] args) {
        Report.print(Other.class, args);
    }
}
