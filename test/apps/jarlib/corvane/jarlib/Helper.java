package corvane.jarlib;

/** Lives in a jar that only the main jar's manifest Class-Path names. */
public final class Helper {
    private Helper() {
    }

    public static String describe() {
        return "helper loaded from " + Helper.class.getProtectionDomain().getCodeSource().getLocation().getPath()
                .replaceFirst(".*/", "");
    }
}
