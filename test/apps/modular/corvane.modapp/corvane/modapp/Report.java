package corvane.modapp;

/** What both entry points print: where the running class lives and how the JVM was told. */
final class Report {
    private Report() {
    }

    static void print(Class<?> main, String[] args) {
        Module module = main.getModule();
        System.out.println("main class " + main.getName() + " in module " + module.getName()
                + (module.getLayer() == ModuleLayer.boot() ? " (boot layer)" : " (other layer)"));
        System.out.println("descriptor main class "
                + module.getDescriptor().mainClass().orElse("<none>"));
        System.out.println(corvane.greeter.Greeter.greet(main.getSimpleName()));
        for (String p : new String[] {"jdk.module.main", "jdk.module.main.class", "jdk.module.path",
                "sun.java.command"}) {
            System.out.println(p + "=" + System.getProperty(p, "<unset>"));
        }
        System.out.println("args=" + String.join("|", args));
    }
}
